/*
 * Both checks share one range test and return either no value or a message built from the caller's
 * label and limit.
 */
#include "VehicleDynamics.hpp"

#include <cstdio>

namespace quadsim {

namespace {
std::optional<std::string> check_positive(double value, double limit, const char* what) {
  // NaN fails both comparisons, so it is refused along with 0, and infinity fails the limit.
  if (value > 0.0 && value <= limit) return std::nullopt;
  char text[96];
  std::snprintf(text, sizeof text, "%s above 0 and at most %g is needed", what, limit);
  return std::string(text);
}
}  // namespace

std::optional<std::string> check_time_constant_s(double value) {
  return check_positive(value, MAX_TIME_CONSTANT_S, "a time constant (s)");
}

std::optional<std::string> check_max_accel_mps2(double value) {
  return check_positive(value, MAX_ACCEL_LIMIT_MPS2, "an acceleration limit (m/s^2)");
}

}  // namespace quadsim

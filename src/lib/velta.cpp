/*
 * Builds poses and velocities from their six components and writes them as six numbers with single
 * spaces between, linear components first, then yaw, pitch and roll.
 */
#include "velta.hpp"

#include <cstdio>

namespace velta {

namespace {
// "%g" of a double never needs more than this: sign, 6 digits, point, "e-308".
constexpr int MAX_G_TEXT_BYTES = 32;
}  // namespace

// Keeps six significant digits, so the text need not give back the exact value: 1234567.0 reads
// 1.23457e+06.
std::string format_g(double value) {
  char text[MAX_G_TEXT_BYTES];
  const int length = std::snprintf(text, sizeof text, "%g", value);
  // snprintf returns a negative number on failure, which must not become a huge size_t; the text
  // is then empty.
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

namespace {
std::string six_fields(double a, double b, double c, double d, double e, double f) {
  std::string text = format_g(a);
  for (double value : {b, c, d, e, f}) {
    text += ' ';
    text += format_g(value);
  }
  return text;
}
}  // namespace

Pose::Pose(double x_m, double y_m, double z_m, double yaw_rad, double pitch_rad, double roll_rad)
    : x(x_m), y(y_m), z(z_m), yaw(yaw_rad), pitch(pitch_rad), roll(roll_rad) {}

std::string Pose::to_string() const { return six_fields(x, y, z, yaw, pitch, roll); }

Velocity::Velocity(double vx_mps, double vy_mps, double vz_mps, double vyaw_radps, double vpitch_radps,
                   double vroll_radps)
    : vx(vx_mps), vy(vy_mps), vz(vz_mps), vyaw(vyaw_radps), vpitch(vpitch_radps), vroll(vroll_radps) {}

std::string Velocity::to_string() const { return six_fields(vx, vy, vz, vyaw, vpitch, vroll); }

}  // namespace velta

#ifndef QUADSIM_VEHICLE_DYNAMICS_HPP
#define QUADSIM_VEHICLE_DYNAMICS_HPP

#include <optional>
#include <string>

namespace quadsim {

// The horizontal response of the vehicle: a first-order lag towards the
// velocity set-point, its change limited to the acceleration limit. A
// heavier vehicle has a longer time constant and a lower limit.
constexpr double DEFAULT_TIME_CONSTANT_S = 0.3;
constexpr double DEFAULT_MAX_ACCEL_MPS2 = 2.0;
constexpr double MAX_TIME_CONSTANT_S = 60.0;
constexpr double MAX_ACCEL_LIMIT_MPS2 = 100.0;

struct VehicleDynamics {
  double time_constant_s = DEFAULT_TIME_CONSTANT_S;
  double max_accel_mps2 = DEFAULT_MAX_ACCEL_MPS2;
};

// What is wrong with the value, or none; the scenario file and the command
// line both check with these.
std::optional<std::string> check_time_constant_s(double value);
std::optional<std::string> check_max_accel_mps2(double value);

}  // namespace quadsim

#endif

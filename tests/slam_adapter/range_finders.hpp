#ifndef VELTA_TESTS_SLAM_ADAPTER_RANGE_FINDERS_HPP
#define VELTA_TESTS_SLAM_ADAPTER_RANGE_FINDERS_HPP

#include <optional>
#include <vector>

#include "robot_config.hpp"

namespace velta {

// A robot configuration of range finders 1 .. n at the given mount poses,
// as the adapter is built from it. field_of_view_deg: of every sensor; none
// for pencil beams.
inline RobotConfig range_finders_at(const std::vector<Pose>& mounts,
                                    std::optional<double> field_of_view_deg = std::nullopt) {
  RobotConfig config;
  config.complete = true;
  for (const Pose& mount : mounts) {
    SensorDescription sensor;
    sensor.id = static_cast<int>(config.sensors.size()) + 1;
    sensor.type = _SRF08;
    sensor.mount = mount;
    sensor.field_of_view_deg = field_of_view_deg;
    config.sensors.push_back(sensor);
  }
  config.num_of_sensors = static_cast<int>(mounts.size());
  return config;
}

}  // namespace velta

#endif

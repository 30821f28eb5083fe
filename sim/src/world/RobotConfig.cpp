/*
 * Converts the robot configuration that velta's reader returns into the simulator's sensor mounts,
 * and builds the matching stream names. Loading is all or nothing: a single unusable field of view
 * discards the whole list.
 */
#include "RobotConfig.hpp"

#include "SensorModel.hpp"
#include "robot_config.hpp"

namespace quadsim {

std::string robot_stream_name(const std::string& component) {
  return std::string(ROBOT_NAME) + "." + component;
}

std::string rfinder_stream_name(int id) { return robot_stream_name(velta::rfinder_name(id)); }

std::optional<std::vector<RangeFinderMount>> load_robot_config(const std::string& path,
                                                               std::string* error) {
  const velta::RobotConfig config = velta::read_robot_config(path);
  if (!config.complete) {
    *error = "robot configuration '" + path + "' is not usable (see the message above)";
    return std::nullopt;
  }
  std::vector<RangeFinderMount> mounts;
  for (const velta::SensorDescription& sensor : config.sensors) {
    // Checked whichever range model the run uses, as that is not known here: 180 degrees is
    // refused, while a sensor that gives no value passes.
    if (sensor.field_of_view_deg) {
      if (const std::optional<std::string> wrong = check_cone_width_deg(*sensor.field_of_view_deg)) {
        *error = "robot configuration '" + path + "': the field of view of " + velta::rfinder_name(sensor.id) +
                 " is beyond the cone model: " + *wrong;
        return std::nullopt;
      }
    }
    // Mounts keep the configuration's order, so a sensor's index is its place in that list, not
    // its id.
    mounts.push_back({sensor.id, sensor.mount.x, sensor.mount.y, sensor.mount.yaw, sensor.std_dev,
                      sensor.field_of_view_deg});
  }
  return mounts;
}

}  // namespace quadsim

/*
 * Reads the sensors through a Robot that cannot fly, then copies what the simulation needs into
 * plain mounts that outlive it.
 */
#include "RobotConfig.hpp"

#include <fstream>

#include "Robot.hpp"

namespace {
// The smallest robot that can read a robot configuration: velta's Robot
// without a vehicle behind it.
class ConfigRobot : public Robot {
 public:
  using Robot::Robot;
  void start_controller() override {}
  // The overrides exist only to make the class concrete; a command is answered with false.
  bool set_velocity_command(double, double, double, double) override { return false; }
  void eval_IMU(IMU, double) override {}
};
}  // namespace

std::optional<std::vector<RangeFinderMount>> load_robot_config(const std::string& path,
                                                               std::string* error) {
  if (!std::ifstream(path)) {
    *error = "cannot open robot configuration '" + path + "'";
    return std::nullopt;
  }
  // The registry belongs to the class, not to one robot, so it is reset before this robot is made
  // and again once its sensors are copied.
  Robot::reset_sensor_registry();
  ConfigRobot robot(path);
  if (!robot.init_sensors()) {
    *error = "robot configuration '" + path + "' is not usable (see the message above)";
    return std::nullopt;
  }
  std::vector<RangeFinderMount> mounts;
  // Ids start at 1 and include the count: three sensors are 1, 2 and 3.
  for (int id = 1; id <= robot.get_num_of_sensors(); ++id) {
    const Sensor* sensor = robot.get_sensor(id);
    const Pose mount = sensor->get_mount_pose();
    mounts.push_back({id, mount.x, mount.y, mount.yaw, sensor->get_std_deviation()});
  }
  Robot::reset_sensor_registry();
  return mounts;
}

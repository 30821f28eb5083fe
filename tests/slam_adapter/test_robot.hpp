#ifndef VELTA_TESTS_SLAM_ADAPTER_TEST_ROBOT_HPP
#define VELTA_TESTS_SLAM_ADAPTER_TEST_ROBOT_HPP

#include <memory>
#include <optional>
#include <vector>

#include "Robot.hpp"
#include "Sensor.hpp"

// A robot with range finders 1 .. n at the given mount poses, registered in
// the class-wide sensor registry, which it empties again when it goes.
class TestRobot : public Robot {
 public:
  // field_of_view_deg: of every sensor; none for pencil beams.
  explicit TestRobot(const std::vector<Pose>& mounts,
                     std::optional<double> field_of_view_deg = std::nullopt)
      : Robot("unused.ini") {
    Robot::reset_sensor_registry();
    for (const Pose& mount : mounts) {
      const int id = static_cast<int>(sensors.size()) + 1;
      sensors.push_back(std::make_unique<Sensor>(id, _SRF08, mount, 0.0, 1, field_of_view_deg));
      add_sensor(sensors.back().get(), id);
    }
    num_of_sensors = static_cast<int>(mounts.size());
  }
  ~TestRobot() override { Robot::reset_sensor_registry(); }

  // Claims more sensors than are registered.
  void set_num_of_sensors(int n) { num_of_sensors = n; }

  void start_controller() override {}
  bool set_velocity_command(double, double, double, double) override { return true; }
  void eval_IMU(IMU, double) override {}

 private:
  std::vector<std::unique_ptr<Sensor>> sensors;
};

#endif

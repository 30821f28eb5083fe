#ifndef VELTA_TESTS_TEST_ROBOT_HPP
#define VELTA_TESTS_TEST_ROBOT_HPP

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "Robot.hpp"
#include "Slam.hpp"

namespace velta {

// A robot for tests: it records every velocity command and IMU evaluation it
// is given and accepts or refuses commands as the test says.
class TestRobot : public Robot {
 public:
  using Command = std::array<double, 4>;  // vx, vy, vz, vyaw

  explicit TestRobot(std::string init_file_path = "") : Robot(std::move(init_file_path)) {}

  void start_controller() override {}
  bool set_velocity_command(double vx, double vy, double vz, double vyaw) override {
    commands.push_back({vx, vy, vz, vyaw});
    return accept_commands;
  }
  void eval_IMU(IMU new_IMU, double time_diff) override;

  // True when none of the robot's own locks is held by anybody; asked from a
  // thread of its own, so it holds for the caller's thread too.
  bool robot_locks_free();

  bool accept_commands = true;
  std::vector<Command> commands;  // control thread only
  // Filled by eval_IMU, which runs under IMU_mutex.
  std::vector<double> imu_time_diffs_ms;
  std::vector<IMU> imu_samples;
  bool imu_lock_held_during_eval = true;
};

// A mapping interface that records every reading handed to it.
class RecordingSlam : public Slam {
 public:
  struct Update {
    Measurement meas;
    int id;
    Pose pose;
  };

  // With a robot, every update also checks that none of its locks is held,
  // which holds only while no other thread uses the robot.
  explicit RecordingSlam(TestRobot* checked = nullptr) : owner(checked) {}

  void init() override {}
  unsigned char* get_map() override { return nullptr; }
  bool write_map_to_file(const char*) override { return true; }
  void update_map(const Measurement* meas, int id, const Pose& pose) override;

  std::vector<Update> updates();
  // With a robot given: whether its locks were free during every update.
  bool locks_free_in_every_update();

 private:
  TestRobot* owner;
  std::mutex updates_mutex;  // guards recorded and all_locks_free
  std::vector<Update> recorded;
  bool all_locks_free = true;
};

}  // namespace velta

#endif

// libFuzzer target: the input is a robot configuration file, read by
// Robot::init_sensors of a minimal robot. Whatever the file says, the sensors
// made must satisfy the reader's contract.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "Robot.hpp"

namespace {
// Bounds of a sensor's ring as the reader promises them.
constexpr int MIN_RING_CAPACITY = 1;
constexpr int MAX_RING_CAPACITY = 1000;

class FuzzRobot : public Robot {
 public:
  explicit FuzzRobot(std::string path) : Robot(std::move(path)) {}
  void start_controller() override {}
  bool set_velocity_command(double, double, double, double) override { return true; }
  void eval_IMU(IMU, double) override {}
};

std::filesystem::path scratch_dir;
std::string config_path;

void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir, ignored);
}

bool finite(const Pose& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.yaw) &&
         std::isfinite(p.pitch) && std::isfinite(p.roll);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/velta-fuzz-robot-config-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  scratch_dir = pattern;
  config_path = (scratch_dir / "robot_init.ini").string();
  std::atexit(remove_scratch_dir);
  // The console messages would only slow the run down.
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(config_path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  // Also frees the sensors of the previous input.
  Robot::reset_sensor_registry();
  FuzzRobot robot(config_path);
  if (!robot.init_sensors()) return 0;
  // Every sensor section takes bytes of the file, so this loop is bounded by it.
  const int count = robot.get_num_of_sensors();
  if (count < 1 || static_cast<std::size_t>(count) > size) std::abort();
  for (int id = 1; id <= count; ++id) {
    Sensor* sensor = robot.get_sensor(id);
    if (sensor == nullptr || sensor->get_id() != id || sensor->get_type() < 0) std::abort();
    if (sensor->get_capacity() < MIN_RING_CAPACITY || sensor->get_capacity() > MAX_RING_CAPACITY) {
      std::abort();
    }
    const double std_dev = sensor->get_std_deviation();
    if (!std::isfinite(std_dev) || std_dev < 0.0 || !finite(sensor->get_mount_pose())) std::abort();
  }
  return 0;
}

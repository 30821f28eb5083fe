// libFuzzer target: the input is a robot configuration file, read by
// read_robot_config. Whatever the file says, the sensors it describes must
// satisfy the reader's contract.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "robot_config.hpp"

namespace velta {

namespace {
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

  const RobotConfig config = read_robot_config(config_path);
  if (config.sensors.size() > static_cast<std::size_t>(std::max(config.num_of_sensors, 0))) std::abort();
  if (!config.complete) return 0;
  // Every sensor section takes bytes of the file, so the count is bounded by it.
  if (config.num_of_sensors < 1 || static_cast<std::size_t>(config.num_of_sensors) > size ||
      config.sensors.size() != static_cast<std::size_t>(config.num_of_sensors)) {
    std::abort();
  }
  int expected_id = 1;
  for (const SensorDescription& sensor : config.sensors) {
    if (sensor.id != expected_id++ || sensor.type < 0) std::abort();
    if (sensor.capacity < MIN_RING_CAPACITY || sensor.capacity > MAX_RING_CAPACITY) std::abort();
    if (!std::isfinite(sensor.std_dev) || sensor.std_dev < 0.0 || !finite(sensor.mount)) std::abort();
  }
  return 0;
}

}  // namespace velta

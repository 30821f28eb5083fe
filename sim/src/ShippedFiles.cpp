/*
 * Finds the scenarios and the default robot configuration from the executable's own place, and
 * turns a scenario's short name into a path.
 */
#include "ShippedFiles.hpp"

#include <filesystem>
#include <system_error>

#ifndef QUADSIM_DATA_FROM_BIN
#define QUADSIM_DATA_FROM_BIN "../share/velta"
#endif
#ifndef QUADSIM_SOURCE_SCENARIO_DIR
#define QUADSIM_SOURCE_SCENARIO_DIR "sim/scenarios"
#endif
#ifndef QUADSIM_SOURCE_ROBOT_CONFIG
#define QUADSIM_SOURCE_ROBOT_CONFIG "config/robot_init.ini"
#endif

namespace fs = std::filesystem;

namespace {
constexpr const char* SCENARIO_FOLDER = "scenarios";
constexpr const char* ROBOT_CONFIG_FILE = "robot_init.ini";
constexpr const char* SCENARIO_SUFFIX = ".ini";

bool is_file(const fs::path& path) {
  // The overload with an error code does not throw; a path that cannot be examined counts as no
  // file.
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}
}  // namespace

ShippedFiles shipped_files_beside(const std::string& exe_path) {
  // With the default folder, /usr/bin/quadsim gives /usr/share/velta; the ".." is resolved in the
  // text alone.
  const fs::path data = (fs::path(exe_path).parent_path() / QUADSIM_DATA_FROM_BIN).lexically_normal();
  if (is_file(data / ROBOT_CONFIG_FILE)) {
    return {(data / SCENARIO_FOLDER).string(), (data / ROBOT_CONFIG_FILE).string()};
  }
  return {QUADSIM_SOURCE_SCENARIO_DIR, QUADSIM_SOURCE_ROBOT_CONFIG};
}

const ShippedFiles& shipped_files() {
  static const ShippedFiles files = [] {
    std::error_code error;
    // If the link cannot be read, the empty path makes the data folder relative to the working
    // directory.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return shipped_files_beside(error ? std::string() : exe.string());
  }();
  return files;
}

std::string find_scenario(const std::string& argument, const std::string& scenario_dir) {
  if (argument.empty() || argument.find('/') != std::string::npos || is_file(argument)) return argument;
  // "wall" is tried as "wall" and then as "wall.ini"; when neither exists, the unchanged argument
  // is left for the caller to report.
  for (const std::string& name : {argument, argument + SCENARIO_SUFFIX}) {
    const fs::path shipped = fs::path(scenario_dir) / name;
    if (is_file(shipped)) return shipped.string();
  }
  return argument;
}

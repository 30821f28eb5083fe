/*
 * Derives from the running executable's path where the scenarios and robot configuration lie, and
 * turns a scenario argument into a path. shipped_files passes running_executable's result to
 * shipped_files_beside and keeps the answer for the rest of the process. Missing files raise no
 * error here: they show as found being false, or as an argument handed back unchanged.
 */
#include "ShippedFiles.hpp"

#include <sys/auxv.h>

#include <filesystem>
#include <system_error>

namespace quadsim {

#ifndef QUADSIM_DATA_FROM_BIN
#define QUADSIM_DATA_FROM_BIN "../share/velta"
#endif
#ifndef QUADSIM_SOURCE_SCENARIO_DIR
#define QUADSIM_SOURCE_SCENARIO_DIR "sim/scenarios"
#endif
#ifndef QUADSIM_BUILD_DIR
#define QUADSIM_BUILD_DIR "build"
#endif
#ifndef QUADSIM_SOURCE_ROBOT_CONFIG
#define QUADSIM_SOURCE_ROBOT_CONFIG "config/robot_init.ini"
#endif

namespace fs = std::filesystem;

namespace {
constexpr const char* SCENARIO_FOLDER = "scenarios";
constexpr const char* ROBOT_CONFIG_FILE = "robot_init.ini";
constexpr const char* SCENARIO_SUFFIX = ".ini";

// The error_code overload keeps a missing or unreachable path from throwing; it simply counts as
// no file.
bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}
}  // namespace

ShippedFiles shipped_files_beside(const std::string& exe_path) {
  return shipped_files_beside(exe_path, {QUADSIM_SOURCE_SCENARIO_DIR, QUADSIM_SOURCE_ROBOT_CONFIG, true, ""},
                              QUADSIM_BUILD_DIR);
}

ShippedFiles shipped_files_beside(const std::string& exe_path, const ShippedFiles& source,
                                  const std::string& build_dir) {
  // Purely textual: /usr/bin/quadsim with ../share/velta gives /usr/share/velta. Symbolic links
  // are not followed, so exe_path should already be free of them.
  const fs::path data = (fs::path(exe_path).parent_path() / QUADSIM_DATA_FROM_BIN).lexically_normal();
  // For build_dir /src/build, /src/build/sim/quadsim gives sim/quadsim, while /usr/bin/quadsim
  // gives a path starting with "..". The result is empty when only one of the two paths is
  // absolute, which counts as outside the build tree.
  const fs::path from_build = fs::path(exe_path).lexically_relative(build_dir);
  const bool in_build_tree = !from_build.empty() && *from_build.begin() != "..";
  std::string looked_in = data.string() + " (beside " + (exe_path.empty() ? "?" : exe_path) + ")";
  if (in_build_tree) looked_in += " and " + fs::path(source.robot_config).parent_path().string();
  if (is_file(data / ROBOT_CONFIG_FILE)) {
    return {(data / SCENARIO_FOLDER).string(), (data / ROBOT_CONFIG_FILE).string(), true, looked_in};
  }
  // Only a quadsim of the build tree takes the source tree's files: an
  // installed one must not fall back to the build machine's.
  if (in_build_tree && is_file(source.robot_config)) {
    return {source.scenario_dir, source.robot_config, true, looked_in};
  }
  return {(data / SCENARIO_FOLDER).string(), (data / ROBOT_CONFIG_FILE).string(), false, looked_in};
}

std::string running_executable() {
  const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started_as == nullptr || *started_as == '\0') return {};
  std::error_code error;
  const fs::path resolved = fs::canonical(started_as, error);
  return error ? fs::absolute(started_as, error).string() : resolved.string();
}

const ShippedFiles& shipped_files() {
  static const ShippedFiles files = shipped_files_beside(running_executable());
  return files;
}

std::string find_scenario(const std::string& argument, const std::string& scenario_dir) {
  if (argument.empty() || argument.find('/') != std::string::npos || is_file(argument)) return argument;
  // The exact name goes first, so "hover" tries hover and then hover.ini.
  for (const std::string& name : {argument, argument + SCENARIO_SUFFIX}) {
    const fs::path shipped = fs::path(scenario_dir) / name;
    if (is_file(shipped)) return shipped.string();
  }
  return argument;
}

}  // namespace quadsim

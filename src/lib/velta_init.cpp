/*
 * Loads the main settings from the INI file into global variables. init checks the robot file's
 * path, the controller, the obstacle memory and the clock in turn, then hands the same reader to
 * the helpers for reader, SLAM and view options. A missing file or path and an unknown controller
 * or clock make it return false, while a bad obstacle memory only draws a warning. Globals set
 * before a failure keep their new values, so a caller should rely on them only after true.
 */
#include "velta_init.hpp"

#include <cctype>
#include <optional>
#include <sstream>

#include "config_keys.hpp"
#include "debug.hpp"
#include "ini_file.hpp"

namespace velta {

// Resolved against the working directory, so the program has to be started one level below the
// directory that holds the file.
const std::string VELTA_INIT_FILE = "../velta_init.ini";
std::string ROBOT_INIT_FILE_PATH;
ReaderOptions READER_OPTIONS;
ControllerKind CONTROLLER_KIND = ControllerKind::alpha;
double OBSTACLE_MEMORY_S = 0.0;
SlamOptions SLAM_OPTIONS;
ClockSource CLOCK_SOURCE = ClockSource::wall;
ViewOptions VIEW_OPTIONS;

namespace {
constexpr const char* NO_PATH = "NA";
constexpr const char* ALPHA_NAME = "alpha";
constexpr const char* BETA_NAME = "beta";
// An obstacle memory longer than this would steer by what the vehicle passed
// long ago; the key's value must lie in (0, MAX_OBSTACLE_MEMORY_S].
constexpr double MAX_OBSTACLE_MEMORY_S = 10.0;

std::string lower_case(std::string text) {
  // tolower is defined only for EOF and values of unsigned char, so a negative char has to be
  // converted first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

bool init() {
  const std::optional<INIReader> reader = read_ini_file(VELTA_INIT_FILE);
  if (!reader) {
    err("<[INIT]> Reading file 'velta_init.ini' was not successful!");
    return false;
  }
  report_unknown_config_entries(VELTA_INIT_FILE, main_config_table(), "<[INIT]>");
  const std::string path = reader->Get("robot_config", "path", NO_PATH);
  // The default doubles as the marker for a missing key, so a path written as NA in the file also
  // counts as none.
  if (path == NO_PATH) {
    err("<[INIT]> Cannot obtain Robot config file!");
    return false;
  }
  const std::string controller = lower_case(reader->Get("control", "controller", ALPHA_NAME));
  if (controller == ALPHA_NAME) {
    CONTROLLER_KIND = ControllerKind::alpha;
  } else if (controller == BETA_NAME) {
    CONTROLLER_KIND = ControllerKind::beta;
  } else {
    err("<[INIT]> Unknown controller in section control (alpha or beta)!");
    return false;
  }
  OBSTACLE_MEMORY_S = reader->GetReal("control", "memory_s", 0.0);
  // Zero, also the default, switches the memory off without a warning. The negated range catches
  // NaN too, since both of its comparisons are then false.
  if (OBSTACLE_MEMORY_S != 0.0 && !(OBSTACLE_MEMORY_S > 0.0 && OBSTACLE_MEMORY_S <= MAX_OBSTACLE_MEMORY_S)) {
    std::ostringstream message;
    message << "<[INIT]> memory_s in section control must lie in (0, " << MAX_OBSTACLE_MEMORY_S
            << "] s: no obstacle memory.";
    err(message.str().c_str());
    OBSTACLE_MEMORY_S = 0.0;
  }
  const std::string clock = lower_case(reader->Get(CLOCK_SECTION, CLOCK_SOURCE_KEY, WALL_CLOCK));
  if (clock == WALL_CLOCK) {
    CLOCK_SOURCE = ClockSource::wall;
  } else if (clock == SIMULATOR_CLOCK) {
    CLOCK_SOURCE = ClockSource::simulator;
  } else {
    err("<[INIT]> Unknown clock source in section clock (wall or simulator)!");
    return false;
  }
  ROBOT_INIT_FILE_PATH = path;
  READER_OPTIONS = reader_options_from(*reader);
  SLAM_OPTIONS = slam_options_from(*reader);
  VIEW_OPTIONS = view_options_from(*reader);
  return true;
}

}  // namespace velta

#ifndef VELTA_VELTA_INIT_HPP
#define VELTA_VELTA_INIT_HPP

#include <string>

#include "clock_options.hpp"
#include "control_options.hpp"
#include "reader_options.hpp"
#include "slam_options.hpp"
#include "view_options.hpp"

namespace velta {

// The main configuration file, relative to the working directory: section
// robot_config, key path.
extern const std::string VELTA_INIT_FILE;
// Where the robot configuration file lies; empty until init sets it.
extern std::string ROBOT_INIT_FILE_PATH;
// How the streams are read (optional section "streams"); set by init.
extern ReaderOptions READER_OPTIONS;
// The law to fly with: the optional key controller of section control,
// "alpha" (the default, also when the key is absent) or "beta", in any case.
extern ControllerKind CONTROLLER_KIND;
// How long BetaController remembers what its range finders saw: the optional
// key memory_s of section control, seconds in (0, 10]; 0 (absent, or out of
// range with a message): no memory.
extern double OBSTACLE_MEMORY_S;
// The map's checkpoints (optional section "slam"); set by init.
extern SlamOptions SLAM_OPTIONS;
// Whether and where the map is served to the live view (optional section
// "view"); set by init.
extern ViewOptions VIEW_OPTIONS;

// What the control loop's period runs on: the optional key source of section
// clock, "wall" (the default, also when the key is absent) or "simulator",
// in any case.
extern ClockSource CLOCK_SOURCE;

// Reads VELTA_INIT_FILE and sets ROBOT_INIT_FILE_PATH, READER_OPTIONS,
// CONTROLLER_KIND, OBSTACLE_MEMORY_S, SLAM_OPTIONS, CLOCK_SOURCE and
// VIEW_OPTIONS. False (with a message) when the file cannot be read, names no
// robot configuration or names an unknown controller or clock; a malformed
// line alone is no failure.
bool init();

}  // namespace velta

#endif

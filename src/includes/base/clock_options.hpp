#ifndef VELTA_CLOCK_OPTIONS_HPP
#define VELTA_CLOCK_OPTIONS_HPP

#include <chrono>

namespace velta {

// Where the control loop takes its time from: the wall clock (sleeping with
// usleep), or the simulator's clock (sleeping with its "time sleep"
// service), from the optional section "clock" of the main configuration:
//
//   [clock]
//   source = simulator   ; default: wall
enum class ClockSource { wall, simulator };

constexpr const char* CLOCK_SECTION = "clock";
constexpr const char* CLOCK_SOURCE_KEY = "source";
constexpr const char* WALL_CLOCK = "wall";
constexpr const char* SIMULATOR_CLOCK = "simulator";

// A time on the simulation clock as a point of the steady clock's type, so
// that what stamps and compares times (the sensor store, ReadingWatch, the
// controllers' cycle time) works on either clock unchanged.
std::chrono::steady_clock::time_point simulation_time_point(double t_s);

}  // namespace velta

#endif

/*
 * Places simulation seconds on the steady clock's time line, counted from its epoch, fractions of
 * a clock tick dropped.
 */
#include "clock_options.hpp"

namespace velta {

std::chrono::steady_clock::time_point simulation_time_point(double t_s) {
  using Clock = std::chrono::steady_clock;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t_s)));
}

}  // namespace velta

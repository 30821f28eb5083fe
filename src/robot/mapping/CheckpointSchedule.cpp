/*
 * Keeps the next checkpoint due on a whole multiple of the interval.
 */
#include "CheckpointSchedule.hpp"

#include <cmath>

namespace velta {

CheckpointSchedule::CheckpointSchedule(double interval) : interval_s(interval), next_s(interval) {}

void CheckpointSchedule::passed(double flight_s) {
  // With an interval of 10, both 20 and 25 give 30.
  next_s = (std::floor(flight_s / interval_s) + 1.0) * interval_s;
}

}  // namespace velta

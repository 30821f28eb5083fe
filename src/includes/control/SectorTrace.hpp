#ifndef VELTA_SECTOR_TRACE_HPP
#define VELTA_SECTOR_TRACE_HPP

#include "ReadingWatch.hpp"
#include "debug.hpp"
#include "sector_law.hpp"
#include "velta.hpp"

namespace velta {

// What one eval of the sector controller saw and decided, for its trace.
struct SectorCycle {
  double time_diff_ms;                      // cycle time
  Velocity measured;                        // the robot's velocity
  const sector_law::LawInput& input;        // what the law was given
  const sector_law::LawDecision& decision;  // what it decided
  Velocity command;                         // the velocity eval returns
};

// The sector controller's console trace and its four log files, apart from
// the decisions: the controller computes, then tells the trace what it
// computed, at the moment the trace's output is due, so that the lines keep
// their order among the robot's own messages.
//
// Logs (appended under "./log/", emptied at construction, in this order):
// "pose_log" (update_began), "vel_log", "dists_log" (only when sector 0 has a
// positive distance) and "vel_sp_log" (cycle_evaluated). The loggers are the
// controller's; the trace names them and writes to them. The log directory
// must exist.
//
// Console: the trace of each decision on standard output with the stream's
// default formatting; staleness changes and a robot the sector table does not
// fit as tagged messages, with the controller's tag.
//
// Threads: the control loop's only, as the controller's.
class SectorTrace {
 public:
  SectorTrace(const char* tag, Logger& pose_logger, Logger& vel_logger, Logger& vel_sp_logger,
              Logger& dists_logger);

  // Start of an update: logs the pose.
  void update_began(const Pose& pose);
  // The robot's range finders do not fit the controller's sector table.
  void sensors_unusable(const char* message);
  // Range finder id's readings changed between fresh and stale.
  void range_finder_changed(int id, ReadingWatch::Change change, double stale_after_s);
  // A sector's distance of this update is settled: reported if implausible.
  void sector_settled(double dist_m);
  // End of an eval: the cycle's trace and logs.
  void cycle_evaluated(const SectorCycle& cycle);

 private:
  void print_decision(const SectorCycle& cycle);

  const char* tag;
  Logger& pose_logger;
  Logger& vel_logger;
  Logger& vel_sp_logger;
  Logger& dists_logger;
};

}  // namespace velta

#endif

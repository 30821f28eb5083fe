#ifndef VELTA_OBSTACLEMEMORY_HPP
#define VELTA_OBSTACLEMEMORY_HPP

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "velta.hpp"

namespace velta {

// What the range finders have seen, kept where it lies while no beam reads it
// any more: one echo per range finder, its last one within the near band,
// held in the world frame of the vehicle's pose and handed back in the
// vehicle's frame as the vehicle moves. An echo is forgotten keep_s after it
// was seen, or once the vehicle has flown keep_travel_m since; all of them
// when the pose is missing or older than the staleness bound, because then
// no echo can be put where it belongs.
//
// Frames: x forward, y left (m), angles counter-clockwise (rad), as the pose
// and the range finders' mounts give them.
//
// Threads: the control loop's only; it holds no lock.
class ObstacleMemory {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct BodyPoint {
    double x = 0.0;  // m
    double y = 0.0;  // m
  };

  ObstacleMemory(double keep_s, double keep_travel_m);

  // The pose of this cycle and when it arrived (none: never), at now. False
  // (and everything forgotten) when it cannot place echoes: no pose, or one
  // older than stale_after_s.
  bool move_to(const Pose& pose, std::optional<TimePoint> arrived, TimePoint now, double stale_after_s);
  // Range finder id's echo of this cycle, in the vehicle's frame; call after
  // a move_to that returned true.
  void remember(int id, BodyPoint echo, TimePoint now);
  // Every echo still kept that was not remembered this cycle, in the
  // vehicle's frame of the last move_to; the aged ones are forgotten first.
  std::vector<BodyPoint> recall(TimePoint now);

 private:
  struct Echo {
    double x;            // world frame, m
    double y;            // world frame, m
    TimePoint seen;
    double odometer_m;   // distance flown when seen
    bool this_cycle;
  };

  std::chrono::duration<double> keep;
  double keep_travel_m;
  std::optional<Pose> pose;
  double odometer_m = 0.0;
  std::map<int, Echo> echoes;
};

}  // namespace velta

#endif

#ifndef VELTA_CHECKPOINT_SCHEDULE_HPP
#define VELTA_CHECKPOINT_SCHEDULE_HPP

namespace velta {

// When the map's checkpoints fall: at every whole multiple of the interval
// of flight time (interval, 2 interval, ...). A checkpoint that could not be
// taken when due (the previous one was still being written) is not made up
// for: the next falls on the next multiple, so a slow disk never makes them
// pile up. Pure arithmetic on the caller's clock.
class CheckpointSchedule {
 public:
  // interval_s > 0.
  explicit CheckpointSchedule(double interval_s);

  // Whether a checkpoint is due at flight_s seconds of flight.
  bool due(double flight_s) const { return flight_s >= next_s; }
  // The checkpoint due at flight_s was taken (or given up): the next one
  // falls on the first multiple of the interval after flight_s.
  void passed(double flight_s);
  double next_due_s() const { return next_s; }

 private:
  double interval_s;
  double next_s;
};

}  // namespace velta

#endif

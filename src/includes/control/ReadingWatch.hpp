#ifndef VELTA_READINGWATCH_HPP
#define VELTA_READINGWATCH_HPP

#include <chrono>
#include <map>
#include <optional>

namespace velta {

// Tells, sensor by sensor, whether the newest reading is fresh enough to fly
// on, and when a sensor changes between fresh and stale, so that each change
// is reported once instead of on every control cycle.
//
// A reading is fresh while it is at most stale_after_s old. A sensor that has
// never given a reading is not fresh; it is reported stale only once it has
// been silent for stale_after_s since the watch started, so the first cycles
// of a run, before the streams have delivered, stay quiet.
class ReadingWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class Change { none, went_stale, fresh_again };
  struct Verdict {
    bool fresh;
    Change change;
  };

  ReadingWatch(double stale_after_s, TimePoint started);

  // One look at sensor id: arrived is the newest reading's arrival, or none
  // when there is no reading; now is the current time on the same clock.
  Verdict observe(int id, std::optional<TimePoint> arrived, TimePoint now);

  double stale_after_s() const { return stale_after.count(); }

 private:
  enum class State { unseen, fresh, stale };

  std::chrono::duration<double> stale_after;
  TimePoint started;
  std::map<int, State> states;  // unseen until first observed
};

}  // namespace velta

#endif

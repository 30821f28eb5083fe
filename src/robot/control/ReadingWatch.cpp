/*
 * Judges each sensor's latest reading as fresh or stale and reports a change only in the cycle
 * where it happens.
 */
#include "ReadingWatch.hpp"

namespace velta {

ReadingWatch::ReadingWatch(double stale_after_s, TimePoint start)
    : stale_after(stale_after_s), started(start) {}

ReadingWatch::Verdict ReadingWatch::observe(int id, std::optional<TimePoint> arrived, TimePoint now) {
  State& state = states.try_emplace(id, State::unseen).first->second;
  const bool fresh = arrived && now - *arrived <= stale_after;
  Change change = Change::none;
  if (fresh) {
    if (state == State::stale) change = Change::fresh_again;
    state = State::fresh;
  } else if (state == State::fresh || (state == State::unseen && now - started > stale_after)) {
    // A sensor not yet heard from is reported only once stale_after has passed since the start.
    change = Change::went_stale;
    state = State::stale;
  }
  return {fresh, change};
}

}  // namespace velta

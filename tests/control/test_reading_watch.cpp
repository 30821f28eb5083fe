// ReadingWatch on an injected clock: when a sensor's newest reading is fresh,
// and that each change between fresh and stale is told exactly once.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ReadingWatch.hpp"

namespace velta {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Change = ReadingWatch::Change;

// This is the same bound as BOUND, in seconds for the constructor; the two must change together,
// or the looks at BOUND and JUST_PAST no longer straddle the limit.
constexpr double STALE_AFTER_S = 0.5;
constexpr milliseconds BOUND(500);
// A look here is 500.000001 ms after the start, the smallest step that nanoseconds can show past
// the bound. It tells a comparison that includes the bound from one that excludes it.
constexpr nanoseconds JUST_PAST = BOUND + nanoseconds(1);
// The one-hour offset leaves room for arrivals before the start: -1000 ms still lands well after
// the clock's epoch.
const ReadingWatch::TimePoint STARTED{std::chrono::hours(1)};

// One look: at STARTED + now, sensor id's newest reading arrived at
// STARTED + arrived (none: no reading yet).
struct Look {
  int id;
  // May be negative, for a reading that came before the watch started. It stays the same over
  // several looks while the sensor is silent, so the age grows through now alone.
  std::optional<nanoseconds> arrived;
  nanoseconds now;
  bool fresh;
  Change change;
};

struct WatchCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  const char* what;
  std::vector<Look> looks;
};

// Turns a change into text so that a failed look prints words rather than a number. A new
// enumerator needs its own case here: unlisted values share the "?" and would compare equal.
const char* change_name(Change change) {
  switch (change) {
    case Change::none: return "none";
    case Change::went_stale: return "went_stale";
    case Change::fresh_again: return "fresh_again";
  }
  return "?";
}

// GoogleTest finds this overload by the argument's namespace and uses it to print the parameter,
// instead of dumping the bytes of the struct.
void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.what; }

const std::optional<nanoseconds> NO_READING;

// The looks of a case share one watch, so their order matters. In SensorsApart, at 600 ms sensor
// 1's reading is 600 ms old and stale, while sensor 2's is 50 ms old and fresh; at 1100 ms sensor
// 2's is 550 ms old and goes stale in its turn.
const WatchCase WATCH_CASES[] = {
    {"FreshUpToTheBound", "a reading is fresh up to the bound itself, a first fresh look tells nothing",
     {{1, milliseconds(0), milliseconds(100), true, Change::none},
      {1, milliseconds(0), BOUND, true, Change::none}}},
    {"StaleJustPastTheBound", "one nanosecond past the bound it goes stale, told once",
     {{1, milliseconds(0), milliseconds(100), true, Change::none},
      {1, milliseconds(0), JUST_PAST, false, Change::went_stale},
      {1, milliseconds(0), milliseconds(900), false, Change::none}}},
    {"FreshAgainAfterSilence", "a new reading after the silence is fresh again, told once",
     {{1, milliseconds(0), milliseconds(100), true, Change::none},
      {1, milliseconds(0), milliseconds(700), false, Change::went_stale},
      {1, milliseconds(800), milliseconds(800), true, Change::fresh_again},
      {1, milliseconds(800), milliseconds(900), true, Change::none}}},
    {"NeverHeardFrom", "a sensor never heard from stays quiet until the bound has passed since the start",
     {{1, NO_READING, milliseconds(0), false, Change::none},
      {1, NO_READING, BOUND, false, Change::none},
      {1, NO_READING, JUST_PAST, false, Change::went_stale},
      {1, NO_READING, milliseconds(2000), false, Change::none}}},
    {"FirstReadingWithinTheBound", "a first reading within the bound is no recovery",
     {{1, NO_READING, milliseconds(100), false, Change::none},
      {1, milliseconds(200), milliseconds(200), true, Change::none}}},
    {"FirstReadingAfterTheBound", "a first reading after the bound is a recovery",
     {{1, NO_READING, milliseconds(600), false, Change::went_stale},
      {1, milliseconds(700), milliseconds(700), true, Change::fresh_again}}},
    {"OldReadingAtTheFirstLook", "a reading older than the bound at the first look counts as none yet",
     {{1, milliseconds(-1000), milliseconds(100), false, Change::none},
      {1, milliseconds(-1000), milliseconds(600), false, Change::went_stale}}},
    {"SensorsApart", "sensors are watched apart",
     {{1, milliseconds(0), milliseconds(100), true, Change::none},
      {2, milliseconds(0), milliseconds(100), true, Change::none},
      {1, milliseconds(0), milliseconds(600), false, Change::went_stale},
      {2, milliseconds(550), milliseconds(600), true, Change::none},
      {2, milliseconds(550), milliseconds(1100), false, Change::went_stale},
      {1, milliseconds(1100), milliseconds(1100), true, Change::fresh_again}}},
};

class ReadingWatchTable : public ::testing::TestWithParam<WatchCase> {};

// Builds a new watch for the case, then feeds it the looks in order, so what one look told decides
// whether the next may tell it again.
TEST_P(ReadingWatchTable, FreshnessAndChanges) {
  ReadingWatch watch(STALE_AFTER_S, STARTED);
  EXPECT_EQ(watch.stale_after_s(), STALE_AFTER_S);
  int n = 0;
  for (const Look& look : GetParam().looks) {
    ++n;
    // A missing reading must reach the watch as an empty optional; adding an offset to STARTED
    // would make it look like a real arrival.
    const std::optional<ReadingWatch::TimePoint> arrived =
        look.arrived ? std::optional(STARTED + *look.arrived) : std::nullopt;
    const ReadingWatch::Verdict verdict = watch.observe(look.id, arrived, STARTED + look.now);
    // The look's number, counted from 1, is the only hint to which row of the case failed.
    EXPECT_EQ(verdict.fresh, look.fresh) << "look " << n;
    EXPECT_STREQ(change_name(verdict.change), change_name(look.change)) << "look " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(InjectedClock, ReadingWatchTable, ::testing::ValuesIn(WATCH_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

}  // namespace velta

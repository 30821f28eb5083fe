// The tally of the control loop's set-points: what it counts, when it asks
// for the robot's connection to be opened again, and when it gives up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTally.hpp"

namespace velta {

namespace {

constexpr int REOPEN_AFTER = CommandTally::UNACKNOWLEDGED_TICKS_BEFORE_REOPEN;
constexpr int MAX_REOPENS = CommandTally::MAX_REOPENS_IN_A_ROW;

// Replies fed in order; the ticks (0-based) at which the tally asked for a
// new connection, and the figures at the end.
struct TallyCase {
  const char* label;
  std::vector<ReplyKind> replies;
  std::vector<int> reopen_ticks;
  long acknowledged;
  long refused;
  bool mostly_unacknowledged;
};

std::vector<ReplyKind> repeat(ReplyKind reply, int times) { return std::vector<ReplyKind>(static_cast<size_t>(times), reply); }

std::vector<ReplyKind> join(std::vector<std::vector<ReplyKind>> parts) {
  std::vector<ReplyKind> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<TallyCase> tally_cases() {
  const ReplyKind ok = ReplyKind::success;
  const ReplyKind refused = ReplyKind::failure;
  const ReplyKind silent = ReplyKind::no_reply;
  const ReplyKind closed = ReplyKind::closed;
  return {
      {"all_acknowledged", repeat(ok, 50), {}, 50, 0, false},
      // One short of the bound, then an acknowledgement: never reopened.
      {"gap_below_the_bound", join({repeat(silent, REOPEN_AFTER - 1), {ok}, repeat(silent, REOPEN_AFTER - 1)}), {}, 1,
       0, true},
      // Every refusal counts toward the bound as silence does; at most
      // MAX_REOPENS in a row, then it gives up.
      {"every_one_refused", repeat(refused, 6 * REOPEN_AFTER),
       {REOPEN_AFTER - 1, 2 * REOPEN_AFTER - 1, 3 * REOPEN_AFTER - 1}, 0, 6 * REOPEN_AFTER, true},
      // A closed connection is opened again at once.
      {"closed_then_back", join({{ok, closed}, repeat(ok, 3)}), {1}, 4, 0, false},
      {"closed_for_good", repeat(closed, 10), {0, 1, 2}, 0, 0, true},
      // An acknowledgement between reopens starts the count of reopens afresh.
      {"reopens_counted_again_after_an_acknowledgement",
       join({repeat(silent, REOPEN_AFTER * MAX_REOPENS), {ok}, repeat(silent, REOPEN_AFTER)}),
       {REOPEN_AFTER - 1, 2 * REOPEN_AFTER - 1, 3 * REOPEN_AFTER - 1, 4 * REOPEN_AFTER}, 1, 0, true},
      // Exactly half acknowledged is not "mostly unacknowledged".
      {"half_acknowledged", join({repeat(ok, 5), repeat(refused, 5)}), {}, 5, 5, false},
  };
}

TEST(CommandTally, CountsRepliesAndReopensWithinItsBound) {
  for (const TallyCase& c : tally_cases()) {
    CommandTally tally;
    std::vector<int> reopen_ticks;
    for (size_t tick = 0; tick < c.replies.size(); ++tick) {
      if (tally.count(c.replies[tick])) {
        reopen_ticks.push_back(static_cast<int>(tick));
        tally.reopened();
      }
    }
    EXPECT_EQ(reopen_ticks, c.reopen_ticks) << c.label;
    EXPECT_EQ(tally.sent(), static_cast<long>(c.replies.size())) << c.label;
    EXPECT_EQ(tally.acknowledged(), c.acknowledged) << c.label;
    EXPECT_EQ(tally.refused(), c.refused) << c.label;
    EXPECT_EQ(tally.unanswered(), tally.sent() - c.acknowledged - c.refused) << c.label;
    EXPECT_EQ(tally.reopens(), static_cast<int>(c.reopen_ticks.size())) << c.label;
    EXPECT_EQ(tally.mostly_unacknowledged(), c.mostly_unacknowledged) << c.label;
  }
}

TEST(CommandTally, NothingSentIsNotAFailure) { EXPECT_FALSE(CommandTally().mostly_unacknowledged()); }

}  // namespace

}  // namespace velta

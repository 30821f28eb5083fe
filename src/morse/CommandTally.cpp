/*
 * Tallies command replies and tells the caller when to reopen; until reopened() or a success
 * resets the run, count() can keep asking.
 */
#include "CommandTally.hpp"

namespace velta {

bool CommandTally::count(ReplyKind reply) {
  ++sent_count;
  if (reply == ReplyKind::success) {
    ++acknowledged_count;
    unacknowledged_in_a_row = 0;
    reopens_in_a_row = 0;
    return false;
  }
  if (reply == ReplyKind::failure) ++refused_count;
  ++unacknowledged_in_a_row;
  if (gave_up()) return false;
  return reply == ReplyKind::closed || unacknowledged_in_a_row >= UNACKNOWLEDGED_TICKS_BEFORE_REOPEN;
}

void CommandTally::reopened() {
  ++reopen_count;
  ++reopens_in_a_row;
  // The full run is allowed again; reopens_in_a_row stays until a success.
  unacknowledged_in_a_row = 0;
}

}  // namespace velta

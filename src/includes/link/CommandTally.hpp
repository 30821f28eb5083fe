#ifndef VELTA_COMMANDTALLY_HPP
#define VELTA_COMMANDTALLY_HPP

#include "sockets.hpp"

namespace velta {

// What became of the control loop's set-points, and when the robot's
// connection is to be opened again. A simulator that evicted the connection,
// stopped answering or refuses every command leaves the vehicle on its last
// command; the loop must notice, try a fresh connection a bounded number of
// times, and the run must not pass for a good one.
//
// Pure: no I/O, no clock. Used by the control loop's thread alone.
class CommandTally {
 public:
  // Ticks in a row without an acknowledged set-point before the connection
  // is opened again: one second of the 100 ms control period, ten replies
  // missed in a row, far beyond a simulator's ordinary hiccup.
  static constexpr int UNACKNOWLEDGED_TICKS_BEFORE_REOPEN = 10;
  // Connections opened again without any set-point acknowledged between
  // them; then the loop goes on with the last one and opens no more.
  static constexpr int MAX_REOPENS_IN_A_ROW = 3;

  // Counts one set-point sent and its reply. True when the connection is to
  // be opened again now: it is closed, or UNACKNOWLEDGED_TICKS_BEFORE_REOPEN
  // set-points in a row went unacknowledged, and fewer than
  // MAX_REOPENS_IN_A_ROW connections were opened since the last
  // acknowledgement. The caller opens it and calls reopened.
  bool count(ReplyKind reply);
  // One connection opened again.
  void reopened();
  // True once MAX_REOPENS_IN_A_ROW connections were opened in a row and the
  // set-points still go unacknowledged: no more will be opened.
  bool gave_up() const { return reopens_in_a_row >= MAX_REOPENS_IN_A_ROW; }

  long sent() const { return sent_count; }
  long acknowledged() const { return acknowledged_count; }
  long refused() const { return refused_count; }
  // Sent but neither acknowledged nor refused: no reply in time, one without
  // any status word, or no connection.
  long unanswered() const { return sent_count - acknowledged_count - refused_count; }
  int reopens() const { return reopen_count; }
  // True when at least one set-point went out and fewer than half of them
  // were acknowledged: the vehicle mostly did not fly what the law asked.
  bool mostly_unacknowledged() const { return sent_count > 0 && 2 * acknowledged_count < sent_count; }

 private:
  long sent_count = 0;
  long acknowledged_count = 0;
  long refused_count = 0;
  int unacknowledged_in_a_row = 0;
  int reopens_in_a_row = 0;
  int reopen_count = 0;
};

}  // namespace velta

#endif

#ifndef QUADSIM_STATUS_LINE_HPP
#define QUADSIM_STATUS_LINE_HPP

#include <cstdio>

namespace quadsim {

// Redraw period on a terminal, and the period of plain lines otherwise, s.
constexpr double STATUS_TERMINAL_PERIOD_S = 0.25;
constexpr double STATUS_PLAIN_PERIOD_S = 5.0;

// The one progress line of a run on standard error: redrawn in place on a
// terminal, a plain line every few seconds otherwise.
class StatusLine {
 public:
  // Silent when enabled is false.
  explicit StatusLine(bool enabled);

  // Shows the state at simulated time t_s when the period has passed.
  void update(double t_s, double total_s, long commands, double clearance_m, double min_clearance_m);
  // Ends the line (on a terminal) after a last update.
  void finish(double t_s, double total_s, long commands, double clearance_m, double min_clearance_m);

 private:
  void print(double t_s, double total_s, long commands, double clearance_m, double min_clearance_m);

  const bool enabled_;
  const bool terminal_;
  double last_shown_s_ = -1e9;
};

}  // namespace quadsim

#endif

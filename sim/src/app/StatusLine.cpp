/*
 * Prints the progress line on standard error, choosing its form once, at construction, from
 * whether that output is a terminal.
 */
#include "StatusLine.hpp"

#include <unistd.h>

namespace quadsim {

StatusLine::StatusLine(bool enabled) : enabled_(enabled), terminal_(::isatty(STDERR_FILENO) == 1) {}

void StatusLine::print(double t_s, double total_s, long commands, double clearance_m, double min_clearance_m) {
  // The carriage return redraws over the previous text, and the escape sequence erases what a
  // longer earlier line left behind.
  std::fprintf(stderr, "%squadsim: %7.1f / %.1f s  commands %ld  clearance %.2f m (min %.2f m)%s",
               terminal_ ? "\r" : "", t_s, total_s, commands, clearance_m, min_clearance_m,
               terminal_ ? "\033[K" : "\n");
  std::fflush(stderr);
}

void StatusLine::update(double t_s, double total_s, long commands, double clearance_m, double min_clearance_m) {
  if (!enabled_) return;
  const double period = terminal_ ? STATUS_TERMINAL_PERIOD_S : STATUS_PLAIN_PERIOD_S;
  // Measured in simulated time; the start value of -1e9 lets the first update through at once.
  if (t_s - last_shown_s_ < period) return;
  last_shown_s_ = t_s;
  print(t_s, total_s, commands, clearance_m, min_clearance_m);
}

void StatusLine::finish(double t_s, double total_s, long commands, double clearance_m, double min_clearance_m) {
  if (!enabled_) return;
  print(t_s, total_s, commands, clearance_m, min_clearance_m);
  if (terminal_) std::fputc('\n', stderr);
}

}  // namespace quadsim

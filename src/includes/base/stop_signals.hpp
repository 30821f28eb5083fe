#ifndef VELTA_STOP_SIGNALS_HPP
#define VELTA_STOP_SIGNALS_HPP

// Ctrl-C for the control run. The first SIGINT, SIGTERM or SIGHUP sets the
// watched stop flag (the stream client's), so the run ends as it does when
// the simulator ends its streams: map written, threads joined, the run's own
// exit status. A second one ends the process at once with the signal's
// default action.
//
// The handler only stores into atomics. It must run on the main thread,
// which owns the watched flag's lifetime: every other thread of the program
// blocks the stop signals (ScopedStopSignalBlock around its creation).

#include <signal.h>

#include <atomic>

namespace velta {

// Installs the handler for SIGINT, SIGTERM and SIGHUP. Blocking system calls of the
// main thread are interrupted (not restarted), so a tick stuck in a read
// gives up.
void install_stop_signals();

// A console that went away (standard output or error a pipe whose reader
// has ended) must not end the run: writes to it then fail quietly instead of
// raising SIGPIPE, and the run goes on to write its map. The sockets never
// raise it (they send with MSG_NOSIGNAL).
void ignore_broken_pipe();

// The flag the next signal sets; null watches nothing. A signal that came
// before a flag was watched sets it as soon as it is watched.
void watch_stop_flag(std::atomic<bool>* flag);

// True once a stop signal has come.
bool stop_signal_received();

// The name of the first stop signal that came ("SIGINT", "SIGTERM" or
// "SIGHUP"); empty before one has.
const char* stop_signal_name();

// While alive, the calling thread blocks the stop signals; threads created
// meanwhile inherit the block and keep it.
class ScopedStopSignalBlock {
 public:
  ScopedStopSignalBlock();
  ~ScopedStopSignalBlock();
  ScopedStopSignalBlock(const ScopedStopSignalBlock&) = delete;
  ScopedStopSignalBlock& operator=(const ScopedStopSignalBlock&) = delete;

 private:
  sigset_t previous_mask;
};

}  // namespace velta

#endif

/*
 * Turns the first SIGINT, SIGTERM or SIGHUP into a request to stop and lets a second one end the
 * process by its default action. The handler only records the request in atomics and raises the
 * flag registered through watch_stop_flag. ScopedStopSignalBlock keeps these signals from the
 * calling thread while it exists, and threads started meanwhile inherit that mask.
 */
#include "stop_signals.hpp"

#include <pthread.h>

namespace velta {

namespace {
// SIGHUP: the terminal went away, which ends the run as Ctrl-C does.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> stop_requested{false};
std::atomic<int> first_signal{0};
std::atomic<std::atomic<bool>*> watched_flag{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch lock-free atomics");
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

void on_stop_signal(int signal_number) {
  if (stop_requested.exchange(true)) {
    // Second signal: the default action ends the process once this handler
    // returns and the signal is unblocked.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  first_signal.store(signal_number);
  std::atomic<bool>* flag = watched_flag.load();
  if (flag != nullptr) flag->store(true);
}

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : STOP_SIGNALS) sigaddset(&set, signal_number);
  return set;
}
}  // namespace

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: interrupted calls return EINTR
  for (int signal_number : STOP_SIGNALS) ::sigaction(signal_number, &action, nullptr);
}

// Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

// The pointer is stored before stop_requested is tested, so a signal around this call is not lost:
// either the handler finds the pointer or the test finds the request. The flag must outlive its
// registration; null ends it.
void watch_stop_flag(std::atomic<bool>* flag) {
  watched_flag.store(flag);
  if (flag != nullptr && stop_requested.load()) flag->store(true);
}

bool stop_signal_received() { return stop_requested.load(); }

const char* stop_signal_name() {
  switch (first_signal.load()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "";
  }
}

ScopedStopSignalBlock::ScopedStopSignalBlock() {
  const sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_mask);
}

// Restores the earlier mask rather than unblocking, so nested blocks work.
ScopedStopSignalBlock::~ScopedStopSignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr); }

}  // namespace velta

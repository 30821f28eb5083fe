#ifndef VELTA_SIMULATOR_CLOCK_HPP
#define VELTA_SIMULATOR_CLOCK_HPP

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "clock_options.hpp"

namespace velta {

// The simulator's clock, asked over a request channel (a connection to its
// main port that one thread uses at a time; the descriptor is read at each
// request, as its owner may open the connection again): "time now" and
// "time sleep [s]". Each request waits for its reply for a bounded wall time: a
// simulator that stops answering is reported, never waited for for ever.
// Late replies of an earlier request are dropped before the next request,
// so they cannot answer it.
class SimulatorClock {
 public:
  // How long "time now" may take to be answered.
  static constexpr int NOW_REPLY_TIMEOUT_MS = 2000;
  // How much longer than its own length a sleep may take to be answered (a
  // simulator in real time takes the length itself).
  static constexpr int SLEEP_REPLY_MARGIN_MS = 10000;
  // How often a sleep's wait looks at keep_waiting.
  static constexpr int SLEEP_POLL_MS = 10;

  enum class Sleep { slept, stopped, not_answered };

  // margin_ms: how much longer than its length a sleep may take (tests
  // shorten it).
  explicit SimulatorClock(const int* request_fd, int margin_ms = SLEEP_REPLY_MARGIN_MS)
      : fd(request_fd), sleep_margin_ms(margin_ms) {}

  // Simulated seconds now; none, with the reason in *why, when the
  // simulator gives no time in time.
  std::optional<double> now(std::string* why);
  // Sleeps seconds of simulated time. stopped: keep_waiting turned false
  // first (the run is ending; a late reply is dropped by the next request);
  // not_answered, with the reason in *why: no success reply within the
  // bound.
  Sleep sleep(double seconds, const std::function<bool()>& keep_waiting, std::string* why);

 private:
  enum class Wait { replied, stopped, failed };
  // Sends request and waits for its reply line (at most timeout_ms, the
  // keep_waiting checks between).
  Wait ask(const std::string& request, int timeout_ms, const std::function<bool()>& keep_waiting,
           std::string* reply, std::string* why);

  const int* fd;  // not owned
  int sleep_margin_ms;
};

}  // namespace velta

#endif

/*
 * Asks the simulator for its time, or to sleep, over the robot's command connection. Both requests
 * go through ask, which sends the line, gathers bytes up to the first newline and reports replied,
 * stopped or failed; now and sleep then judge the text. A failure leaves its reason in why, a
 * stopped wait leaves why alone. Set-point commands use the same socket, so requests must follow
 * one another.
 */
#include "SimulatorClock.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "morse_protocol.hpp"
#include "printable_text.hpp"
#include "sockets.hpp"

namespace velta {

namespace {
using Clock = std::chrono::steady_clock;
constexpr const char* TIME_NOW_REQUEST = "time now";
// A sleep's length goes out to the nanosecond.
constexpr const char* SLEEP_REQUEST_FORMAT = "time sleep [%.9f]";
constexpr int SLEEP_REQUEST_BYTES = 64;
constexpr double MS_PER_S = 1000.0;

bool always() { return true; }
}  // namespace

SimulatorClock::Wait SimulatorClock::ask(const std::string& request, int timeout_ms,
                                         const std::function<bool()>& keep_waiting, std::string* reply,
                                         std::string* why) {
  // Read afresh for each request, so a connection the robot has reopened is picked up here.
  const int socket = *fd;
  // A sleep that was stopped early leaves its reply unread; it must not pass for the answer to
  // this request.
  discard_waiting_bytes(socket);
  if (!request_socket(socket, request.c_str())) {
    *why = "the request could not be sent";
    return Wait::failed;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  reply->clear();
  char bytes[REQUEST_BUFFER_BYTES];
  while (reply->find('\n') == std::string::npos) {
    if (!keep_waiting()) return Wait::stopped;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      *why = "no reply within " + std::to_string(timeout_ms) + " ms";
      return Wait::failed;
    }
    // Rounded up: the wait never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd watched{socket, POLLIN, 0};
    // Short slices let keep_waiting be asked again long before a distant deadline.
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, SLEEP_POLL_MS)));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t received = ready > 0 ? ::read(socket, bytes, sizeof bytes) : -1;
    if (received <= 0) {
      *why = "the connection ended";
      return Wait::failed;
    }
    reply->append(bytes, static_cast<size_t>(received));
    if (reply->size() > static_cast<size_t>(REQUEST_BUFFER_BYTES)) break;
  }
  // Without a newline find gives npos, so min picks the size and nothing is cut; a newline at
  // index 5 keeps five characters.
  reply->erase(std::min(reply->size(), reply->find('\n')));
  return Wait::replied;
}

std::optional<double> SimulatorClock::now(std::string* why) {
  std::string reply;
  if (ask(TIME_NOW_REQUEST, NOW_REPLY_TIMEOUT_MS, always, &reply, why) != Wait::replied) return std::nullopt;
  if (!skip_success(reply)) {
    *why = "the reply was '" + printable_excerpt(reply) + "'";
    return std::nullopt;
  }
  const std::optional<double> t = time_from_result(reply);
  if (!t) *why = "the reply held no time: '" + printable_excerpt(reply) + "'";
  return t;
}

SimulatorClock::Sleep SimulatorClock::sleep(double seconds, const std::function<bool()>& keep_waiting,
                                            std::string* why) {
  char request[SLEEP_REQUEST_BYTES];
  std::snprintf(request, sizeof request, SLEEP_REQUEST_FORMAT, seconds);
  // Rounded up, so 0.0995 s gives 100 ms plus the margin. The deadline runs on the steady clock
  // but the sleep on the simulator's, so the margin has to cover a simulator that runs slower.
  const int timeout_ms = static_cast<int>(std::ceil(seconds * MS_PER_S)) + sleep_margin_ms;
  std::string reply;
  switch (ask(request, timeout_ms, keep_waiting, &reply, why)) {
    case Wait::stopped:
      return Sleep::stopped;
    case Wait::failed:
      return Sleep::not_answered;
    case Wait::replied:
      break;
  }
  if (reply_is_success(reply)) return Sleep::slept;
  *why = "the reply was '" + printable_excerpt(reply) + "'";
  return Sleep::not_answered;
}

}  // namespace velta

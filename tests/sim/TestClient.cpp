/*
 * Gives tests both ends of a simulator run: a TCP client on the loopback address, and the
 * simulator itself running in a second thread. Text from the socket collects in pending_ until a
 * line feed completes a line, so a line may arrive in several pieces or several lines in one.
 * RunningSim loads the mounts, then prepares and opens the simulator before its thread starts; the
 * ports are therefore known once the constructor returns. The summary passes between the threads
 * through the join.
 */
#include "TestClient.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "RobotConfig.hpp"

namespace quadsim {

TestClient::TestClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

TestClient::~TestClient() { close(); }

int stalled_client(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = STALLED_RECEIVE_BYTES;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void TestClient::close() {
  // Resetting fd_ makes a second call harmless, such as the destructor's after an explicit close.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestClient::send_text(const std::string& text) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end
  // the test process; a partial send also gives false.
  return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads the socket only: bytes that read_line left in pending_ are not returned here.
std::string TestClient::read_some(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return "";
  char buffer[65536];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
}

std::optional<std::string> TestClient::read_line(int timeout_ms) {
  // One deadline covers the whole line, however many reads it takes. With timeout_ms 0 nothing is
  // left at the first check, so only lines already in pending_ are returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pending_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const std::string more = read_some(static_cast<int>(left.count()));
    if (more.empty()) return std::nullopt;
    pending_ += more;
  }
  const std::size_t end = pending_.find('\n') + 1;
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end);
  return line;
}

std::optional<std::string> TestClient::latest_line() {
  // The socket must be drained first, since read_line(0) never reads it. An unfinished last line
  // stays in pending_.
  for (std::string more = read_some(0); !more.empty(); more = read_some(0)) pending_ += more;
  std::optional<std::string> last;
  for (std::optional<std::string> line = read_line(0); line; line = read_line(0)) last = line;
  return last;
}

bool TestClient::read_to_end(std::string* all, int timeout_ms) {
  *all = pending_;
  pending_.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    // Short waits of 50 ms bring the loop back to its deadline check.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    // A receive error, such as a reset connection, counts as closed too.
    if (got <= 0) return true;
    all->append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

std::string TestClient::call(const std::string& request) {
  send_text(request + "\n");
  // Takes the next line whatever it answers, so an earlier unread line would be returned as this
  // reply.
  return read_line().value_or("<no reply>");
}

Scenario shipped_scenario(const std::string& name) {
  std::string error;
  std::optional<Scenario> scenario = load_scenario(std::string(QUADSIM_SCENARIO_DIR) + "/" + name + ".ini", &error);
  EXPECT_TRUE(scenario) << error;
  return scenario.value_or(Scenario{});
}

RunningSim::RunningSim(Scenario scenario, double client_wait_s, ViewHub* view)
    : RunningSim(std::move(scenario), [&] {
        RunOptions options;
        options.client_wait_s = client_wait_s;
        options.view = view;
        return options;
      }()) {}

RunningSim::RunningSim(Scenario scenario, RunOptions options) {
  std::string error;
  const std::optional<std::vector<RangeFinderMount>> mounts = load_robot_config(scenario.robot_config, &error);
  EXPECT_TRUE(mounts) << error;
  // Port 0 lets the system pick a free port; the real number is read back after open.
  options.service_port = 0;
  options.stream_port_base = 0;
  options.quiet = true;
  options.service_places = TEST_SERVICE_PLACES;
  sim_ = std::make_unique<QuadSim>(std::move(scenario), mounts.value_or(std::vector<RangeFinderMount>{}), options);
  EXPECT_TRUE(sim_->prepare(&error)) << error;
  EXPECT_TRUE(sim_->open(&error)) << error;
  service_port_ = sim_->service_port();
  thread_ = std::thread([this] { summary_ = sim_->run(&stop_); });
}

RunningSim::~RunningSim() {
  // Set before the join, which would otherwise last until the run ends by itself.
  stop_ = true;
  finish();
}

int RunningSim::stream_port(const std::string& name) const {
  for (const auto& [stream, port] : sim_->stream_ports()) {
    if (stream == name) return port;
  }
  return -1;
}

nlohmann::ordered_json RunningSim::finish() {
  // A thread can be joined only once, and the destructor calls this again after a test has.
  if (!joined_) {
    thread_.join();
    joined_ = true;
  }
  return summary_;
}

}  // namespace quadsim

#ifndef QUADSIM_TEST_CLIENT_HPP
#define QUADSIM_TEST_CLIENT_HPP

// Test helpers: a plain blocking TCP client with read time-outs, and a
// quadsim run on ephemeral ports in a thread of its own.

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "QuadSim.hpp"
#include "Scenario.hpp"

namespace quadsim {

// How long a test waits for data that should come, ms.
constexpr int TEST_READ_TIMEOUT_MS = 3000;

class TestClient {
 public:
  // Connects to 127.0.0.1:port; fd() is -1 when that failed.
  explicit TestClient(int port);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  int fd() const { return fd_; }
  bool send_text(const std::string& text);
  // The next line with its line feed; none on time-out or end of file.
  std::optional<std::string> read_line(int timeout_ms = TEST_READ_TIMEOUT_MS);
  // Bytes available within timeout_ms (one read); empty on time-out or end.
  std::string read_some(int timeout_ms = TEST_READ_TIMEOUT_MS);
  // The last complete line of all that has arrived by now; none if none.
  std::optional<std::string> latest_line();
  // Reads until the peer closes; false when it stays open past timeout_ms.
  bool read_to_end(std::string* all, int timeout_ms = TEST_READ_TIMEOUT_MS);
  // Sends the request line and returns the reply line.
  std::string call(const std::string& request);
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

// A client of 127.0.0.1:port that will never read: its receive buffer is set
// small (STALLED_RECEIVE_BYTES) before it connects, so the sender's queue for
// it fills fast. The caller closes the descriptor; -1 when it cannot connect.
constexpr int STALLED_RECEIVE_BYTES = 4096;
int stalled_client(int port);

// The wall scenario as shipped, with overrides applied by the caller.
Scenario shipped_scenario(const std::string& name);

// The service places of a test's quadsim: few, so a test fills them fast.
constexpr std::size_t TEST_SERVICE_PLACES = 32;

// A quadsim on ephemeral ports with TEST_SERVICE_PLACES, running in its own
// thread until its duration ends or quit is requested.
class RunningSim {
 public:
  // With a hub, the run publishes its view frames there.
  explicit RunningSim(Scenario scenario, double client_wait_s = 2.0, ViewHub* view = nullptr);
  // With the clock and bounds of options; ports (ephemeral) and quietness
  // are the test's.
  RunningSim(Scenario scenario, RunOptions options);
  ~RunningSim();

  int service_port() const { return service_port_; }
  int stream_port(const std::string& name) const;
  // Waits for the run to end and returns its summary.
  nlohmann::ordered_json finish();

 private:
  std::unique_ptr<QuadSim> sim_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  nlohmann::ordered_json summary_;
  int service_port_ = 0;
  bool joined_ = false;
};

}  // namespace quadsim

#endif

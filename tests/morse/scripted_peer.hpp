#ifndef VELTA_TESTS_SCRIPTED_PEER_HPP
#define VELTA_TESTS_SCRIPTED_PEER_HPP

// Scripted stand-ins for the simulator's sockets, on real loopback TCP with
// ephemeral ports: a main port that answers request lines, and data streams
// that send scripted bytes.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velta {

// A socket listening on 127.0.0.1 with a port of the kernel's choosing.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return bound_port; }
  // An accepted connection, or -1 when none came within timeout_ms.
  int accept_one(int timeout_ms);

 private:
  int fd = -1;
  int bound_port = 0;
};

// One piece of a scripted reply or stream: wait delay_ms, then send bytes in
// one write.
struct Chunk {
  std::string bytes;
  int delay_ms = 0;
};

// The simulator's reply to one request line as the real simulator words it:
// an empty line gets ` FAILED "Malformed request! "`, others none.
std::optional<std::string> simulator_reply_to_blank(const std::string& line);

// A reply sent whole, in one write.
std::vector<Chunk> whole(const std::string& reply);

// The delay of a chunk that closes the connection instead of sending: a
// simulator that evicts its client, or goes away.
constexpr int HANG_UP_DELAY_MS = -1;
std::vector<Chunk> hang_up();

// A main port: accepts every connection, answers each request line (line
// feed excluded) with the chunks of answer(line) (none: no reply), and
// records the bytes received on each connection in accept order.
class ScriptedMainPort {
 public:
  using Answer = std::function<std::vector<Chunk>(const std::string& line)>;
  explicit ScriptedMainPort(Answer answer);
  ~ScriptedMainPort();
  int port() const { return listener.port(); }
  // Bytes received so far, one entry per accepted connection.
  std::vector<std::string> received();
  // The request lines of connection index with the time each was complete.
  struct Request {
    std::chrono::steady_clock::time_point arrived;
    std::string line;
  };
  std::vector<Request> requests(size_t index);
  // Waits until connection index has received at least bytes bytes.
  bool wait_for_bytes(size_t index, size_t bytes, int timeout_ms);

 private:
  void accept_loop();
  void serve(int fd, size_t index);

  Answer answer;
  Listener listener;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards connections and traffic
  std::vector<std::thread> connections;
  std::vector<std::string> traffic;
  std::vector<std::vector<Request>> request_log;
  std::thread acceptor;
};

// A data stream: accepts one connection, sends its chunks, then closes the
// connection or keeps it open (silent) until destroyed.
class ScriptedStream {
 public:
  enum class End { CLOSE, STAY_OPEN };
  ScriptedStream(std::vector<Chunk> chunks, End end);
  ~ScriptedStream();
  int port() const { return listener.port(); }

 private:
  Listener listener;
  std::atomic<bool> stopping{false};
  std::thread sender;
};

// Polls condition every few milliseconds; true once it holds, false after
// timeout_ms.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

}  // namespace velta

#endif

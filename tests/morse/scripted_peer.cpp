/*
 * Runs the simulator's side of the link on background threads: a main port with one accepting
 * thread and one thread per connection, and a data stream with a single sending thread. Bytes that
 * arrive are recorded, split into lines and passed to the answer function, whose chunks are then
 * sent in order. Every wait for a peer is cut into short polls, so that a destructor can set the
 * stop flag and join its threads. Test code reads the records through copies made under the mutex.
 */
#include "scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace velta {

namespace {
constexpr int POLL_STEP_MS = 5;
constexpr int LISTEN_BACKLOG = 16;
constexpr size_t READ_CHUNK_BYTES = 4096;

bool readable(int fd, int timeout_ms) {
  pollfd watched{fd, POLLIN, 0};
  // Also true when the peer has closed or the socket failed; the accept or read that follows then
  // reports it.
  return ::poll(&watched, 1, timeout_ms) > 0;
}
}  // namespace

Listener::Listener() {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, LISTEN_BACKLOG) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  // Port 0 lets the kernel choose at bind, so the number has to be read back from the socket.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound_port = ntohs(address.sin_port);
}

Listener::~Listener() { ::close(fd); }

int Listener::accept_one(int timeout_ms) {
  if (!readable(fd, timeout_ms)) return -1;
  const int connection = ::accept(fd, nullptr, nullptr);
  if (connection >= 0) {
    // Every scripted write goes out at once, as its own segment.
    const int one = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return connection;
}

std::optional<std::string> simulator_reply_to_blank(const std::string& line) {
  if (line.empty()) return std::string(" FAILED \"Malformed request! \"\n");
  return std::nullopt;
}

std::vector<Chunk> whole(const std::string& reply) { return {Chunk{reply, 0}}; }

// The accepting thread is the last member declared, so the listener, mutex and records it uses
// exist before it starts.
ScriptedMainPort::ScriptedMainPort(Answer answers)
    : answer(std::move(answers)), acceptor([this] { accept_loop(); }) {}

ScriptedMainPort::~ScriptedMainPort() {
  stopping.store(true);
  // Joined first: after this no connection thread can be added while the loop walks the vector.
  acceptor.join();
  for (std::thread& connection : connections) connection.join();
}

void ScriptedMainPort::accept_loop() {
  while (!stopping.load()) {
    const int fd = listener.accept_one(POLL_STEP_MS);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex);
    // Both records get their entry before the thread starts, so serve finds its index in place.
    // Access goes by index under the lock because a later connection may move the vectors'
    // elements.
    traffic.emplace_back();
    request_log.emplace_back();
    const size_t index = traffic.size() - 1;
    connections.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void ScriptedMainPort::serve(int fd, size_t index) {
  std::string pending;
  char bytes[READ_CHUNK_BYTES];
  while (!stopping.load()) {
    if (!readable(fd, POLL_STEP_MS)) continue;
    const ssize_t count = ::read(fd, bytes, sizeof bytes);
    if (count <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex);
      traffic[index].append(bytes, static_cast<size_t>(count));
    }
    // Keeps an unfinished line for the next read: "id a\nid" yields the line "id a" and leaves
    // "id" waiting.
    pending.append(bytes, static_cast<size_t>(count));
    size_t line_end;
    while ((line_end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, line_end);
      pending.erase(0, line_end + 1);
      {
        std::lock_guard<std::mutex> lock(mutex);
        request_log[index].push_back({std::chrono::steady_clock::now(), line});
      }
      // Called without the lock, so a slow reply does not block the records. Threads of several
      // connections may be in the answer function at once, so any state it shares between them
      // needs its own protection.
      for (const Chunk& chunk : answer(line)) {
        if (chunk.delay_ms == HANG_UP_DELAY_MS) {
          ::close(fd);
          // Returns instead of breaking out, since the descriptor is already closed and must not
          // be closed again below.
          return;
        }
        if (chunk.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunk.delay_ms));
        // A long drip ends with the test, or when the client has gone.
        if (stopping.load() || ::send(fd, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
  }
  ::close(fd);
}

std::vector<Chunk> hang_up() { return {{"", HANG_UP_DELAY_MS}}; }

std::vector<std::string> ScriptedMainPort::received() {
  std::lock_guard<std::mutex> lock(mutex);
  return traffic;
}

std::vector<ScriptedMainPort::Request> ScriptedMainPort::requests(size_t index) {
  std::lock_guard<std::mutex> lock(mutex);
  return index < request_log.size() ? request_log[index] : std::vector<Request>{};
}

bool ScriptedMainPort::wait_for_bytes(size_t index, size_t bytes, int timeout_ms) {
  return wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // With bytes 0 this waits only until the connection has been accepted.
        return traffic.size() > index && traffic[index].size() >= bytes;
      },
      timeout_ms);
}

ScriptedStream::ScriptedStream(std::vector<Chunk> chunks, End end)
    : sender([this, chunks = std::move(chunks), end] {
        int fd = -1;
        while (fd < 0 && !stopping.load()) fd = listener.accept_one(POLL_STEP_MS);
        // Destroyed before a client came, so there is nothing to send or close.
        if (fd < 0) return;
        for (const Chunk& chunk : chunks) {
          if (chunk.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunk.delay_ms));
          ::send(fd, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL);
        }
        if (end == End::STAY_OPEN) {
          while (!stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(POLL_STEP_MS));
        }
        ::close(fd);
      }) {}

ScriptedStream::~ScriptedStream() {
  stopping.store(true);
  sender.join();
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the deadline, so it is tried at least once, even with a timeout
  // of 0, and once more after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_STEP_MS));
  }
  return true;
}

}  // namespace velta

#include "sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "morse_protocol.hpp"

namespace velta {

namespace {
constexpr const char* REQUEST_ID = "id ";
}  // namespace

int connect_socket(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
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

namespace {
bool fits_request_buffer(const char* msg) {
  return msg != nullptr && std::strlen(msg) <= static_cast<size_t>(MAX_REQUEST_TEXT_BYTES);
}
}  // namespace

bool request_socket(int socket, const char* msg) {
  if (!fits_request_buffer(msg)) return false;
  const size_t text_bytes = std::strlen(msg);
  char line[REQUEST_BUFFER_BYTES];
  std::memcpy(line, REQUEST_ID, REQUEST_ID_BYTES);
  std::memcpy(line + REQUEST_ID_BYTES, msg, text_bytes);
  size_t line_bytes = REQUEST_ID_BYTES + text_bytes;
  // One request is one line: a second line feed would be an empty request,
  // which the simulator answers with a reply of its own.
  if (text_bytes == 0 || msg[text_bytes - 1] != '\n') line[line_bytes++] = '\n';
  const ssize_t written = ::send(socket, line, line_bytes, MSG_NOSIGNAL);
  return written == static_cast<ssize_t>(line_bytes);
}

void discard_waiting_bytes(int socket) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(MAX_DISCARD_MS);
  char stale[REQUEST_BUFFER_BYTES];
  size_t discarded = 0;
  // A peer that never stops sending never leaves the socket empty: give up
  // after a bounded share of the tick, the rest still waiting.
  while (discarded < MAX_DISCARD_BYTES && Clock::now() < deadline) {
    const ssize_t received = ::recv(socket, stale, sizeof stale, MSG_DONTWAIT);
    if (received <= 0) break;
    discarded += static_cast<size_t>(received);
  }
}

bool request_socket_success(int socket, const char* msg) {
  return request_reply(socket, msg, REPLY_TIMEOUT_MS) == ReplyKind::success;
}

ReplyKind request_reply(int socket, const char* msg, int timeout_ms) {
  // A refused text never went out: no reply will come, so do not wait for one.
  if (!fits_request_buffer(msg)) return ReplyKind::closed;
  discard_waiting_bytes(socket);
  const bool sent = request_socket(socket, msg);
  pollfd watched{socket, POLLIN, 0};
  // poll would wait out the time for a negative descriptor, which has no
  // reply to wait for.
  const int ready = socket < 0 ? -1 : ::poll(&watched, 1, timeout_ms);
  if (ready == 0) {
    std::printf("Socket: No reply in time!\n");
    return sent ? ReplyKind::no_reply : ReplyKind::closed;
  }
  char reply[REQUEST_BUFFER_BYTES + 1];  // one more for the terminating zero
  // A failed or interrupted wait (Ctrl-C) reads nothing.
  const ssize_t received = ready > 0 ? ::read(socket, reply, REQUEST_BUFFER_BYTES) : -1;
  if (received <= 0) {
    std::printf("Socket: Nothing arrived!\n");
    // An interrupted wait leaves the connection as it was.
    const bool interrupted = ready < 0 && socket >= 0;
    return interrupted && sent ? ReplyKind::no_reply : ReplyKind::closed;
  }
  reply[received] = '\0';
  if (is_success(reply)) return ReplyKind::success;
  return reply_has_status(reply) ? ReplyKind::failure : ReplyKind::garbled;
}

bool is_success(char* str) {
  if (str == nullptr) {
    std::printf("Socket: Null string!\n");
    return false;
  }
  if (reply_is_success(str)) return true;
  std::printf("%s\n", str);
  return false;
}

int sockets_ready(int fd) {
  if (fd < 0) return -1;
  // poll rather than select: a descriptor at or above FD_SETSIZE must not
  // overrun an fd_set.
  pollfd watched{fd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, SOCKET_READY_TIMEOUT_MS);
  // select fails with EBADF on a descriptor that is not open; poll reports it
  // as an event instead, which a caller would take for data.
  if (ready > 0 && (watched.revents & POLLNVAL) != 0) return -1;
  return ready;
}

int read_socket(int socket, char* buffer, int bytes) {
  return static_cast<int>(::read(socket, buffer, static_cast<size_t>(bytes)));
}

bool close_socket(int socket) {
  if (socket < 0) return false;
  ::close(socket);
  return true;
}

}  // namespace velta

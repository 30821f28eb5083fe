/*
 * Holds one loopback server socket whose descriptor is -1 while closed. bind_port must succeed
 * before listen_now, and accept_within takes connections after that; close_now may be called
 * repeatedly and also serves the destructor and the bind retries.
 */
#include "tcp_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velta {

namespace {
constexpr int LISTEN_BACKLOG = 16;
constexpr std::chrono::milliseconds BIND_RETRY_PAUSE{100};
}  // namespace

TcpListener::~TcpListener() { close_now(); }

bool TcpListener::bind_port(int port, std::chrono::milliseconds patience, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    // Earlier tests leave connections of this port in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    // Saved first, because closing the socket may overwrite errno.
    const int bind_errno = errno;
    close_now();
    // Only a port in use is worth another try, with a fresh socket; other errors end at once. Zero
    // patience still makes one attempt.
    if (bind_errno != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) {
      *error = "bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(bind_errno);
      return false;
    }
    std::this_thread::sleep_for(BIND_RETRY_PAUSE);
  }
  // For port 0 the kernel chose the number, so it is read back from the socket.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  bound_port = ntohs(bound.sin_port);
  return true;
}

bool TcpListener::listen_now() { return fd >= 0 && ::listen(fd, LISTEN_BACKLOG) == 0; }

int TcpListener::accept_within(std::chrono::milliseconds timeout) {
  pollfd watched{fd, POLLIN, 0};
  // Timeout and poll error both give -1; a closed listener also waits out the timeout, as poll
  // ignores descriptor -1.
  if (::poll(&watched, 1, static_cast<int>(timeout.count())) != 1) return -1;
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool TcpListener::connection_pending() {
  pollfd watched{fd, POLLIN, 0};
  // Timeout 0 looks without waiting, and the connection stays queued for accept_within.
  return ::poll(&watched, 1, 0) == 1;
}

void TcpListener::close_now() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace velta

#include "Listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quadsim {

namespace {
// Connections waiting for accept. Far more than any client opens at once, so
// that a burst of them is accepted in the order it came rather than
// trickling in over seconds of the system's retries, while a client that
// came before it waits behind it; the places of each port are its own
// bound.
constexpr int LISTEN_BACKLOG = 4096;
}  // namespace

Listener::~Listener() { close(); }

bool Listener::open(int port, std::string* error, bool* in_use, const std::string& host) {
  close();
  *in_use = false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot create a socket: ") + std::strerror(errno);
    return false;
  }
  // A port in TIME_WAIT from the previous run may be reused; one with a
  // listener still fails.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    *error = "'" + host + "' is no IPv4 address";
    ::close(fd);
    return false;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, LISTEN_BACKLOG) != 0) {
    *in_use = errno == EADDRINUSE;
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  fd_ = fd;
  port_ = ntohs(address.sin_port);
  return true;
}

int Listener::accept_client() const {
  if (fd_ < 0) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

void Listener::close() {
  close_fd(fd_);
  fd_ = -1;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

bool send_pending(int fd, const std::string& buffer, std::size_t* sent, std::size_t end) {
  if (end <= *sent) return true;
  const ssize_t written = ::send(fd, buffer.data() + *sent, end - *sent, MSG_NOSIGNAL);
  if (written > 0) *sent += static_cast<std::size_t>(written);
  return written >= 0 || would_block();
}

}  // namespace quadsim

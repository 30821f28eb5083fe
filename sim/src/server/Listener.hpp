#ifndef QUADSIM_LISTENER_HPP
#define QUADSIM_LISTENER_HPP

#include <cstddef>
#include <string>

namespace quadsim {

// A non-blocking TCP listening socket, on 127.0.0.1 unless another IPv4
// address is given. Closes itself.
class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on port (0: a free port the system picks). False, with a
  // message in *error, when the port is taken or the socket fails;
  // *in_use then tells whether it was taken.
  bool open(int port, std::string* error, bool* in_use, const std::string& host = "127.0.0.1");
  // The next pending connection, non-blocking, or -1 when there is none.
  int accept_client() const;
  void close();

  int fd() const { return fd_; }
  int port() const { return port_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Closes fd when it is a descriptor (>= 0).
void close_fd(int fd);

// Writes buffer[*sent, end) to the non-blocking socket fd as far as it takes
// it now and advances *sent. False when the connection has failed (the peer
// left); a full socket is no failure.
bool send_pending(int fd, const std::string& buffer, std::size_t* sent, std::size_t end);

// Whether the last socket call failed only because it would have blocked.
bool would_block();

}  // namespace quadsim

#endif

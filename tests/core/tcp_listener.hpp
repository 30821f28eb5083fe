#ifndef VELTA_TESTS_TCP_LISTENER_HPP
#define VELTA_TESTS_TCP_LISTENER_HPP

#include <chrono>
#include <string>

namespace velta {

// A TCP server socket on 127.0.0.1 for tests: bound first, listening only when
// asked, so that a test can hold a port while nobody may connect to it yet
// (connects are refused until listen_now).
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds 127.0.0.1:port (0 picks an ephemeral port), retrying while the port
  // is taken until patience runs out. False with *error set on failure.
  bool bind_port(int port, std::chrono::milliseconds patience, std::string* error);
  bool listen_now();
  // The accepted connection, or -1 when none arrived in time. The caller owns it.
  int accept_within(std::chrono::milliseconds timeout);
  // True when a connection is waiting to be accepted.
  bool connection_pending();
  void close_now();
  int port() const { return bound_port; }

 private:
  int fd = -1;
  int bound_port = 0;
};

}  // namespace velta

#endif

#ifndef QUADSIM_VIEW_SERVER_HPP
#define QUADSIM_VIEW_SERVER_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "ViewAddress.hpp"
#include "ViewFrame.hpp"
#include "ViewHub.hpp"

namespace quadsim {

// Connections held at once, whatever they do. A newcomer always gets in:
// at the bound, the oldest connection still sending its request head gives
// its place (one that has sent nothing first), so idle or slow clients
// cannot keep out a viewer, whose request comes whole with its connection.
// Only when every connection is being answered is the newcomer closed.
constexpr std::size_t VIEW_MAX_CONNECTIONS = 64;
// The whole request head must come within this of the connection, however
// slowly its bytes trickle in; otherwise it is answered 408 and closed.
constexpr std::chrono::milliseconds VIEW_HEAD_DEADLINE{2000};
// A client that takes nothing of what it is sent for this long is let go
// (a viewer has lost frames long before: its queue holds 2 s).
constexpr std::chrono::seconds VIEW_WRITE_TIMEOUT{5};
// After its answer, a connection is closed for sending and what the client
// still sends (a body never read) is thrown away for at most this long and
// this many bytes, so the answer reaches it before the close resets the
// connection.
constexpr std::chrono::milliseconds VIEW_CLOSE_LINGER{500};
constexpr std::size_t VIEW_CLOSE_DRAIN_BYTES = 256 * 1024;
// Frames sent in one write at most; a newcomer's catch-up goes in pieces.
constexpr std::size_t VIEW_FRAMES_PER_WRITE = 250;
// What the kernel holds for one viewer: a viewer that stops reading holds
// its frames back in the hub after this, never the simulation.
constexpr int VIEW_SEND_BUFFER_BYTES = 64 * 1024;

// The live view over HTTP/1.1 on one thread of its own, every socket
// non-blocking: GET or HEAD / (the page), /view.js and /view.css (its script
// and style, built into the binary), /events (server-sent events: "scene"
// once, then one message per frame, then "end" once the run is over).
// Anything else is 404; another method is 405 and a request with a body
// 400, both answered as soon as they are known, the body never read. One
// request per connection ("Connection: close"). Every connection costs a
// bounded buffer (its request head, or the frames of one write), so memory
// stays flat whatever clients send. The simulation only ever meets the hub.
class ViewServer {
 public:
  ViewServer(ViewHub& hub, ViewScene scene);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Binds the address and starts serving; false with a message when the
  // address cannot be had.
  bool start(const ViewAddress& address, std::string* error);
  // The port bound (useful after asking for port 0).
  int port() const { return port_; }
  // Gives the viewers of a finished run up to linger to take its last
  // frames (cut short once *cut_short turns true), then stops serving and
  // closes every connection at once, whatever its state.
  void stop(std::chrono::milliseconds linger, const std::atomic<bool>* cut_short = nullptr);

 private:
  struct Connection;

  void serve();
  void accept_connections(std::vector<Connection>& connections);
  // Reads what the client sent; answers once the head says enough.
  void read_head(Connection& c);
  void answer(Connection& c, const std::string& method, const std::string& path);
  void refuse(Connection& c, int status, const char* text);
  void fill_events(Connection& c);
  void write_out(Connection& c);
  void drain(Connection& c);
  void finish(Connection& c);
  void close_connection(Connection& c);

  ViewHub& hub_;
  const ViewScene scene_;
  const std::string scene_event_;
  int listen_fd_ = -1;
  int wake_read_fd_ = -1;   // the stop's wake-up, read by the serving thread
  int wake_write_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  int port_ = 0;
};

}  // namespace quadsim

#endif

#ifndef QUADSIM_VIEW_SERVER_HPP
#define QUADSIM_VIEW_SERVER_HPP

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ViewAddress.hpp"
#include "ViewFrame.hpp"
#include "ViewHub.hpp"

namespace httplib {
class Server;
}

// Connections served at once: every viewer's event stream, and a few more
// for the page and its scripts. Connections beyond them wait in a short
// queue; beyond that they are answered 503 at once.
constexpr std::size_t VIEW_SERVER_THREADS = VIEW_MAX_VIEWERS + 4;
constexpr std::size_t VIEW_SERVER_QUEUE = 16;
// A request's line and headers are bounded by the library (8 KiB each);
// a body is never wanted.
constexpr std::size_t VIEW_MAX_BODY_BYTES = 1024;
// A client that does not send its request within this is let go, and so is
// one that takes nothing of what it is sent for VIEW_WRITE_TIMEOUT (it has
// lost frames long before: its queue holds 2 s).
constexpr std::chrono::seconds VIEW_READ_TIMEOUT{2};
constexpr std::chrono::seconds VIEW_WRITE_TIMEOUT{5};
// How long a viewer's event stream waits for a frame before it looks again
// whether the server is stopping.
constexpr std::chrono::milliseconds VIEW_WAIT{200};
// Frames sent in one write at most; a newcomer's catch-up goes in pieces.
constexpr std::size_t VIEW_FRAMES_PER_WRITE = 250;
// What the kernel holds for one viewer: a viewer that stops reading stalls
// its own thread after this, never the simulation.
constexpr int VIEW_SEND_BUFFER_BYTES = 64 * 1024;

// The live view over HTTP on a thread pool of its own: GET / (the page),
// GET /view.js and /view.css (its script and style, built into the
// binary), GET /events (server-sent events: "scene" once, then one
// message per frame, then "end" once the run is over). Anything else is
// 404, any other method 405. The simulation only ever meets the hub.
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
  // frames, then stops serving and closes every connection.
  void stop(std::chrono::milliseconds linger);

 private:
  void add_routes();

  ViewHub& hub_;
  const ViewScene scene_;
  const std::string scene_event_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

#endif

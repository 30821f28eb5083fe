/*
 * Answers HTTP requests on one poll() loop, serving the built-in files and streaming the hub's
 * frames as server-sent events. serve() steps each connection along: accept_connections() takes it
 * in, read_head() gathers the request, answer() or refuse() queues a reply, write_out() sends it,
 * then finish() and drain() wind it down. For an event stream, fill_events() takes the next batch
 * from the hub once the previous one is fully written. The connections belong to the serving
 * thread alone; stop() reaches it through stopping_ and the wake-up pipe, and the simulation
 * through the hub.
 */
#include "ViewServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "HttpRequestHead.hpp"
#include "Listener.hpp"
#include "ViewAssets.hpp"

namespace quadsim {

namespace {
using Clock = std::chrono::steady_clock;
constexpr const char* EVENT_STREAM = "text/event-stream";
constexpr const char* PLAIN_TEXT = "text/plain; charset=utf-8";
constexpr const char* EVENTS_PATH = "/events";
constexpr const char* PAGE_PATH = "/index.html";
// With no viewer to feed, the loop still looks at its deadlines this often.
constexpr std::chrono::milliseconds IDLE_WAKE{200};
constexpr std::chrono::milliseconds STOP_POLL{20};
constexpr std::size_t READ_BYTES = 4096;

// The blank line ends the event. data must hold no line break, since each further line would need
// its own "data: " prefix.
std::string event(const char* name, const std::string& data) {
  return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

std::string response_head(int status, const char* content_type, const std::string& extra) {
  return http_status_line(status) + "Content-Type: " + content_type + "\r\nCache-Control: no-store\r\n" + extra +
         "Connection: close\r\n\r\n";
}

const ViewAsset* asset_at(const std::string& path) {
  const std::string& wanted = path == "/" ? std::string(PAGE_PATH) : path;
  for (std::size_t i = 0; i < VIEW_ASSET_COUNT; ++i) {
    if (wanted == VIEW_ASSETS[i].path) return &VIEW_ASSETS[i];
  }
  return nullptr;
}

// Never negative, because poll() takes a negative timeout as no limit: a deadline 3 ms past gives
// 0, and one 500 ms ahead gives 200.
int poll_timeout_ms(Clock::duration wait) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, IDLE_WAKE.count()));
}
}  // namespace

// One client, from accept to close. The phase only moves forward: head, then answer or events,
// then closing. An fd of -1 marks a closed entry that stays in the vector until serve() erases it,
// so code that may follow a close checks fd first.
struct ViewServer::Connection {
  enum class Phase {
    head,     // reading the request head
    answer,   // writing a whole answer
    events,   // writing the event stream
    closing,  // answered and shut for sending; throwing away what comes
  };
  int fd = -1;
  Phase phase = Phase::head;
  Clock::time_point opened;
  Clock::time_point progress;  // the last write that went through, or when writing began
  Clock::time_point linger_until;
  std::string head;  // the request so far, at most one byte past HTTP_MAX_HEAD_BYTES
  std::string out;   // what is still to be written from sent on
  std::size_t sent = 0;
  const unsigned char* body = nullptr;  // a built-in file, written after out, never copied
  std::size_t body_size = 0;
  std::size_t body_sent = 0;
  std::optional<ViewHub::ViewerId> viewer;
  // Set once the "end" event is in out: no more frames are fetched, and write_out() finishes the
  // connection when it has gone.
  bool end_queued = false;
  std::size_t drained = 0;

  bool pending() const { return sent < out.size() || body_sent < body_size; }
};

// scene_event_ is built from scene_, so scene_ must stay declared before it in the class. The text
// is made once and copied to each viewer that joins.
ViewServer::ViewServer(ViewHub& hub, ViewScene scene)
    : hub_(hub), scene_(std::move(scene)), scene_event_(event("scene", scene_json(scene_))) {}

// The thread polls listen_fd_, so the socket is closed only after stop() has joined it.
ViewServer::~ViewServer() {
  stop(std::chrono::milliseconds(0));
  close_fd(listen_fd_);
}

bool ViewServer::start(const ViewAddress& address, std::string* error) {
  Listener listener;
  bool in_use = false;
  if (!listener.open(address.port, error, &in_use, address.host)) {
    *error = "cannot listen for the view: " + *error;
    return false;
  }
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = "cannot make the view's wake-up pipe";
    return false;
  }
  // The descriptor is the server's from here on: it outlives the Listener.
  listen_fd_ = ::dup(listener.fd());
  port_ = listener.port();
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  // Started last, because serve() reads the descriptors set above without a lock.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void ViewServer::stop(std::chrono::milliseconds linger, const std::atomic<bool>* cut_short) {
  if (!thread_.joinable()) return;
  const auto deadline = Clock::now() + linger;
  // The count falls when a viewer's "end" event has been written and finish() leaves the hub. The
  // hub must be finished beforehand, or a connected viewer can hold this wait for the whole
  // linger.
  while (hub_.viewer_count() > 0 && Clock::now() < deadline && !(cut_short != nullptr && cut_short->load())) {
    std::this_thread::sleep_for(STOP_POLL);
  }
  // The flag goes first, so the loop finds it set when the byte in the pipe ends its poll(). The
  // pipe is closed only after the join, since the thread polls it until then.
  stopping_ = true;
  const char wake = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_write_fd_, &wake, 1);
  thread_.join();
  close_fd(wake_read_fd_);
  close_fd(wake_write_fd_);
  wake_read_fd_ = wake_write_fd_ = -1;
}

void ViewServer::serve() {
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.clear();
    // Slots 0 and 1 are fixed, and connection i sits in slot i + 2. connections must keep its size
    // and order until the revents have been read, so accepting and erasing come at the end of the
    // pass.
    fds.push_back({wake_read_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    bool feeding = false;
    const Clock::time_point now = Clock::now();
    // Write timeouts do not shorten this wait; the IDLE_WAKE cap brings the loop round to check
    // them.
    Clock::time_point wake_at = now + IDLE_WAKE;
    for (const Connection& c : connections) {
      short events = 0;
      switch (c.phase) {
        case Connection::Phase::head:
          events = POLLIN;
          wake_at = std::min(wake_at, c.opened + VIEW_HEAD_DEADLINE);
          break;
        case Connection::Phase::answer:
          // POLLOUT is asked for only while bytes wait: a socket with room reports ready at once,
          // and the loop would spin.
          if (c.pending()) events = POLLOUT;
          break;
        case Connection::Phase::events:
          // A viewer that leaves while no frame flows (before the run) is
          // seen to go by its end of file, not by a write that fails.
          events = static_cast<short>(POLLRDHUP | (c.pending() ? POLLOUT : 0));
          feeding = true;
          break;
        case Connection::Phase::closing:
          events = POLLIN;
          wake_at = std::min(wake_at, c.linger_until);
          break;
      }
      fds.push_back({c.fd, events, 0});
    }
    // Viewers look for new frames rather than being woken by the run.
    if (feeding) wake_at = std::min(wake_at, now + VIEW_POLL);
    if (::poll(fds.data(), fds.size(), poll_timeout_ms(wake_at - now)) < 0 && !would_block()) break;
    if (fds[0].revents & POLLIN) {
      char discard[READ_BYTES];
      while (::read(wake_read_fd_, discard, sizeof discard) > 0) {
      }
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short revents = fds[i + 2].revents;
      if (revents & (POLLERR | POLLNVAL)) {
        close_connection(c);
        continue;
      }
      switch (c.phase) {
        case Connection::Phase::head:
          if (revents & (POLLIN | POLLHUP)) read_head(c);
          break;
        case Connection::Phase::answer:
        case Connection::Phase::events:
          // A client that has shut only its sending side still gets its answer, but an event
          // stream ends there. After a close, write_out() finds fd at -1 and does nothing.
          if ((revents & POLLHUP) || (c.phase == Connection::Phase::events && (revents & POLLRDHUP))) {
            close_connection(c);
          }
          if (revents & POLLOUT) write_out(c);
          break;
        case Connection::Phase::closing:
          if (revents & (POLLIN | POLLHUP)) drain(c);
          break;
      }
    }
    const Clock::time_point later = Clock::now();
    for (Connection& c : connections) {
      if (c.fd < 0) continue;
      // Fetching only when nothing is pending keeps out to one batch; a slow viewer's backlog
      // stays in the hub.
      if (c.phase == Connection::Phase::events && !c.pending()) {
        fill_events(c);
        write_out(c);
      }
      if (c.fd < 0) continue;
      if (c.phase == Connection::Phase::head && later >= c.opened + VIEW_HEAD_DEADLINE) {
        refuse(c, HTTP_REQUEST_TIMEOUT, "the request did not come in time\n");
      } else if (c.phase == Connection::Phase::closing && later >= c.linger_until) {
        close_connection(c);
      } else if (c.pending() && later - c.progress >= VIEW_WRITE_TIMEOUT) {
        close_connection(c);
      }
    }
    if (fds[1].revents & POLLIN) accept_connections(connections);
    // remove_if keeps the order of the rest, which the choice of a victim in accept_connections()
    // depends on.
    connections.erase(std::remove_if(connections.begin(), connections.end(), [](const Connection& c) { return c.fd < 0; }),
                      connections.end());
  }
  for (Connection& c : connections) close_connection(c);
}

void ViewServer::accept_connections(std::vector<Connection>& connections) {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Entries closed during this pass are still in the vector, so only open descriptors count
    // towards the bound.
    const auto live = static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [](const Connection& c) { return c.fd >= 0; }));
    if (live >= VIEW_MAX_CONNECTIONS) {
      // Connections are kept in the order they came: the first found of a
      // kind has waited longest.
      const auto reading = [](const Connection& c) { return c.fd >= 0 && c.phase == Connection::Phase::head; };
      auto victim = std::find_if(connections.begin(), connections.end(),
                                 [&](const Connection& c) { return reading(c) && c.head.empty(); });
      if (victim == connections.end()) victim = std::find_if(connections.begin(), connections.end(), reading);
      if (victim == connections.end()) {
        close_fd(fd);
        continue;
      }
      close_connection(*victim);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &VIEW_SEND_BUFFER_BYTES, sizeof VIEW_SEND_BUFFER_BYTES);
    Connection c;
    c.fd = fd;
    c.opened = Clock::now();
    connections.push_back(std::move(c));
    // A browser's request comes with its connection: answered now, it is
    // past the head before any later newcomer could take its place.
    read_head(connections.back());
  }
}

// Reads until the socket is empty or the phase leaves head. answer() and refuse() both change the
// phase, even when their first write fails and closes the connection, so the loop ends after
// either.
void ViewServer::read_head(Connection& c) {
  char buffer[READ_BYTES];
  while (c.phase == Connection::Phase::head) {
    // One byte past the bound, so the head is seen to break it.
    const std::size_t room = HTTP_MAX_HEAD_BYTES + 1 - c.head.size();
    const ssize_t got = ::recv(c.fd, buffer, std::min(room, sizeof buffer), 0);
    if (got < 0 && would_block()) return;
    if (got <= 0) {
      close_connection(c);
      return;
    }
    c.head.append(buffer, static_cast<std::size_t>(got));
    const HttpRequestHead head = read_request_head(c.head);
    if (head.state == HttpRequestHead::State::refused) {
      refuse(c, head.status, "the request breaks the view's bounds or HTTP's syntax\n");
    } else if (head.line_complete() && head.method != "GET" && head.method != "HEAD") {
      refuse(c, HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
    } else if (head.state == HttpRequestHead::State::complete && head.has_body) {
      refuse(c, HTTP_BAD_REQUEST, "a request to the view has no body\n");
    } else if (head.state == HttpRequestHead::State::complete) {
      answer(c, head.method, head.path);
    }
  }
}

void ViewServer::answer(Connection& c, const std::string& method, const std::string& path) {
  std::string().swap(c.head);
  const bool head_only = method == "HEAD";
  // Without this, progress would still be the clock's epoch, and the first write to block could
  // look like a stall past VIEW_WRITE_TIMEOUT.
  c.progress = Clock::now();
  if (path == EVENTS_PATH) {
    if (!head_only) {
      // Joined before the 200 head is queued, so a full hub can still be answered 503. HEAD takes
      // no viewer's place.
      c.viewer = hub_.join();
      if (!c.viewer) {
        refuse(c, HTTP_SERVICE_UNAVAILABLE, "too many viewers\n");
        return;
      }
    }
    c.out = response_head(HTTP_OK, EVENT_STREAM, "");
    if (!head_only) c.out += scene_event_;
    c.phase = head_only ? Connection::Phase::answer : Connection::Phase::events;
    write_out(c);
    return;
  }
  const ViewAsset* asset = asset_at(path);
  if (asset == nullptr) {
    refuse(c, HTTP_NOT_FOUND, "not found\n");
    return;
  }
  c.out = response_head(HTTP_OK, asset->content_type, "Content-Length: " + std::to_string(asset->size) + "\r\n");
  if (!head_only) {
    c.body = asset->data;
    c.body_size = asset->size;
  }
  c.phase = Connection::Phase::answer;
  write_out(c);
}

// Replaces out without resetting sent, so it may be called only before any byte has been written
// to this client.
void ViewServer::refuse(Connection& c, int status, const char* text) {
  std::string().swap(c.head);
  const std::string body(text);
  std::string extra = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (status == HTTP_METHOD_NOT_ALLOWED) extra += "Allow: GET, HEAD\r\n";
  c.out = response_head(status, PLAIN_TEXT, extra) + body;
  c.phase = Connection::Phase::answer;
  c.progress = Clock::now();
  write_out(c);
}

// Empties out, so it must be called only when nothing is pending. The zero timeout below keeps one
// viewer's lack of frames from holding up the other connections.
void ViewServer::fill_events(Connection& c) {
  if (c.end_queued || !c.viewer) return;
  c.out.clear();
  c.sent = 0;
  for (const ViewFrame& frame : hub_.next(*c.viewer, std::chrono::milliseconds(0), VIEW_FRAMES_PER_WRITE)) {
    c.out += "data: ";
    c.out += frame_json(scene_, frame);
    c.out += "\n\n";
  }
  // Asked after next(), so "end" can follow the last frames in the same batch.
  if (hub_.done(*c.viewer)) {
    c.out += event("end", "{}");
    c.end_queued = true;
  }
  // The write timeout counts from here, so a viewer that sat idle for a minute before the run is
  // not cut off at its first frame.
  if (!c.out.empty()) c.progress = Clock::now();
}

// Sends out, then body, until all is gone or the socket takes no more. With 200 bytes in out, a
// send that takes 150 leaves sent at 150; the next offers the last 50, and body follows.
void ViewServer::write_out(Connection& c) {
  while (c.fd >= 0 && c.pending()) {
    const bool in_out = c.sent < c.out.size();
    const char* data = in_out ? c.out.data() + c.sent : reinterpret_cast<const char*>(c.body) + c.body_sent;
    const std::size_t size = in_out ? c.out.size() - c.sent : c.body_size - c.body_sent;
    // MSG_NOSIGNAL turns a write to a closed peer into an error handled here; SIGPIPE would by
    // default end the process.
    const ssize_t written = ::send(c.fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && would_block()) return;
    if (written <= 0) {
      close_connection(c);
      return;
    }
    (in_out ? c.sent : c.body_sent) += static_cast<std::size_t>(written);
    c.progress = Clock::now();
  }
  if (c.fd < 0) return;
  if (c.phase == Connection::Phase::answer || (c.phase == Connection::Phase::events && c.end_queued)) finish(c);
}

// Leaves the hub now rather than after the linger, so the place is free and stop() sees the count
// fall. Resetting viewer keeps close_connection() from leaving a second time.
void ViewServer::finish(Connection& c) {
  if (c.viewer) hub_.leave(*c.viewer);
  c.viewer.reset();
  std::string().swap(c.out);
  c.sent = 0;
  ::shutdown(c.fd, SHUT_WR);
  c.phase = Connection::Phase::closing;
  c.linger_until = Clock::now() + VIEW_CLOSE_LINGER;
  drain(c);
}

void ViewServer::drain(Connection& c) {
  char discard[READ_BYTES];
  for (;;) {
    const ssize_t got = ::recv(c.fd, discard, sizeof discard, 0);
    if (got < 0 && would_block()) return;
    if (got <= 0) break;
    c.drained += static_cast<std::size_t>(got);
    // 64 full reads of 4096 bytes make exactly the 256 KiB allowed; a 65th passes it and closes
    // the connection.
    if (c.drained > VIEW_CLOSE_DRAIN_BYTES) break;
  }
  close_connection(c);
}

// Gives back the viewer's place in the hub along with the descriptor; closing the descriptor alone
// would leave the hub counting that viewer.
void ViewServer::close_connection(Connection& c) {
  if (c.viewer) hub_.leave(*c.viewer);
  c.viewer.reset();
  close_fd(c.fd);
  c.fd = -1;
}

}  // namespace quadsim

/*
 * Sends published lines to the connected clients through one queue per client. The publish methods
 * append to the queues; write_client, called from flush, handle_poll and end, moves bytes on to
 * the sockets. A client's gate is an offset in its queue past which nothing is sent, which is how
 * a line is split or held back. Closed clients are marked with fd -1 and erased after the loops,
 * so that indices stay valid meanwhile.
 */
#include "StreamPort.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quadsim {

namespace {
// Written bytes are cut off the front of a queue once this many pile up.
constexpr std::size_t QUEUE_COMPACT_BYTES = 16 * 1024;
// What a read of a client's (ignored) input takes at a time.
constexpr std::size_t DISCARD_BYTES = 4096;
}  // namespace

StreamPort::StreamPort(std::string name, double rate_hz) : name_(std::move(name)), rate_hz_(rate_hz) {}

StreamPort::~StreamPort() { close(); }

bool StreamPort::open(int port, std::string* error, bool* in_use) {
  return listener_.open(port, error, in_use);
}

bool StreamPort::enqueue(Client& c, const std::string& text) {
  if (c.fd < 0) return false;
  // A line is queued whole or dropped whole, so a full queue never cuts a line in two.
  if (c.queue.size() - c.sent + text.size() > MAX_STREAM_CLIENT_QUEUE_BYTES) {
    ++stats_.dropped;
    ++c.dropped;
    return false;
  }
  c.queue += text;
  ++stats_.delivered;
  return true;
}

void StreamPort::publish(const std::string& line) {
  ++stats_.lines;
  for (Client& c : clients_) {
    // A line held by publish_held is let go here, ahead of the new one.
    if (c.gate_until_publish) {
      c.gate = std::string::npos;
      c.gate_until_publish = false;
    }
    enqueue(c, line);
  }
}

void StreamPort::publish_split(const std::string& line, double now_s, double pause_s) {
  ++stats_.lines;
  for (Client& c : clients_) {
    // Read before enqueue, while the queue's size is still the offset where the line will begin.
    const std::size_t start = c.queue.size();
    if (!enqueue(c, line)) continue;
    // A gate already set stays, and this line waits behind it. Otherwise, with 100 bytes queued, a
    // 40-byte line puts the gate at 120: its first 20 bytes may go now, the rest after pause_s.
    if (c.gate == std::string::npos) {
      c.gate = start + line.size() / 2;
      c.gate_release_s = now_s + pause_s;
      c.gate_until_publish = false;
    }
  }
}

void StreamPort::publish_held(const std::string& line) {
  ++stats_.lines;
  for (Client& c : clients_) {
    const std::size_t start = c.queue.size();
    if (!enqueue(c, line)) continue;
    if (c.gate == std::string::npos) {
      // The gate sits at the line's first byte, so none of it goes out before the next publish,
      // however late that is.
      c.gate = start;
      c.gate_until_publish = true;
    }
  }
}

void StreamPort::write_client(Client& c, double now_s) {
  if (c.fd < 0) return;
  if (c.gate != std::string::npos && !c.gate_until_publish && now_s >= c.gate_release_s) {
    c.gate = std::string::npos;
  }
  // No gate is npos, the largest size, so min then yields the whole queue.
  const std::size_t end = std::min(c.gate, c.queue.size());
  if (!send_pending(c.fd, c.queue, &c.sent, end)) {
    close_fd(c.fd);
    c.fd = -1;
    return;
  }
  if (c.sent == c.queue.size()) {
    c.queue.clear();
    c.sent = 0;
    c.gate = std::string::npos;
    c.lagging = false;
  } else if (c.sent >= QUEUE_COMPACT_BYTES && c.sent <= c.gate) {
    c.queue.erase(0, c.sent);
    if (c.gate != std::string::npos) c.gate -= c.sent;
    c.sent = 0;
  }
}

void StreamPort::flush(double now_s) {
  for (Client& c : clients_) write_client(c, now_s);
  drop_closed_clients();
}

bool StreamPort::writable_pending(const Client& c) { return c.sent < std::min(c.gate, c.queue.size()); }

// Bytes behind a gate do not count as pending, and lagging clients are passed over, so neither
// holds up a caller waiting for this.
bool StreamPort::drained() const {
  return std::none_of(clients_.begin(), clients_.end(),
                      [](const Client& c) { return c.fd >= 0 && !c.lagging && writable_pending(c); });
}

// The mark lasts until write_client has emptied the client's queue.
void StreamPort::mark_lagging() {
  for (Client& c : clients_) {
    if (writable_pending(c)) c.lagging = true;
  }
}

std::size_t StreamPort::add_poll_fds(std::vector<pollfd>& fds) const {
  if (!listener_.is_open()) return 0;
  // The listener comes first and the clients follow in order; handle_poll relies on this when it
  // matches entry i to client i - 1.
  fds.push_back({listener_.fd(), POLLIN, 0});
  for (const Client& c : clients_) {
    const bool waiting = writable_pending(c);
    fds.push_back({c.fd, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0});
  }
  return 1 + clients_.size();
}

void StreamPort::handle_poll(const pollfd* fds, std::size_t count, double now_s) {
  if (count == 0) return;
  for (std::size_t i = 1; i < count && i - 1 < clients_.size(); ++i) {
    Client& c = clients_[i - 1];
    if (fds[i].revents & POLLIN) {
      char discard[DISCARD_BYTES];
      // Input is thrown away; the read is there to notice the end of the connection.
      const ssize_t got = ::recv(c.fd, discard, sizeof discard, 0);
      if (got == 0 || (got < 0 && !would_block())) {
        close_fd(c.fd);
        c.fd = -1;
        continue;
      }
    }
    if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      close_fd(c.fd);
      c.fd = -1;
      continue;
    }
    if (fds[i].revents & POLLOUT) write_client(c, now_s);
  }
  drop_closed_clients();
  // Accepting comes last, because it can add or evict clients and would upset the matching above.
  if (fds[0].revents & POLLIN) accept_clients();
}

void StreamPort::accept_clients() {
  for (int fd = listener_.accept_client(); fd >= 0; fd = listener_.accept_client()) {
    ++stats_.clients;
    // After end, newcomers are still counted but closed at once.
    if (ended_) {
      close_fd(fd);
      continue;
    }
    if (clients_.size() >= MAX_STREAM_CLIENTS) evict_laggard();
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &STREAM_SEND_BUFFER_BYTES, sizeof STREAM_SEND_BUFFER_BYTES);
    if (no_delay_) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    Client client;
    client.fd = fd;
    clients_.push_back(std::move(client));
  }
}

void StreamPort::evict_laggard() {
  // What waits in the system's send queue counts too: a client that stopped
  // reading holds the lines there before its own queue grows.
  const auto behind = [](const Client& c) {
    int unsent = 0;
    if (::ioctl(c.fd, SIOCOUTQ, &unsent) != 0) unsent = 0;
    // Pairs compare dropped lines first and waiting bytes second: a client with one drop and
    // nothing waiting ranks behind one with no drops and 50000 bytes waiting.
    return std::make_pair(c.dropped, c.queue.size() - c.sent + static_cast<std::size_t>(unsent));
  };
  // max_element keeps the first of equals: clients are in connection order.
  const auto laggard = std::max_element(clients_.begin(), clients_.end(),
                                        [&](const Client& a, const Client& b) { return behind(a) < behind(b); });
  if (stats_.evicted++ == 0) {
    std::fprintf(stderr, "quadsim: every place of stream %s taken; closing the client furthest behind (said once)\n",
                 name_.c_str());
  }
  close_fd(laggard->fd);
  clients_.erase(laggard);
}

void StreamPort::drop_closed_clients() {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.fd < 0; }),
                 clients_.end());
}

void StreamPort::end() {
  ended_ = true;
  for (Client& c : clients_) {
    // Whatever a client can still take goes out before the end of file.
    c.gate = std::string::npos;
    c.gate_until_publish = false;
    // With the gates lifted the time plays no part, so 0.0 will do.
    write_client(c, 0.0);
    if (c.fd < 0) continue;
    ::shutdown(c.fd, SHUT_RDWR);
    close_fd(c.fd);
  }
  clients_.clear();
}

// Can be called again, as the destructor does: end then finds no clients left.
void StreamPort::close() {
  end();
  listener_.close();
}

}  // namespace quadsim

#include "ServicePort.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quadsim {

namespace {
// The real simulator reads this much at a time; so do we.
constexpr std::size_t READ_BYTES = 4096;
// A flood keeps at least this much queued for each client, one line of
// FLOOD_LINE_BYTES at a time; no status word is in it.
constexpr std::size_t FLOOD_QUEUE_BYTES = 64 * 1024;
constexpr std::size_t FLOOD_LINE_BYTES = 1024;
const std::string& flood_line() {
  static const std::string line = std::string(FLOOD_LINE_BYTES - 1, 'f') + "\n";
  return line;
}

}  // namespace

ServicePort::ServicePort(Handler handler, std::size_t places)
    : handler_(std::move(handler)), places_(std::max<std::size_t>(places, 1)) {}

ServicePort::~ServicePort() { close(); }

bool ServicePort::open(int port, std::string* error, bool* in_use) {
  return listener_.open(port, error, in_use);
}

void ServicePort::read_client(Client& c, double now_s) {
  char buffer[READ_BYTES];
  const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
  if (got < 0 && would_block()) return;
  if (got <= 0) {
    close_fd(c.fd);
    c.fd = -1;
    return;
  }
  c.spoke = true;
  c.input.append(buffer, static_cast<std::size_t>(got));
  std::size_t start = 0;
  for (std::size_t end = c.input.find('\n'); end != std::string::npos;
       end = c.input.find('\n', start)) {
    ++requests_;
    ServiceReply reply = handler_(c.id, c.input.substr(start, end - start));
    if (!reply.deferred) c.delayed.emplace(now_s + reply.delay_s, std::move(reply.line));
    start = end + 1;
    // The handler may have closed this client (close_client).
    if (c.fd < 0) return;
    if (c.delayed.size() > MAX_HELD_REPLIES) {
      std::fprintf(stderr, "quadsim: closing a service connection that holds over %zu replies not yet due\n",
                   MAX_HELD_REPLIES);
      close_fd(c.fd);
      c.fd = -1;
      return;
    }
  }
  c.input.erase(0, start);
  if (c.input.size() > MAX_REQUEST_LINE_BYTES) {
    std::fprintf(stderr, "quadsim: closing a service connection: request line over %zu bytes\n",
                 MAX_REQUEST_LINE_BYTES);
    close_fd(c.fd);
    c.fd = -1;
  }
}

void ServicePort::write_client(Client& c, double now_s) {
  if (c.fd < 0) return;
  while (flooding_ && c.output.size() - c.sent < FLOOD_QUEUE_BYTES) c.output += flood_line();
  while (!c.delayed.empty() && c.delayed.begin()->first <= now_s) {
    c.output += c.delayed.begin()->second;
    c.delayed.erase(c.delayed.begin());
  }
  std::size_t end = c.output.size();
  if (drip_s_ > 0.0) {
    if (now_s < c.next_drip_s) return;
    end = std::min(end, c.sent + 1);
    c.next_drip_s = now_s + drip_s_;
  }
  if (!send_pending(c.fd, c.output, &c.sent, end)) {
    close_fd(c.fd);
    c.fd = -1;
    return;
  }
  // What has gone is dropped once the queue is empty, or once there is much
  // of it (a queue that never empties, under a flood).
  if (c.sent == c.output.size() || c.sent >= FLOOD_QUEUE_BYTES) {
    c.output.erase(0, c.sent);
    c.sent = 0;
  }
  if (c.output.size() - c.sent > MAX_REPLY_QUEUE_BYTES) {
    std::fprintf(stderr, "quadsim: closing a service connection that leaves its replies unread\n");
    close_fd(c.fd);
    c.fd = -1;
  }
}

bool ServicePort::post(long client, const std::string& line) {
  for (Client& c : clients_) {
    if (c.id != client || c.fd < 0) continue;
    c.output += line;
    return true;
  }
  return false;
}

bool ServicePort::has_client(long client) const {
  return std::any_of(clients_.begin(), clients_.end(), [client](const Client& c) { return c.id == client && c.fd >= 0; });
}

void ServicePort::close_client(long client) {
  for (Client& c : clients_) {
    if (c.id != client || c.fd < 0) continue;
    close_fd(c.fd);
    c.fd = -1;
  }
}

void ServicePort::flush(double now_s) {
  if (!answering_) return;
  for (Client& c : clients_) write_client(c, now_s);
  drop_closed_clients();
}

bool ServicePort::make_place(double now_s) {
  // Clients are kept in connection order: the first silent one past its
  // grace has been idle longest, and failing one, the first silent one is
  // the oldest newcomer.
  auto silent = std::find_if(clients_.begin(), clients_.end(), [now_s](const Client& c) {
    return !c.spoke && now_s - c.connected_s >= SPEAK_GRACE_S;
  });
  if (silent == clients_.end()) {
    silent = std::find_if(clients_.begin(), clients_.end(), [](const Client& c) { return !c.spoke; });
  }
  if (silent == clients_.end()) return false;
  if (evictions_++ == 0) {
    std::fprintf(stderr,
                 "quadsim: every service place taken; closing silent connections to make room "
                 "(said once; the summary counts them)\n");
  }
  close_fd(silent->fd);
  clients_.erase(silent);
  return true;
}

void ServicePort::accept_clients(double now_s) {
  for (int fd = listener_.accept_client(); fd >= 0; fd = listener_.accept_client()) {
    if (clients_.size() >= places_ && !make_place(now_s)) {
      close_fd(fd);
      continue;
    }
    Client client;
    client.fd = fd;
    client.id = next_id_++;
    client.connected_s = now_s;
    clients_.push_back(std::move(client));
  }
}

std::size_t ServicePort::add_poll_fds(std::vector<pollfd>& fds) const {
  if (!answering_) return 0;
  std::size_t added = 0;
  if (listener_.is_open()) {
    fds.push_back({listener_.fd(), POLLIN, 0});
    ++added;
  }
  for (const Client& c : clients_) {
    // A dripping reply goes out at the flushes of the steps; waking for a
    // writable socket would only spin.
    const bool pending = c.output.size() > c.sent && drip_s_ <= 0.0;
    fds.push_back({c.fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0});
    ++added;
  }
  return added;
}

void ServicePort::handle_poll(const pollfd* fds, std::size_t count, double now_s) {
  if (count == 0) return;
  const std::size_t first_client = listener_.is_open() ? 1 : 0;
  for (std::size_t i = first_client; i < count && i - first_client < clients_.size(); ++i) {
    Client& c = clients_[i - first_client];
    if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) read_client(c, now_s);
    if (c.fd >= 0 && (fds[i].revents & POLLNVAL)) c.fd = -1;
    if (c.fd >= 0) write_client(c, now_s);
  }
  drop_closed_clients();
  if (first_client == 1 && (fds[0].revents & POLLIN)) accept_clients(now_s);
}

void ServicePort::drop_closed_clients() {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.fd < 0; }),
                 clients_.end());
}

void ServicePort::close() {
  for (Client& c : clients_) close_fd(c.fd);
  clients_.clear();
  listener_.close();
}

}  // namespace quadsim

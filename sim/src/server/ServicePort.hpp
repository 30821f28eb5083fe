#ifndef QUADSIM_SERVICE_PORT_HPP
#define QUADSIM_SERVICE_PORT_HPP

#include <poll.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Listener.hpp"

namespace quadsim {

// A partial request line longer than this closes its connection.
constexpr std::size_t MAX_REQUEST_LINE_BYTES = 64 * 1024;
// Replies a client leaves unread beyond this close its connection.
constexpr std::size_t MAX_REPLY_QUEUE_BYTES = 1024 * 1024;
// Replies a client has asked for but that are not due yet ("time sleep",
// reply_delay) beyond this many close its connection.
constexpr std::size_t MAX_HELD_REPLIES = 1024;
// Places on the port, by default. So many that a burst of a thousand idle
// connections takes no client's place at all; beyond them, a newcomer
// always gets in: a silent connection gives its place, the longest idle one
// past SPEAK_GRACE_S first, then the oldest that has not yet had that long;
// connections that have spoken keep theirs. Only when every place speaks is
// the newcomer turned away. Each place costs a descriptor and a poll entry,
// nothing more until its connection speaks.
constexpr std::size_t DEFAULT_SERVICE_PLACES = 2048;
// How long a new connection has to say its first word before it counts as
// idle: velta's command connection waits through discovery and its pause
// before control, a few seconds on a loaded machine. A silent connection is
// never closed for its silence alone (velta's start-up check connection
// stays silent for the whole run); it only gives its place when one is
// needed.
constexpr double SPEAK_GRACE_S = 10.0;

// The answer to one request line: the reply line and how long to hold it.
// A deferred answer queues nothing: the handler has kept the line and posts
// it when it is due (a lockstep "time sleep").
struct ServiceReply {
  std::string line;
  double delay_s = 0.0;
  bool deferred = false;
};

// The request port: several clients at once, each line a request, each
// request one reply, in order (a delayed reply may be overtaken by a shorter
// delay's). Partial lines wait for their line feed. Never blocks. Every
// per-client buffer is bounded; a client that passes a bound is closed.
class ServicePort {
 public:
  // Called for every complete request line, without its line feed, with the
  // id of the client that sent it (ids are never reused within a run).
  using Handler = std::function<ServiceReply(long client, const std::string& line)>;

  ServicePort(Handler handler, std::size_t places);
  ~ServicePort();
  ServicePort(const ServicePort&) = delete;
  ServicePort& operator=(const ServicePort&) = delete;

  bool open(int port, std::string* error, bool* in_use);

  // While not answering, nothing is accepted, read or replied: connections
  // and requests pile up in the system's queues.
  void set_answering(bool answering) { answering_ = answering; }
  // With a pause above 0, replies go out one byte per pause (at most one
  // byte per flush).
  void set_reply_drip(double pause_s) { drip_s_ = pause_s; }
  // While flooding, every client's socket is kept full of unsolicited lines
  // that answer nothing; its replies queue behind them.
  void set_flooding(bool flooding) { flooding_ = flooding; }

  // Moves the replies that are due to their clients and writes what the
  // sockets take.
  void flush(double now_s);
  // Queues a deferred reply line for the client, behind what it has been
  // sent; false when the client has gone.
  bool post(long client, const std::string& line);
  bool has_client(long client) const;
  // Closes the client's connection (it broke a bound kept by the handler).
  void close_client(long client);

  std::size_t add_poll_fds(std::vector<pollfd>& fds) const;
  void handle_poll(const pollfd* fds, std::size_t count, double now_s);

  // No more connections; the clients stay.
  void close_listener() { listener_.close(); }
  // Closes every client and the port.
  void close();

  int port() const { return listener_.port(); }
  std::size_t client_count() const { return clients_.size(); }
  long requests() const { return requests_; }
  // Silent connections closed to make room for newcomers.
  long evictions() const { return evictions_; }

 private:
  struct Client {
    int fd = -1;
    long id = 0;
    double connected_s = 0.0;
    bool spoke = false;  // has sent at least one byte
    std::string input;
    std::string output;  // written from sent on
    std::size_t sent = 0;
    double next_drip_s = 0.0;  // when the next dripped byte may go
    std::multimap<double, std::string> delayed;  // reply lines by due time
  };

  void read_client(Client& c, double now_s);
  void write_client(Client& c, double now_s);
  void accept_clients(double now_s);
  // Makes a place for a newcomer; false when every place speaks.
  bool make_place(double now_s);
  void drop_closed_clients();

  Handler handler_;
  const std::size_t places_;
  Listener listener_;
  std::vector<Client> clients_;
  bool answering_ = true;
  double drip_s_ = 0.0;
  bool flooding_ = false;
  long requests_ = 0;
  long next_id_ = 1;
  long evictions_ = 0;
};

}  // namespace quadsim

#endif

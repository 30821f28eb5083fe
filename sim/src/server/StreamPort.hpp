#ifndef QUADSIM_STREAM_PORT_HPP
#define QUADSIM_STREAM_PORT_HPP

#include <poll.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Listener.hpp"

namespace quadsim {

// A client that lags this far behind loses lines rather than holding the
// simulation back; its queue never grows beyond this.
constexpr std::size_t MAX_STREAM_CLIENT_QUEUE_BYTES = 64 * 1024;
// The system's send buffer of a stream client, so that what a stalled
// client holds up stays bounded there too (the system doubles it).
constexpr int STREAM_SEND_BUFFER_BYTES = 64 * 1024;
// Places on one stream. A newcomer always gets in: when every place is
// taken, the client furthest behind gives its place (the most lines lost,
// then the most bytes waiting; the oldest of equals), so clients that
// connect and never read cannot keep out the one that does, nor, once they
// have fallen behind, push it out.
constexpr std::size_t MAX_STREAM_CLIENTS = 32;

// What happened on one stream, for the run's summary.
struct StreamStats {
  long lines = 0;       // messages published
  long delivered = 0;   // copies queued for clients
  long dropped = 0;     // copies lost because a client lagged
  int clients = 0;      // connections accepted over the run
  long evicted = 0;     // clients closed to make room for a newcomer
};

// One data stream's TCP port: every line published goes to every connected
// client; a client that connects late gets the lines from then on. Writes
// never block: each client has a bounded queue of whole lines, and a line
// that does not fit is dropped for that client (and counted). The simulator
// never reads what clients send; it only notices when they leave.
class StreamPort {
 public:
  StreamPort(std::string name, double rate_hz);
  ~StreamPort();
  StreamPort(const StreamPort&) = delete;
  StreamPort& operator=(const StreamPort&) = delete;

  bool open(int port, std::string* error, bool* in_use);
  // Clients accepted from now on get every write sent at once (TCP_NODELAY)
  // rather than held back until the previous one is acknowledged: a
  // lockstep client waits for its lines before it asks for more time, so a
  // held-back write would hold the whole run back.
  void send_at_once() { no_delay_ = true; }

  // Queues line (ending in a line feed) for every client.
  void publish(const std::string& line);
  // Queues line in two parts: the first half now, the rest (and all that
  // follows it) not before now_s + pause_s, so they arrive in two reads.
  void publish_split(const std::string& line, double now_s, double pause_s);
  // Queues line but holds it back until the next publish, so the two go out
  // in one write.
  void publish_held(const std::string& line);

  // Writes as much of every client's queue as the sockets take now.
  void flush(double now_s);
  // Every line queued has been written to the sockets (lines a fault holds
  // back aside), lagging clients aside: what the lockstep clock waits for
  // before it answers a sleep.
  bool drained() const;
  // The clients that hold unwritten lines now lag: drained() no longer
  // waits for them until their queue has emptied. Their names, for the
  // message, are the stream's.
  void mark_lagging();

  // The descriptors to poll: the listener, then one per client.
  std::size_t add_poll_fds(std::vector<pollfd>& fds) const;
  // Handles the events of the entries add_poll_fds added (fds points at the
  // first of them): new clients, departed clients.
  void handle_poll(const pollfd* fds, std::size_t count, double now_s);

  // Ends the stream: writes what every client can take at once, held lines
  // included, then closes every client, so they read end of file. The port
  // stays: a client that connects later is closed at once, so it too reads
  // end of file rather than finding nobody there.
  void end();
  // Ends the stream and closes the port.
  void close();

  const std::string& name() const { return name_; }
  double rate_hz() const { return rate_hz_; }
  int port() const { return listener_.port(); }
  // Open and not ended: publishing reaches clients.
  bool is_open() const { return listener_.is_open() && !ended_; }
  std::size_t client_count() const { return clients_.size(); }
  const StreamStats& stats() const { return stats_; }

 private:
  struct Client {
    int fd = -1;
    std::string queue;                 // bytes not yet written start at sent
    std::size_t sent = 0;
    std::size_t gate = std::string::npos;  // bytes from here wait for the gate
    double gate_release_s = 0.0;       // when a timed gate opens
    bool gate_until_publish = false;   // gate opens at the next publish
    bool lagging = false;              // not waited for until its queue empties
    long dropped = 0;                  // lines lost because it lagged
  };
  // Bytes of the queue that may be written now.
  static bool writable_pending(const Client& c);

  // Queues text for client c unless it lags too far; true when queued.
  bool enqueue(Client& c, const std::string& text);
  void write_client(Client& c, double now_s);
  void drop_closed_clients();
  void accept_clients();
  // Closes the client furthest behind, to make room.
  void evict_laggard();

  const std::string name_;
  const double rate_hz_;
  Listener listener_;
  std::vector<Client> clients_;
  StreamStats stats_;
  bool ended_ = false;
  bool no_delay_ = false;
};

}  // namespace quadsim

#endif

#ifndef QUADSIM_SLEEP_SCHEDULE_HPP
#define QUADSIM_SLEEP_SCHEDULE_HPP

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quadsim {

// Service clients beyond this many sleeps not yet over are refused more.
constexpr std::size_t MAX_PENDING_SLEEPS = 1024;

// The lockstep clock's book of "time sleep" requests: which service clients
// take part (a client joins with its first sleep), which of them are waiting
// in a sleep, and until when. The simulation may advance only while every
// client that takes part is waiting, and no further than the earliest end.
// Pure bookkeeping: the caller owns the clocks (simulated time for the ends,
// wall time for the idle bound) and the sockets.
class SleepSchedule {
 public:
  // One reply that is due: the client and its reply line.
  using Due = std::pair<long, std::string>;

  // Client asks to sleep until end_s of simulated time; reply goes out then.
  // False, and nothing kept, when the client holds MAX_PENDING_SLEEPS
  // already.
  bool add(long client, double end_s, std::string reply);
  // The client has gone (or is no longer waited for): its sleeps are
  // dropped. True when it was waiting in one.
  bool forget(long client);
  // Clients that take part but have waited in no sleep for idle_limit_s of
  // wall time since their last sleep ended: they no longer take part, and
  // are returned. A client that asks again takes part again.
  std::vector<long> drop_idle(double wall_s, double idle_limit_s);

  bool empty() const { return clients_.empty(); }
  // The clients that take part.
  std::vector<long> clients() const;
  bool takes_part(long client) const { return clients_.count(client) > 0; }
  // Every client that takes part is waiting in a sleep (false when none does).
  bool all_waiting() const;
  // The earliest end of any sleep; only meaningful when one is pending.
  double earliest_end_s() const;
  // Takes the replies of the sleeps that end at or before sim_s, earliest
  // first; the clients' idle time starts at wall_s.
  std::vector<Due> take_due(double sim_s, double wall_s);
  // Takes every pending reply (the run has ended), earliest first.
  std::vector<Due> take_all();
  // A sleep ends once simulated time is within this of its end: the step
  // clock's rounding must not cost a whole step.
  static constexpr double END_TOLERANCE_S = 1e-9;

 private:
  struct Client {
    std::multimap<double, std::string> sleeps;  // reply lines by end, simulated s
    double idle_since_wall_s = 0.0;
  };
  std::map<long, Client> clients_;
};

}  // namespace quadsim

#endif

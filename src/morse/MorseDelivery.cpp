#include <sstream>
#include <string>

#include "MorseParser.hpp"
#include "debug.hpp"
#include "morse_protocol.hpp"

namespace velta {

// What lets a control loop on the simulation clock see the same readings at
// any speed and any load: each reader notes how far its stream has
// delivered, and the loop waits, before a tick, until every stream has
// delivered its lines up to the tick's time. The simulator writes them
// before it answers the sleep that ends there; only the readers' own pace
// is waited for.

void MorseParser::wake_delivery_waiter() {
  // The waiter counts itself in before it looks, so a change made after its
  // look finds it counted and wakes it.
  if (delivery_waiters.load() == 0) return;
  const std::lock_guard<std::mutex> lock(delivery_mutex);
  delivery_changed.notify_all();
}

void MorseParser::note_stamp(LineCount& count, std::string_view line, bool pose) {
  const std::optional<double> stamp_s = message_stamp_s(line);
  if (!stamp_s) return;
  // Before the delivery is told: a tick that sees this line's time sees its pose.
  if (pose) M_ROBOT->take_pose_stamp(*stamp_s);
  const double interval_s = *stamp_s - count.previous_stamp_s;
  if (interval_s > DELIVERY_TOLERANCE_S && !(interval_s >= count.least_interval_s.load())) {
    count.least_interval_s.store(interval_s);
  }
  count.previous_stamp_s = *stamp_s;
  count.newest_stamp_s.store(*stamp_s);
  wake_delivery_waiter();
}

void MorseParser::note_opened(LineCount& count) {
  count.opened.store(true);
  wake_delivery_waiter();
}

void MorseParser::note_finished(LineCount& count) {
  count.finished.store(true);
  wake_delivery_waiter();
}

bool MorseParser::delivered_up_to(const LineCount& count, double t_s) {
  const double newest_s = count.newest_stamp_s.load();
  if (newest_s >= t_s - DELIVERY_TOLERANCE_S) return true;
  return newest_s + count.least_interval_s.load() > t_s + DELIVERY_TOLERANCE_S;
}

bool MorseParser::wait_readers_open(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock<std::mutex> lock(delivery_mutex);
  delivery_waiters.fetch_add(1);
  const auto all_open = [this] {
    for (const LineCount& count : line_counts) {
      if (!count.opened.load() && !count.finished.load()) return false;
    }
    return true;
  };
  const bool open = delivery_changed.wait_until(lock, deadline, all_open);
  delivery_waiters.fetch_sub(1);
  return open;
}

bool MorseParser::wait_delivered(double t_s, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool in_time = true;
  {
    std::unique_lock<std::mutex> lock(delivery_mutex);
    delivery_waiters.fetch_add(1);
    const auto behind = [this, t_s] {
      for (const LineCount& count : line_counts) {
        if (!count.finished.load() && !count.lagging && !delivered_up_to(count, t_s)) return true;
      }
      return false;
    };
    in_time = delivery_changed.wait_until(lock, deadline, [&] { return !behind() || !is_active(); });
    delivery_waiters.fetch_sub(1);
  }
  // Reported with no lock held: the readers go on meanwhile.
  for (LineCount& count : line_counts) {
    if (count.finished.load()) continue;
    const bool delivered = delivered_up_to(count, t_s);
    const std::string name = count.stream != nullptr ? count.stream->name : "?";
    if (count.lagging && delivered) {
      count.lagging = false;
      info(("<[PARSER]> Stream " + name + " has caught up with the simulation clock.").c_str());
    } else if (!count.lagging && !delivered && !in_time) {
      count.lagging = true;
      std::ostringstream message;
      message << "<[PARSER]> Stream " << name << " has not delivered its lines up to " << t_s << " s within "
              << bound.count() << " ms: ticking without them until it catches up!";
      err(message.str().c_str());
    }
  }
  return in_time;
}

}  // namespace velta

/*
 * Keeps, for each client that has asked to sleep, a map of reply lines ordered by end time. add
 * fills it, take_due empties it as simulated time passes, and forget and drop_idle remove whole
 * clients. An entry with no sleeps left still takes part, and so holds all_waiting at false.
 */
#include "SleepSchedule.hpp"

#include <algorithm>
#include <limits>

namespace quadsim {

bool SleepSchedule::add(long client, double end_s, std::string reply) {
  // Enrols a new client; a refusal cannot do so, as a fresh entry holds no sleeps.
  Client& c = clients_[client];
  if (c.sleeps.size() >= MAX_PENDING_SLEEPS) return false;
  c.sleeps.emplace(end_s, std::move(reply));
  return true;
}

bool SleepSchedule::forget(long client) {
  const auto found = clients_.find(client);
  if (found == clients_.end()) return false;
  const bool waiting = !found->second.sleeps.empty();
  clients_.erase(found);
  return waiting;
}

std::vector<long> SleepSchedule::drop_idle(double wall_s, double idle_limit_s) {
  std::vector<long> dropped;
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->second.sleeps.empty() && wall_s - it->second.idle_since_wall_s > idle_limit_s) {
      dropped.push_back(it->first);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

std::vector<long> SleepSchedule::clients() const {
  std::vector<long> ids;
  for (const auto& entry : clients_) ids.push_back(entry.first);
  return ids;
}

bool SleepSchedule::all_waiting() const {
  // all_of is true for an empty map, hence the separate test.
  return !clients_.empty() &&
         std::all_of(clients_.begin(), clients_.end(), [](const auto& c) { return !c.second.sleeps.empty(); });
}

double SleepSchedule::earliest_end_s() const {
  double earliest = std::numeric_limits<double>::infinity();
  for (const auto& [id, c] : clients_) {
    if (!c.sleeps.empty()) earliest = std::min(earliest, c.sleeps.begin()->first);
  }
  return earliest;
}

std::vector<SleepSchedule::Due> SleepSchedule::take_due(double sim_s, double wall_s) {
  // Merges the clients' replies by end time; equal ends keep the order of client ids.
  std::multimap<double, Due> due;
  for (auto& [id, c] : clients_) {
    bool took = false;
    while (!c.sleeps.empty() && c.sleeps.begin()->first <= sim_s + END_TOLERANCE_S) {
      due.emplace(c.sleeps.begin()->first, Due{id, std::move(c.sleeps.begin()->second)});
      c.sleeps.erase(c.sleeps.begin());
      took = true;
    }
    if (took) c.idle_since_wall_s = wall_s;
  }
  std::vector<Due> replies;
  for (auto& [end, reply] : due) replies.push_back(std::move(reply));
  return replies;
}

std::vector<SleepSchedule::Due> SleepSchedule::take_all() {
  // An infinite time lies past any finite end.
  return take_due(std::numeric_limits<double>::infinity(), 0.0);
}

}  // namespace quadsim

/*
 * Gives a reading to its sensor, then either updates the map at once with the robot's current pose
 * or queues a copy for a later, ordered update.
 */
#include "ReadingFeed.hpp"

namespace velta {

bool ReadingFeed::deliver(int id, Measurement* meas) {
  if (!robot.write_meas_to_sensor(id, meas)) return false;
  if (map_updates_deferred) {
    const std::lock_guard<std::mutex> lock(map_updates_mutex);
    // A full queue falls through to the immediate update below.
    if (map_updates.size() < MAX_DEFERRED_MAP_UPDATES) {
      map_updates.push_back({id, *meas});
      return true;
    }
  }
  // The map update runs with no robot lock held.
  if (slam != nullptr) slam->update_map(meas, id, robot.get_pose());
  return true;
}

std::vector<ReadingFeed::MapUpdate> ReadingFeed::take_map_updates() {
  std::vector<MapUpdate> taken;
  const std::lock_guard<std::mutex> lock(map_updates_mutex);
  taken.swap(map_updates);
  return taken;
}

}  // namespace velta

#ifndef VELTA_READING_FEED_HPP
#define VELTA_READING_FEED_HPP

#include <cstddef>
#include <mutex>
#include <vector>

#include "Robot.hpp"
#include "Slam.hpp"
#include "velta.hpp"

namespace velta {

// The simulator link's hand-on of a range-finder reading: to the robot model
// first (Robot::write_meas_to_sensor) and, once the model has stored it, to
// the mapping with a copy of the robot's pose taken then. Neither knows of
// the other: the model keeps readings, the mapping maps them.
//
// Threads: deliver runs on the range-finder stream threads, several at once;
// the map update runs with no robot lock held. With map updates deferred,
// stored readings wait for take_map_updates instead (while fewer than
// MAX_DEFERRED_MAP_UPDATES wait; beyond, each goes to the map at once).
class ReadingFeed {
 public:
  struct MapUpdate {
    int id;
    Measurement meas;
  };
  static constexpr std::size_t MAX_DEFERRED_MAP_UPDATES = 4096;

  // model must outlive the feed; mapping may be null (nothing is mapped).
  explicit ReadingFeed(Robot& model, Slam* mapping = nullptr) : robot(model), slam(mapping) {}
  ReadingFeed(const ReadingFeed&) = delete;
  ReadingFeed& operator=(const ReadingFeed&) = delete;

  // The mapping readings go to; set it before any stream thread starts.
  void map_into(Slam* mapping) { slam = mapping; }
  // Readings go to the map only when the owner hands them on
  // (take_map_updates), in an order of its choosing rather than the order
  // the readers happened to run in. Set it before any stream thread starts.
  void defer_map_updates() { map_updates_deferred = true; }

  // Stores the reading of sensor id in the model and then hands it to the
  // mapping. False when the model refused it (with its message): the
  // mapping is told nothing then.
  bool deliver(int id, Measurement* meas);
  // Readings queued for the map since the last call, in arrival order.
  std::vector<MapUpdate> take_map_updates();

 private:
  Robot& robot;
  Slam* slam;                        // not owned; set during set-up only
  bool map_updates_deferred = false;  // set during set-up only
  std::mutex map_updates_mutex;       // guards map_updates
  std::vector<MapUpdate> map_updates;
};

}  // namespace velta

#endif

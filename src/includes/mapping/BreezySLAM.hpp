#ifndef VELTA_BREEZYSLAM_HPP
#define VELTA_BREEZYSLAM_HPP

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "BreezySLAM/cpp/Position.hpp"
#include "BreezySLAM/cpp/Velocities.hpp"
#include "Slam.hpp"
#include "robot_config.hpp"
#include "velta.hpp"

class Laser;
class SinglePositionSLAM;

namespace velta {

// Angle conversions of the mapping side.
double deg2rad(double d);
double rad2deg(double r);

// The conversions of one reading, free of the adapter's state.
//
// The range the engine is sent for a reading of range_m metres: millimetres,
// truncated toward zero; SCAN_NO_DETECTION_MM when that equals the sensor's
// no-detection distance (within 1 mm). None when the reading is no number
// an int can hold.
std::optional<int> scan_range_mm(double range_m, double distance_no_detection_mm);
// The robot's position in the engine's frame: millimetres from the map's corner
// (the world origin lies half_size_m from either edge), y mirrored, degrees.
Position map_position(const Pose& pose, uint32_t half_size_m);
// The odometry from previous to location (both in the map's frame, metres):
// the distance in mm, the direction of the displacement in degrees, dt 1 s.
Velocities odometry(const Pose& location, const Pose& previous);
// The index of the map cell that holds the world position (x, y), metres:
// column = size_px / 2 + x * px_per_m, row = size_px / 2 - y * px_per_m, each
// rounded half away from zero. None outside the map.
std::optional<int32_t> trail_cell(double x, double y, uint32_t size_px, double px_per_m);

// The robot's mapping interface on top of our occupancy-grid SLAM engine.
// Every range-finder reading, with the robot's pose at that moment, becomes one
// scan update of the engine; the adapter keeps the trail of map cells the
// robot has been in and writes the map, trail drawn in, as a "P2" greymap.
//
// Map geometry: MAP_SIZE_M metres square, MAP_SIZE_PX cells a side, the
// robot's world origin at the centre; cell index = row * MAP_SIZE_PX + column.
//
// Threads: update_map runs on the range-finder stream threads; get_map,
// write_positions_to_map and write_map_to_file on the main thread.
// map_update_mutex is taken with no other lock held.
class BreezySLAM : public Slam {
 public:
  // robot_config: the robot configuration whose range finders are mapped
  // (its count and its sensors' mountings and fields of view).
  // 1 <= map_size_px <= 46340 (so that every cell index fits 32 bits),
  // map_size_m >= 1 (it is truncated to whole metres).
  BreezySLAM(const RobotConfig& robot_config, int map_size_px, double map_size_m);
  ~BreezySLAM();
  BreezySLAM(const BreezySLAM&) = delete;
  BreezySLAM& operator=(const BreezySLAM&) = delete;

  // One range-finder description per sensor 1 .. the configuration's sensor
  // count, a cone as wide as the sensor's field of view where it has one (a
  // sensor the configuration does not describe is reported); the trail
  // restarts at the map's row MAP_SIZE_PX / 2, column 0.
  void init() override;
  unsigned char* get_map() override;
  // Writes the map file through a temporary file beside it; a file that
  // cannot be written is reported with a tagged error naming it, and false.
  bool write_map_to_file(const char* name) override;
  // Moves the location and the trail to pose and, when sensor id has a
  // description, integrates the reading into the engine. Readings of a
  // sensor without one are reported once per id and never reach the engine.
  void update_map(const Measurement* meas, int id, const Pose& pose) override;

  // The robot's current cell index (the last trail entry).
  int get_location();
  // Draws the trail into byte_map (black cells).
  void write_positions_to_map();
  // The map with the trail drawn in, as the map file holds it: get_map, then
  // write_positions_to_map (main thread only).
  const unsigned char* map_with_trail();
  // byte_map as the last get_map, write_positions_to_map or
  // write_map_to_file left it (main thread only).
  const unsigned char* last_map() const { return byte_map; }
  // A copy of the trail, oldest cell first.
  std::vector<int32_t> get_trail();

  const uint32_t MAP_SIZE_PX;
  const uint32_t MAP_SIZE_M;

 private:
  const RobotConfig sensor_config;  // what init describes
  SinglePositionSLAM* slam;  // owned; guarded by map_update_mutex
  const double MAP_HOLE_WIDTH_MM = 600.0;
  unsigned char* byte_map;  // owned; main thread only
  Pose* previous_pose;      // owned; guarded by map_update_mutex
  std::mutex map_update_mutex;
  std::map<int, Laser*> lasers_map;  // owned; written by init only
  // The trail, never empty: from construction it holds the cell of row
  // MAP_SIZE_PX / 2, column 0. Guarded by map_update_mutex.
  std::vector<int32_t> positions;
  std::set<int> unknown_ids_reported;  // guarded by map_update_mutex
};

}  // namespace velta

#endif

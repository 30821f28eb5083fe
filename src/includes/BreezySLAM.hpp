#ifndef VELTA_BREEZYSLAM_HPP
#define VELTA_BREEZYSLAM_HPP

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "Slam.hpp"
#include "velta.hpp"

class Robot;
class Laser;
class SinglePositionSLAM;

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
  BreezySLAM(Robot* robot, int map_size_px, double map_size_m);
  ~BreezySLAM();
  BreezySLAM(const BreezySLAM&) = delete;
  BreezySLAM& operator=(const BreezySLAM&) = delete;

  void init() override;
  unsigned char* get_map() override;
  void write_map_to_file(const char* name) override;
  void update_map(const Measurement* meas, int id, const Pose& pose) override;

  // The robot's current cell index (the last trail entry).
  int get_location();
  // Draws the trail into byte_map (black cells).
  void write_positions_to_map();

  const uint32_t MAP_SIZE_PX;
  const uint32_t MAP_SIZE_M;

 private:
  Robot* robot;
  SinglePositionSLAM* slam;  // owned; guarded by map_update_mutex
  const double MAP_HOLE_WIDTH_MM = 600.0;
  unsigned char* byte_map;  // owned; main thread only
  Pose* previous_pose;      // owned; guarded by map_update_mutex
  std::mutex map_update_mutex;
  std::map<int, Laser*> lasers_map;  // owned; written by init only
  std::vector<int32_t> positions;    // the trail; guarded by map_update_mutex
};

#endif

#ifndef BREEZYSLAM_RMHC_SLAM_HPP
#define BREEZYSLAM_RMHC_SLAM_HPP

#include "SinglePositionSLAM.hpp"

// The engine velta uses. hole_width_mm is how deep an obstacle is taken to
// be behind the point a beam ends on.
class RMHC_SLAM : public SinglePositionSLAM {
 public:
  RMHC_SLAM(int map_size_px, double map_size_m, unsigned hole_width_mm, double random_seed);

 protected:
  void update_position(const int* scan_mm, const Laser& laser, const Velocities& velocities,
                       const Position& position) override;
};

#endif

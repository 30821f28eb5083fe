#ifndef BREEZYSLAM_RMHC_SLAM_HPP
#define BREEZYSLAM_RMHC_SLAM_HPP

#include "SinglePositionSLAM.hpp"

// The engine velta uses. hole_width_mm is the width of the band, centred on
// the point a beam ends on, over which an obstacle is drawn. The position
// estimate is the position given with each scan: with a single-beam scan
// there is nothing to match against the map, so no search is made and
// random_seed, kept for the constructor's signature, seeds nothing.
class RMHC_SLAM : public SinglePositionSLAM {
 public:
  RMHC_SLAM(int map_size_px, double map_size_m, unsigned hole_width_mm, double random_seed);

 protected:
  void update_position(const int* scan_mm, const Laser& laser, const Velocities& velocities,
                       const Position& position) override;
};

#endif

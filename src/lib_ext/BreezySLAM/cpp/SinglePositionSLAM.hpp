#ifndef BREEZYSLAM_SINGLE_POSITION_SLAM_HPP
#define BREEZYSLAM_SINGLE_POSITION_SLAM_HPP

#include "CoreSLAM.hpp"
#include "Position.hpp"

// An engine that keeps one position estimate of the sensor's carrier.
class SinglePositionSLAM : public CoreSLAM {
 public:
  // The current position estimate (map frame); the zero position before the
  // first update.
  Position getpos() const { return position; }

 protected:
  SinglePositionSLAM(int map_size_px, double map_size_m, double obstacle_band_mm);

  Position position;
};

#endif

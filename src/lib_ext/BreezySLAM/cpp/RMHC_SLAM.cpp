/*
 * Takes the position given with each scan as the new estimate, ignoring the other arguments.
 */
#include "RMHC_SLAM.hpp"

RMHC_SLAM::RMHC_SLAM(int map_size_px, double map_size_m, unsigned hole_width_mm, double)
    : SinglePositionSLAM(map_size_px, map_size_m, hole_width_mm) {}

void RMHC_SLAM::update_position(const int*, const Laser&, const Velocities&,
                                const Position& given) {
  position = given;
}

/*
 * Passes the map dimensions and obstacle band width unchanged to CoreSLAM.
 */
#include "SinglePositionSLAM.hpp"

SinglePositionSLAM::SinglePositionSLAM(int map_size_px, double map_size_m, double obstacle_band_mm)
    : CoreSLAM(map_size_px, map_size_m, obstacle_band_mm) {}

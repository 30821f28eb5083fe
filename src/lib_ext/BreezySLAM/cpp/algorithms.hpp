#ifndef BREEZYSLAM_ALGORITHMS_HPP
#define BREEZYSLAM_ALGORITHMS_HPP

// The engines: CoreSLAM (map core), SinglePositionSLAM (one position
// estimate) and RMHC_SLAM, the one velta builds.
#include "CoreSLAM.hpp"
#include "RMHC_SLAM.hpp"
#include "SinglePositionSLAM.hpp"

#endif

#ifndef VELTA_AVOIDANCE_BANDS_HPP
#define VELTA_AVOIDANCE_BANDS_HPP

namespace velta {

// The bands of the collision-avoidance law, defined once: the controller
// judges each sector by its free distance, a range reading less the hull,
// and the live view colours every beam by the same rule, so what the view
// shows red is what the law treats as critical.
namespace avoidance_bands {

// Metres from the vehicle's centre to its hull; subtracted from every range
// reading to give the free distance.
constexpr double HULL_M = 0.4;
// Upper bound (exclusive) of the critical band, metres of free distance;
// also the distance the PID holds.
constexpr double CRITICAL_DIST_M = 0.7;
// Upper bound (exclusive) of the near band, metres of free distance.
constexpr double NEAR_DIST_M = 1.3;

}  // namespace avoidance_bands

}  // namespace velta

#endif

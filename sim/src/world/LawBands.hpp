#ifndef QUADSIM_LAW_BANDS_HPP
#define QUADSIM_LAW_BANDS_HPP

// The bands of velta's collision-avoidance law, by free distance (a range
// reading less velta's hull), defined once for the simulator: the run's
// score counts time spent in the critical band and the live view colours
// every beam by band. quadsim does not link velta's control code, so these
// are its own; a test ties them to the controller's.
namespace quadsim::law_bands {

// Metres from the vehicle's centre to the hull velta assumes; velta takes
// it off every range reading to get the free distance.
constexpr double HULL_M = 0.4;
// Upper bound (exclusive) of the critical band, metres of free distance:
// the distance velta's PID holds the vehicle off.
constexpr double CRITICAL_DIST_M = 0.7;
// Upper bound (exclusive) of the near band, metres of free distance: below
// it velta slows down.
constexpr double NEAR_DIST_M = 1.3;

}  // namespace quadsim::law_bands

#endif

#ifndef BREEZYSLAM_VELOCITIES_HPP
#define BREEZYSLAM_VELOCITIES_HPP

// Odometry since the previous scan: distance travelled, an angle in degrees
// and the interval's length. The engine places every scan at the position its
// caller gives, so it integrates no odometry.
struct Velocities {
  Velocities() = default;
  Velocities(double dxy_mm, double dtheta_degrees, double dt_seconds)
      : dxy_mm(dxy_mm), dtheta_degrees(dtheta_degrees), dt_seconds(dt_seconds) {}

  double dxy_mm = 0.0;
  double dtheta_degrees = 0.0;
  double dt_seconds = 0.0;
};

#endif

#ifndef BREEZYSLAM_VELOCITIES_HPP
#define BREEZYSLAM_VELOCITIES_HPP

// Odometry since the previous scan: distance travelled, an angle in degrees
// and the interval's length. The engine places every scan at the position its
// caller gives, so it integrates no odometry.
struct Velocities {
  Velocities() = default;
  Velocities(double dxy, double dtheta, double dt) : dxy_mm(dxy), dtheta_degrees(dtheta), dt_seconds(dt) {}

  double dxy_mm = 0.0;
  double dtheta_degrees = 0.0;
  double dt_seconds = 0.0;
};

#endif

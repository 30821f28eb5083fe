#ifndef QUADSIM_KINEMATICS_HPP
#define QUADSIM_KINEMATICS_HPP

// Pure helpers of the vehicle model: a rate-limited first-order lag and the
// change of frame between the world and the vehicle's body.

namespace quadsim {

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// One step of dt_s of a first-order lag with time constant tau_s from current
// towards target, its change limited to max_rate * dt_s. The lag is stepped
// exactly (factor 1 - exp(-dt/tau)), so the response does not depend on dt.
double lag_step(double current, double target, double tau_s, double max_rate, double dt_s);

// The same for a plane vector, the limit applying to the length of the change.
struct LagStep2 {
  double x;
  double y;
};
LagStep2 lag_step(double current_x, double current_y, double target_x, double target_y,
                  double tau_s, double max_rate, double dt_s);

// A world-frame vector in the body frame of a vehicle with the attitude yaw,
// pitch, roll (rotations about z, then y, then x; x forward, y left, z up).
Vec3 world_to_body(Vec3 world, double yaw_rad, double pitch_rad, double roll_rad);

}  // namespace quadsim

#endif

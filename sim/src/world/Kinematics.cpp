/*
 * Moves a value or a plane vector one time step towards its target and turns world vectors into
 * the vehicle's frame. The functions keep no state, so a caller feeds each result back in as the
 * next step's current value.
 */
#include "Kinematics.hpp"

#include <algorithm>
#include <cmath>

namespace quadsim {

double lag_step(double current, double target, double tau_s, double max_rate, double dt_s) {
  // With current 0, target 1, tau_s and dt_s both 0.3 and max_rate 1, the lag asks for 0.632 but
  // the limit is 0.3, so the result is 0.3.
  const double wanted = (target - current) * (1.0 - std::exp(-dt_s / tau_s));
  const double limit = max_rate * dt_s;
  return current + std::clamp(wanted, -limit, limit);
}

LagStep2 lag_step(double current_x, double current_y, double target_x, double target_y,
                  double tau_s, double max_rate, double dt_s) {
  const double factor = 1.0 - std::exp(-dt_s / tau_s);
  double dx = (target_x - current_x) * factor;
  double dy = (target_y - current_y) * factor;
  const double length = std::hypot(dx, dy);
  const double limit = max_rate * dt_s;
  // One ratio shortens both components, which keeps the direction of the change. With a limit of 0
  // or more, a zero length never gets to the division.
  if (length > limit) {
    dx *= limit / length;
    dy *= limit / length;
  }
  return {current_x + dx, current_y + dy};
}

Vec3 world_to_body(Vec3 w, double yaw_rad, double pitch_rad, double roll_rad) {
  // Undo the yaw, then the pitch, then the roll: the transpose of Rz*Ry*Rx.
  const double cy = std::cos(yaw_rad), sy = std::sin(yaw_rad);
  // At a yaw of 90 degrees the world vector (0, 1, 0) becomes (1, 0, 0), straight ahead.
  const Vec3 a{cy * w.x + sy * w.y, -sy * w.x + cy * w.y, w.z};
  const double cp = std::cos(pitch_rad), sp = std::sin(pitch_rad);
  const Vec3 b{cp * a.x - sp * a.z, a.y, sp * a.x + cp * a.z};
  const double cr = std::cos(roll_rad), sr = std::sin(roll_rad);
  return {b.x, cr * b.y + sr * b.z, -sr * b.y + cr * b.z};
}

}  // namespace quadsim

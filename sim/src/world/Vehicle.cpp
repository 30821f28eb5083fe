/*
 * Flies a simulated vehicle through the world, one time step at a time. set_velocity and
 * set_constraints only store limited targets; step turns them into lagged velocities and a new
 * yaw, makes the horizontal move, then the vertical one, and last derives acceleration and tilt.
 * The order matters: a contact rewrites the horizontal velocity, and the acceleration has to
 * include that sudden stop. For the move, free_fraction finds how far the hull can go and
 * move_horizontally slides it on from there.
 */
#include "Vehicle.hpp"

#include <algorithm>
#include <cmath>

#include "contract.hpp"

namespace quadsim {

namespace {
// Halvings of the blocked step when the hull is stopped at a surface: the
// stop lies within 2^-30 of the step's length short of the contact.
constexpr int CONTACT_SEARCH_ITERATIONS = 30;
// A step slides along at most this many surfaces (a wall, then the next one
// in a corner), then stops where it is.
constexpr int MAX_SLIDE_PASSES = 3;

double clip(double value, double limit) { return std::clamp(value, -limit, limit); }

// The tilt that yields a horizontal acceleration; +0 rather than -0 at rest,
// so the streams show 0.0.
double tilt_for(double acceleration_mps2) {
  return clip(std::atan2(acceleration_mps2, velta::GRAVITY_MPS2), MAX_TILT_RAD) + 0.0;
}
}  // namespace

Vehicle::Vehicle(const World& world, VehicleState start, double hull_radius_m, const VehicleDynamics& dynamics)
    : world_(world),
      hull_radius_m_(hull_radius_m),
      dynamics_(dynamics),
      state_(start),
      held_height_m_(start.position.z) {
  VELTA_EXPECTS(hull_radius_m > 0.0);
  // The search in free_fraction takes the start of a move as clear without testing it; this makes
  // that true for the first step.
  VELTA_EXPECTS(world.distance({start.position.x, start.position.y}) > hull_radius_m);
  VELTA_EXPECTS(!check_time_constant_s(dynamics.time_constant_s));
  VELTA_EXPECTS(!check_max_accel_mps2(dynamics.max_accel_mps2));
}

void Vehicle::set_velocity(const FlightCommand& command) {
  const double speed = std::hypot(command.vx_mps, command.vy_mps);
  // Scaling both components alike keeps the direction: (3, 4) m/s has speed 5, so the factor is
  // 0.4 and (1.2, 1.6) is stored.
  const double scale = speed > MAX_HORIZONTAL_SPEED_MPS ? MAX_HORIZONTAL_SPEED_MPS / speed : 1.0;
  command_.vx_mps = command.vx_mps * scale;
  command_.vy_mps = command.vy_mps * scale;
  command_.vz_mps = clip(command.vz_mps, MAX_VERTICAL_SPEED_MPS);
  command_.yaw_rate_radps = clip(command.yaw_rate_radps, MAX_YAW_RATE_RADPS);
  // A zero rate leaves an existing yaw hold in force. Once dropped, the hold returns only with the
  // next set_constraints.
  if (command_.yaw_rate_radps != 0.0) yaw_hold_ = false;
}

void Vehicle::set_constraints(double yaw_rad, double height_m) {
  held_height_m_ = std::max(height_m, 0.0);
  held_yaw_rad_ = wrap_angle(yaw_rad);
  yaw_hold_ = true;
  command_.vz_mps = 0.0;
  command_.yaw_rate_radps = 0.0;
}

double Vehicle::clearance_m() const {
  return world_.distance({state_.position.x, state_.position.y}) - hull_radius_m_;
}

void Vehicle::step(double dt_s) {
  VELTA_EXPECTS(dt_s > 0.0);
  const VehicleState before = state_;

  // Turned anew in each step, so a constant body-frame set-point follows the vehicle round as it
  // yaws.
  const Vec2 wanted = rotate({command_.vx_mps, command_.vy_mps}, state_.yaw);
  const LagStep2 horizontal = lag_step(state_.velocity.x, state_.velocity.y, wanted.x, wanted.y,
                                       dynamics_.time_constant_s, dynamics_.max_accel_mps2, dt_s);
  state_.velocity.x = horizontal.x;
  state_.velocity.y = horizontal.y;

  // During a commanded climb or descent the held height follows the vehicle. When the command
  // returns to 0, the hold is then at the height where the last commanded step began, not at an
  // older one.
  if (command_.vz_mps != 0.0) held_height_m_ = state_.position.z;
  const double wanted_vz =
      command_.vz_mps != 0.0
          ? command_.vz_mps
          : clip(HEIGHT_HOLD_GAIN_PER_S * (held_height_m_ - state_.position.z), MAX_VERTICAL_SPEED_MPS);
  state_.velocity.z =
      lag_step(state_.velocity.z, wanted_vz, VERTICAL_AND_YAW_TIME_CONSTANT_S, MAX_VERTICAL_ACCEL_MPS2, dt_s);

  double wanted_yaw_rate = command_.yaw_rate_radps;
  if (yaw_hold_ && wanted_yaw_rate == 0.0) {
    // Wrapping the error makes the vehicle turn the short way: held 3.0 and yaw -3.0 differ by
    // 6.0, which wraps to about -0.283 and asks for -0.425 rad/s.
    wanted_yaw_rate =
        clip(YAW_HOLD_GAIN_PER_S * wrap_angle(held_yaw_rad_ - state_.yaw), MAX_YAW_RATE_RADPS);
  }
  state_.angular_rate.z = lag_step(state_.angular_rate.z, wanted_yaw_rate,
                                   VERTICAL_AND_YAW_TIME_CONSTANT_S, MAX_YAW_ACCEL_RADPS2, dt_s);
  state_.yaw = wrap_angle(state_.yaw + state_.angular_rate.z * dt_s);

  move_horizontally(dt_s);
  state_.position.z += state_.velocity.z * dt_s;
  if (state_.position.z < 0.0) {
    state_.position.z = 0.0;
    // Dropping the downward speed keeps it from building up while the vehicle stands on the
    // ground.
    state_.velocity.z = std::max(state_.velocity.z, 0.0);
  }

  state_.acceleration = {(state_.velocity.x - before.velocity.x) / dt_s,
                         (state_.velocity.y - before.velocity.y) / dt_s,
                         (state_.velocity.z - before.velocity.z) / dt_s};
  const Vec2 forward_left = rotate({state_.acceleration.x, state_.acceleration.y}, -state_.yaw);
  state_.pitch = tilt_for(forward_left.x);
  // Negated because the second component points left, while roll is positive to the right.
  state_.roll = tilt_for(-forward_left.y);
  state_.angular_rate.x = (state_.roll - before.roll) / dt_s;
  state_.angular_rate.y = (state_.pitch - before.pitch) / dt_s;
}

double Vehicle::free_fraction(Vec2 from, Vec2 move, std::optional<Vec2>* normal) const {
  const auto free_at = [&](double fraction) {
    return world_.distance(from + fraction * move) >= hull_radius_m_;
  };
  *normal = std::nullopt;
  if (free_at(1.0)) return 1.0;
  double free = 0.0;
  double blocked = 1.0;
  for (int i = 0; i < CONTACT_SEARCH_ITERATIONS; ++i) {
    // free stays a clear fraction and blocked a blocked one while the gap halves. For a contact at
    // 0.6 the middles 0.5, 0.75 and 0.625 leave free at 0.5 and blocked at 0.625. Returning free
    // therefore stops the hull on the clear side.
    const double middle = 0.5 * (free + blocked);
    (free_at(middle) ? free : blocked) = middle;
  }
  // The obstacle's normal where the hull meets it: the direction from the
  // blocked position's nearest surface point, which lies just beyond the stop.
  *normal = world_.away_normal(from + blocked * move);
  return free;
}

void Vehicle::move_horizontally(double dt_s) {
  const Vec2 from{state_.position.x, state_.position.y};
  Vec2 position = from;
  Vec2 move = dt_s * Vec2{state_.velocity.x, state_.velocity.y};
  bool touched = false;
  for (int pass = 0; pass < MAX_SLIDE_PASSES; ++pass) {
    std::optional<Vec2> normal;
    const double fraction = free_fraction(position, move, &normal);
    position = position + fraction * move;
    if (fraction >= 1.0) break;
    touched = true;
    if (!normal) break;
    move = (1.0 - fraction) * move;
    const double inward = dot(move, *normal);
    // Removes only the part that points into the obstacle: a remaining move of (0.03, 0.02) at a
    // wall with normal (-1, 0) has inward -0.03 and becomes (0, 0.02). A move that already leads
    // away stays whole.
    if (inward < 0.0) move = move - inward * *normal;
  }
  // Stored before clearance_m is called below, as that measures from the state's position.
  state_.position.x = position.x;
  state_.position.y = position.y;
  if (!touched) {
    if (clearance_m() > CONTACT_RELEASE_M) in_contact_ = false;
    return;
  }
  // Taken over the whole step, slides included, so the next step's lag starts from the speed the
  // obstacle allowed.
  state_.velocity.x = (position.x - from.x) / dt_s;
  state_.velocity.y = (position.y - from.y) / dt_s;
  // A touch counts only if the previous contact has been released, so pressing against a wall for
  // many steps adds one.
  if (!in_contact_) ++collisions_;
  in_contact_ = true;
}

}  // namespace quadsim

#ifndef QUADSIM_VEHICLE_HPP
#define QUADSIM_VEHICLE_HPP

#include <optional>

#include "Geometry.hpp"
#include "Kinematics.hpp"
#include "VehicleDynamics.hpp"
#include "World.hpp"
#include "velta.hpp"

namespace quadsim {

// The kinematic model's constants. The vehicle follows its velocity
// set-point through a first-order lag whose change is limited to the
// acceleration limits; set-points beyond the speed limits are clipped. The
// horizontal lag is the vehicle's VehicleDynamics; height and yaw keep
// this one.
constexpr double VERTICAL_AND_YAW_TIME_CONSTANT_S = 0.3;
constexpr double MAX_VERTICAL_ACCEL_MPS2 = 1.0;
constexpr double MAX_YAW_ACCEL_RADPS2 = 3.0;
constexpr double MAX_HORIZONTAL_SPEED_MPS = 2.0;
constexpr double MAX_VERTICAL_SPEED_MPS = 1.0;
constexpr double MAX_YAW_RATE_RADPS = 1.5;
// Height and yaw holds are proportional: wanted rate = gain * error.
constexpr double HEIGHT_HOLD_GAIN_PER_S = 1.5;
constexpr double YAW_HOLD_GAIN_PER_S = 1.5;
// Pitch and roll are the tilts that produce the horizontal acceleration
// (pitch forward-down, roll right-down positive), limited to this.
constexpr double MAX_TILT_RAD = 0.35;
constexpr double DEFAULT_HULL_RADIUS_M = 0.4;
// A contact ends once the hull is this far clear again, so a hull that
// scrapes along a wall counts as one collision.
constexpr double CONTACT_RELEASE_M = 0.01;

// Where the vehicle is and how it moves. Angles in (-pi, pi].
struct VehicleState {
  Vec3 position;            // m, world frame, z is the height above ground
  double yaw = 0.0;         // rad
  double pitch = 0.0;       // rad
  double roll = 0.0;        // rad
  Vec3 velocity;            // m/s, world frame
  Vec3 acceleration;        // m/s^2, world frame, of the last step
  Vec3 angular_rate;        // rad/s about x (roll), y (pitch), z (yaw)
};

// What the flight controller was last told.
struct FlightCommand {
  double vx_mps = 0.0;       // body frame, forward
  double vy_mps = 0.0;       // body frame, left
  double vz_mps = 0.0;       // up; 0 holds the height
  double yaw_rate_radps = 0.0;  // 0 holds the yaw when set_cons gave one
};

// A kinematic quadrotor with a circular hull among the world's obstacles.
// It never enters an obstacle: a step that would bring the hull into one
// stops it at the surface, and the rest of the step's move, less its part
// towards the obstacle, slides it along. After a step with a contact the
// horizontal velocity is the step's true displacement over its length, so
// what the vehicle reports is how it really moved. Time is whatever the
// caller steps it by.
class Vehicle {
 public:
  // Preconditions: the hull at start does not touch an obstacle of world;
  // hull_radius_m > 0; dynamics passes the checks of VehicleDynamics.hpp.
  // The world must outlive the vehicle.
  Vehicle(const World& world, VehicleState start, double hull_radius_m,
          const VehicleDynamics& dynamics = VehicleDynamics{});

  // A body-frame velocity set-point; values beyond the speed limits are clipped.
  void set_velocity(const FlightCommand& command);
  // Hold this height (clipped at the ground) and yaw; cancels vertical and
  // yaw-rate set-points, keeps the horizontal one.
  void set_constraints(double yaw_rad, double height_m);

  // Advances the model by dt_s > 0.
  void step(double dt_s);

  const VehicleState& state() const { return state_; }
  const FlightCommand& command() const { return command_; }
  // Hull to nearest obstacle, m; infinity without obstacles.
  double clearance_m() const;
  // Number of new contacts of the hull with an obstacle so far.
  int collisions() const { return collisions_; }
  bool in_contact() const { return in_contact_; }

 private:
  // The horizontal move of one step, stopped and slid at contacts.
  void move_horizontally(double dt_s);
  // How far along move from `from` the hull stays clear (0 .. 1), and the
  // obstacle's outward normal where it is stopped (none when the move is
  // free or no normal is known).
  double free_fraction(Vec2 from, Vec2 move, std::optional<Vec2>* normal) const;

  const World& world_;
  const double hull_radius_m_;
  const VehicleDynamics dynamics_;
  VehicleState state_;
  FlightCommand command_;
  double held_height_m_;
  bool yaw_hold_ = false;
  double held_yaw_rad_ = 0.0;
  int collisions_ = 0;
  bool in_contact_ = false;
};

}  // namespace quadsim

#endif

// The vehicle model: step response, limits, holds, and what happens when
// the hull meets an obstacle.

#include <gtest/gtest.h>

#include <cmath>

#include "StreamMessage.hpp"
#include "Vehicle.hpp"
#include "World.hpp"

namespace {
constexpr double PHYSICS_HZ = 200.0;
constexpr double DT_S = 1.0 / PHYSICS_HZ;
constexpr double EXACT = 1e-9;

VehicleState start_at(double x, double y, double yaw = 0.0) {
  VehicleState state;
  state.position = {x, y, 1.0};
  state.yaw = yaw;
  return state;
}

void fly(Vehicle& vehicle, double seconds, double dt_s = DT_S) {
  const long steps = std::lround(seconds / dt_s);
  for (long i = 0; i < steps; ++i) vehicle.step(dt_s);
}

TEST(Vehicle, FollowsASetPointAsAFirstOrderLag) {
  const World world;
  Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  vehicle.set_velocity({0.2, 0, 0, 0});
  fly(vehicle, VELOCITY_TIME_CONSTANT_S);
  // One time constant: 1 - 1/e of the step. The lag is stepped exactly and
  // the initial acceleration 0.2 / 0.3 stays below the limit.
  EXPECT_NEAR(vehicle.state().velocity.x, 0.2 * (1.0 - std::exp(-1.0)), EXACT);
  fly(vehicle, 10 * VELOCITY_TIME_CONSTANT_S);
  EXPECT_NEAR(vehicle.state().velocity.x, 0.2, 0.2 * std::exp(-10.0));
  EXPECT_NEAR(vehicle.state().position.z, 1.0, EXACT);  // height held
  EXPECT_NEAR(vehicle.state().velocity.y, 0.0, EXACT);
}

TEST(Vehicle, ResponseDoesNotDependOnTheStepLength) {
  const World world;
  Vehicle fine(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  Vehicle coarse(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  fine.set_velocity({0.3, 0, 0, 0});
  coarse.set_velocity({0.3, 0, 0, 0});
  fly(fine, 0.6, 1.0 / 400.0);
  fly(coarse, 0.6, 1.0 / 50.0);
  EXPECT_NEAR(fine.state().velocity.x, coarse.state().velocity.x, EXACT);
}

TEST(Vehicle, AccelerationAndSpeedAreLimited) {
  const World world;
  Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  vehicle.set_velocity({5.0, 0, 0, 0});
  fly(vehicle, 0.1);
  // The lag asks for (2 - v) / 0.3 > 2 m/s^2 throughout: the limit rules.
  EXPECT_NEAR(vehicle.state().velocity.x, MAX_HORIZONTAL_ACCEL_MPS2 * 0.1, EXACT);
  EXPECT_GT(vehicle.state().pitch, 0.0);  // nose down while speeding up
  EXPECT_LE(vehicle.state().pitch, MAX_TILT_RAD);
  fly(vehicle, 10.0);
  EXPECT_NEAR(vehicle.state().velocity.x, MAX_HORIZONTAL_SPEED_MPS, 1e-6);

  // A 3-4-5 set-point keeps its direction and is cut to the limit.
  vehicle.set_velocity({3.0, 4.0, 0, 0});
  fly(vehicle, 10.0);
  EXPECT_NEAR(vehicle.state().velocity.x, 0.6 * MAX_HORIZONTAL_SPEED_MPS, 1e-6);
  EXPECT_NEAR(vehicle.state().velocity.y, 0.8 * MAX_HORIZONTAL_SPEED_MPS, 1e-6);

  vehicle.set_velocity({0, 0, 0, 9.0});
  fly(vehicle, 5.0);
  EXPECT_NEAR(vehicle.state().angular_rate.z, MAX_YAW_RATE_RADPS, 1e-6);
  EXPECT_LE(vehicle.state().yaw, M_PI);
  EXPECT_GT(vehicle.state().yaw, -M_PI);
}

TEST(Vehicle, SetPointIsInTheBodyFrame) {
  const World world;
  Vehicle vehicle(world, start_at(0, 0, M_PI / 2), DEFAULT_HULL_RADIUS_M);
  vehicle.set_velocity({0.5, 0, 0, 0});  // forward, which is +y in the world
  fly(vehicle, 5.0);
  EXPECT_NEAR(vehicle.state().velocity.x, 0.0, 1e-6);
  EXPECT_NEAR(vehicle.state().velocity.y, 0.5, 1e-3);
  const StreamMessage velocity = velocity_message(5.0, vehicle.state());
  EXPECT_NEAR(velocity.fields[0].values[0], 0.5, 1e-3);  // linear_velocity, body frame
  EXPECT_NEAR(velocity.fields[2].values[1], 0.5, 1e-3);  // world_linear_velocity
}

TEST(Vehicle, HoldsTheHeightItClimbedTo) {
  const World world;
  Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  vehicle.set_velocity({0, 0, 0.5, 0});
  fly(vehicle, 2.0);
  vehicle.set_velocity({0, 0, 0, 0});
  vehicle.step(DT_S);
  const double reached = vehicle.state().position.z;
  EXPECT_GT(reached, 1.5);
  fly(vehicle, 15.0);
  // The hold keeps the height of the last climbing step, one step (0.5 m/s
  // x 5 ms) below the height measured here.
  EXPECT_NEAR(vehicle.state().position.z, reached, 0.01);
}

TEST(Vehicle, ConstraintsSetHeightAndYaw) {
  const World world;
  Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  vehicle.set_constraints(1.0, 2.0);
  fly(vehicle, 15.0);
  EXPECT_NEAR(vehicle.state().position.z, 2.0, 1e-3);
  EXPECT_NEAR(vehicle.state().yaw, 1.0, 1e-3);
  vehicle.set_constraints(0.0, -3.0);  // below ground: held at the ground
  fly(vehicle, 15.0);
  EXPECT_GE(vehicle.state().position.z, 0.0);
  EXPECT_NEAR(vehicle.state().position.z, 0.0, 1e-3);
}

TEST(Vehicle, ImuFeelsGravityAtRest) {
  const World world;
  Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  fly(vehicle, 1.0);
  const StreamMessage imu = imu_message(1.0, vehicle.state());
  EXPECT_NEAR(imu.fields[0].values[0], 0.0, EXACT);           // acc_x
  EXPECT_NEAR(imu.fields[2].values[0], GRAVITY_MPS2, EXACT);  // acc_z
}

// Hull radius 0.4 m against a wall whose face is at x = 3.9: the centre
// stops at 3.5.
const Obstacle WALL_X4{"wall", box_from_wall({4, -5}, {4, 5}, 0.2)};

TEST(Collision, StopsAtTheSurfaceAndCountsOneContact) {
  const World world({}, {WALL_X4});
  Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  vehicle.set_velocity({1.0, 0, 0, 0});
  for (int i = 0; i < 2000; ++i) {
    vehicle.step(DT_S);
    ASSERT_GE(vehicle.clearance_m(), 0.0) << "inside the wall at step " << i;
  }
  EXPECT_NEAR(vehicle.state().position.x, 3.5, 1e-6);
  EXPECT_NEAR(vehicle.state().velocity.x, 0.0, 1e-6);
  EXPECT_EQ(vehicle.collisions(), 1);
  EXPECT_TRUE(vehicle.in_contact());
}

TEST(Collision, SlidesAlongTheWallAndCountsEachNewContact) {
  const World world({}, {WALL_X4});
  Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  vehicle.set_velocity({1.0, 0.5, 0, 0});
  fly(vehicle, 6.0);
  EXPECT_NEAR(vehicle.state().position.x, 3.5, 1e-6);
  EXPECT_GT(vehicle.state().position.y, 1.5);  // kept moving along the wall
  EXPECT_EQ(vehicle.collisions(), 1);

  vehicle.set_velocity({-0.5, 0, 0, 0});
  fly(vehicle, 3.0);
  EXPECT_FALSE(vehicle.in_contact());
  vehicle.set_velocity({1.0, 0, 0, 0});
  fly(vehicle, 4.0);
  EXPECT_EQ(vehicle.collisions(), 2);
}

TEST(Collision, NeverEntersACircleOrABoxCorner) {
  const World world({}, {Obstacle{"c", Circle{{3, 0.2}, 0.5}}, Obstacle{"b", box_from_corners({1, 2}, {2, 3})}});
  const Vec2 headings[] = {{1.0, 0.0}, {0.5, 0.9}};
  for (const Vec2& heading : headings) {
    Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
    vehicle.set_velocity({2.0 * heading.x, 2.0 * heading.y, 0, 0});
    for (int i = 0; i < 1200; ++i) {
      vehicle.step(DT_S);
      ASSERT_GE(vehicle.clearance_m(), 0.0) << "inside at step " << i;
    }
    EXPECT_GE(vehicle.collisions(), 1);
  }
}
}  // namespace

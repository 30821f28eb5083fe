// The vehicle model: step response, limits, holds, and what happens when
// the hull meets an obstacle.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "StreamMessage.hpp"
#include "Vehicle.hpp"
#include "TestName.hpp"
#include "World.hpp"

namespace quadsim {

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
  fly(vehicle, DEFAULT_TIME_CONSTANT_S);
  // One time constant: 1 - 1/e of the step. The lag is stepped exactly and
  // the initial acceleration 0.2 / 0.3 stays below the limit.
  EXPECT_NEAR(vehicle.state().velocity.x, 0.2 * (1.0 - std::exp(-1.0)), EXACT);
  fly(vehicle, 10 * DEFAULT_TIME_CONSTANT_S);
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
  EXPECT_NEAR(vehicle.state().velocity.x, DEFAULT_MAX_ACCEL_MPS2 * 0.1, EXACT);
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
  EXPECT_NEAR(imu.fields[2].values[0], velta::GRAVITY_MPS2, EXACT);  // acc_z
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

struct ContactCase {
  const char* what;
  std::vector<Obstacle> obstacles;
  Vec2 set_point_mps;  // body frame = world frame: the vehicle heads +x
  Vec2 final_velocity_mps;
  Vec2 final_position_m;
  double position_tolerance_m = 0.01;
};

void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.what; }

class ContactTable : public ::testing::TestWithParam<ContactCase> {};

// Whatever the contact, the velocity the vehicle reports is the one it
// moves with: every step's displacement is that step's velocity times the
// step, and the vehicle never enters an obstacle.
TEST_P(ContactTable, ReportedVelocityIsTheTrueMotion) {
  const ContactCase& c = GetParam();
  const World world({}, c.obstacles);
  Vehicle vehicle(world, start_at(0, 0), DEFAULT_HULL_RADIUS_M);
  vehicle.set_velocity({c.set_point_mps.x, c.set_point_mps.y, 0, 0});
  constexpr int STEPS = 2400;  // 12 s: the contact comes after 3-4 s
  for (int i = 0; i < STEPS; ++i) {
    const Vec3 before = vehicle.state().position;
    vehicle.step(DT_S);
    const VehicleState& s = vehicle.state();
    ASSERT_NEAR((s.position.x - before.x) / DT_S, s.velocity.x, 1e-9) << c.what << " step " << i;
    ASSERT_NEAR((s.position.y - before.y) / DT_S, s.velocity.y, 1e-9) << c.what << " step " << i;
    ASSERT_GE(vehicle.clearance_m(), 0.0) << c.what << " step " << i;
  }
  const VehicleState& s = vehicle.state();
  EXPECT_NEAR(s.velocity.x, c.final_velocity_mps.x, 1e-3) << c.what;
  EXPECT_NEAR(s.velocity.y, c.final_velocity_mps.y, 1e-3) << c.what;
  EXPECT_NEAR(s.position.x, c.final_position_m.x, c.position_tolerance_m) << c.what;
  EXPECT_NEAR(s.position.y, c.final_position_m.y, c.position_tolerance_m) << c.what;
  // The velocity stream tells the same.
  const StreamMessage velocity = velocity_message(12.0, s);
  EXPECT_NEAR(velocity.fields[2].values[0], s.velocity.x, 1e-12);  // world_linear_velocity
  EXPECT_NEAR(velocity.fields[2].values[1], s.velocity.y, 1e-12);
  EXPECT_GE(vehicle.collisions(), 1) << c.what;
}

// A round pillar of radius 0.5 at (4, 0.3): the hull meets it below its
// centre line and is pushed round it to the right, leaves it beyond its
// bottom (y = 0.3 - 0.9) and drifts a little lower while its velocity turns
// back to the set-point.
const double PAST_PILLAR_Y_M = 0.3 - (0.5 + DEFAULT_HULL_RADIUS_M) - 0.02;
const Obstacle LONG_WALL_X4{"wall", box_from_wall({4, -5}, {4, 20}, 0.2)};

INSTANTIATE_TEST_SUITE_P(
    Shapes, ContactTable,
    ::testing::Values(
        // Face at x = 3.9: stopped at 3.5 from about t = 3.9 s on.
        ContactCase{"head-on into a wall", {WALL_X4}, {1.0, 0.0}, {0.0, 0.0}, {3.5, 0.0}},
        // Meets the wall at about t = 3.8 s, then slides along it: the wall
        // takes nothing of the motion along it, so y ends where a free flight
        // of 12 s ends, 5.821 m (the acceleration limit rules the start).
        ContactCase{"sliding along a wall at an angle", {LONG_WALL_X4}, {1.0, 0.5}, {0.0, 0.5}, {3.5, 5.821}},
        ContactCase{"into a pillar off-centre", {Obstacle{"c", Circle{{4, 0.3}, 0.5}}}, {1.0, 0.0}, {1.0, 0.0},
                    {10.6, PAST_PILLAR_Y_M}, 0.05},
        // Dead on its centre: the push round it cancels, the vehicle stays.
        ContactCase{"head-on into a pillar", {Obstacle{"c", Circle{{4, 0}, 0.5}}}, {1.0, 0.0}, {0.0, 0.0},
                    {3.1, 0.0}},
        // Into the inner corner of two walls, diagonally: held in the corner.
        ContactCase{"into a corner", {WALL_X4, Obstacle{"w2", box_from_wall({-5, 3}, {5, 3}, 0.2)}}, {1.0, 1.0},
                    {0.0, 0.0}, {3.5, 2.5}}),
    [](const ::testing::TestParamInfo<ContactCase>& case_info) { return test_name(case_info.param.what); });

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

}  // namespace quadsim

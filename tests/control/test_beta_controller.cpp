// BetaController: sectors from mounting yaws, the nearest reading per sector,
// the wanted velocity slowed rather than dropped when the way ahead is near
// while a side is critical; otherwise the law of AlphaController.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "AlphaController.hpp"
#include "BetaController.hpp"
#include "control_fixture.hpp"

namespace velta {

namespace {

void all_free(RangeRobot& robot, int n) {
  for (int id = 1; id <= n; ++id) robot.set_range(id, FREE_RANGE_M);
}

using BetaControllerTest = ControllerTest;

TEST_F(BetaControllerTest, NearestReadingOfEachSector) {
  RangeRobot robot(PAIRED_SENSORS, paired_yaws());
  auto c = make<BetaController>(&robot);
  EXPECT_TRUE(c->sensors_usable());
  all_free(robot, PAIRED_SENSORS);
  robot.set_range(1, 2.0);   // sector 0, on its centre line
  robot.set_range(2, 1.5);   // sector 0, on its left edge
  robot.set_range(8, 1.2);   // sector 3
  Capture console(std::cout);
  const Velocity out = cycle(*c);
  EXPECT_NEAR(c->obstacle_distances_m[0], 1.1, 1e-12);
  EXPECT_NEAR(c->obstacle_distances_m[3], 0.8, 1e-12);
  EXPECT_NEAR(c->obstacle_distances_m[6], FREE_RANGE_M - QUAD_SIZE_M, 1e-12);
  // Sector 0 near at 1.1 m: the near band of the law, as AlphaController's.
  const sector_law::LawParams law;
  EXPECT_NEAR(out.vx, 0.2 * (1.0 - std::exp(-(1.1 - law.critical_dist_m) * law.T_n)), 1e-12);
}

TEST_F(BetaControllerTest, TwelveSensorsFlyAsAlphaDoesWithoutTwoPushers) {
  // One critical sector: the average is the sum, so both laws agree.
  const sector_law::SectorArray ranges = ranges_free_but(3, 0.8);
  RangeRobot alpha_robot(sector_law::NUM_OF_SECTORS, twelve_yaws());
  auto alpha = make<AlphaController>(&alpha_robot);
  alpha_robot.set_ranges(ranges);
  Capture console(std::cout);
  const Velocity alpha_out = cycle(*alpha);
  const sector_law::SectorArray alpha_dists = alpha->obstacle_distances_m;
  alpha.reset();
  RangeRobot beta_robot(sector_law::NUM_OF_SECTORS, twelve_yaws());
  auto beta = make<BetaController>(&beta_robot);
  beta_robot.set_ranges(ranges);
  const Velocity beta_out = cycle(*beta);
  EXPECT_EQ(beta->obstacle_distances_m, alpha_dists);
  EXPECT_NEAR(beta_out.vx, alpha_out.vx, 1e-12);
  EXPECT_NEAR(beta_out.vy, alpha_out.vy, 1e-12);
  EXPECT_NEAR(beta_out.vy, 0.138712, 1e-6);
}

TEST_F(BetaControllerTest, BothLawsAverageTheRepulsion) {
  // A corridor narrower on the right: sectors 2, 3 and 4 critical. Both laws
  // push with the mean of the three, a third of their sum.
  sector_law::SectorArray ranges = ranges_free_but(3, 0.8);
  ranges[2] = 0.9;
  ranges[4] = 0.9;
  RangeRobot alpha_robot(sector_law::NUM_OF_SECTORS, twelve_yaws());
  auto alpha = make<AlphaController>(&alpha_robot);
  alpha_robot.set_ranges(ranges);
  Capture console(std::cout);
  const Velocity alpha_out = cycle(*alpha, Velocity(0, 0, 0, 0, 0, 0));
  sector_law::SectorMask pushing{};
  pushing[2] = pushing[3] = pushing[4] = true;
  // The law's defaults, which sum the pushes.
  const sector_law::LawParams summing;
  const sector_law::Repulsion summed = sector_law::repulsion(alpha->sectors_crit_m, pushing, summing);
  alpha.reset();
  RangeRobot beta_robot(sector_law::NUM_OF_SECTORS, twelve_yaws());
  auto beta = make<BetaController>(&beta_robot);
  beta_robot.set_ranges(ranges);
  const Velocity beta_out = cycle(*beta, Velocity(0, 0, 0, 0, 0, 0));
  EXPECT_GT(summed.push.vy, 0.0);
  EXPECT_NEAR(alpha_out.vx, summed.push.vx / 3, 1e-12);
  EXPECT_NEAR(alpha_out.vy, summed.push.vy / 3, 1e-12);
  EXPECT_NEAR(beta_out.vx, alpha_out.vx, 1e-12);
  EXPECT_NEAR(beta_out.vy, alpha_out.vy, 1e-12);
}

TEST_F(BetaControllerTest, NearAheadWhileASideIsCriticalSlowsInsteadOfStopping) {
  // Sector 3 (right) critical at 0.4 m and sector 0 near at 1.0 m, as a
  // corridor's walls read through cones: AlphaController keeps only the push
  // (vx 0) and the vehicle stands in the corridor's mouth; BetaController
  // keeps the wanted velocity slowed by the near band's k_n 0.593430.
  sector_law::SectorArray ranges = ranges_free_but(3, 0.8);
  ranges[0] = 1.4;
  RangeRobot alpha_robot(sector_law::NUM_OF_SECTORS, twelve_yaws());
  auto alpha = make<AlphaController>(&alpha_robot);
  alpha_robot.set_ranges(ranges);
  Capture console(std::cout);
  const Velocity alpha_out = cycle(*alpha);
  EXPECT_NEAR(alpha_out.vx, 0.0, 1e-12);
  EXPECT_NEAR(alpha_out.vy, 0.138712, 1e-6);
  alpha.reset();
  RangeRobot beta_robot(sector_law::NUM_OF_SECTORS, twelve_yaws());
  auto beta = make<BetaController>(&beta_robot);
  beta_robot.set_ranges(ranges);
  const Velocity beta_out = cycle(*beta);
  EXPECT_NEAR(beta_out.vx, 0.118686, 1e-6);
  EXPECT_NEAR(beta_out.vy, 0.138712, 1e-6);
}

// Sector 1 (30 degrees right) reads a pillar 0.9 m off for three cycles,
// then nothing: it has slipped between the beams. Each cycle the readings are
// fresh and, where given, the pose is set just before.
struct MemoryRun {
  RangeRobot robot{sector_law::NUM_OF_SECTORS, twelve_yaws()};
  std::unique_ptr<BetaController> beta;
  double x_m = 0.0;
  bool with_pose = true;
};

class BetaMemoryTest : public ControllerTest {
 protected:
  void step(MemoryRun& m, bool pillar) {
    m.robot.set_ranges(pillar ? ranges_free_but(1, 0.9) : ranges_free_but(1, FREE_RANGE_M));
    if (m.with_pose) m.robot.set_pose(Pose(m.x_m, 0.0, 1.0, 0.0, 0.0, 0.0));
    cycle(*m.beta);
  }
  void run(MemoryRun& m, int near_cycles, int free_cycles) {
    for (int n = 0; n < near_cycles; ++n) step(m, true);
    for (int n = 0; n < free_cycles; ++n) step(m, false);
  }
};

// Where the pillar's echo lies: 0.9 m along the beam 30 degrees right.
constexpr double ECHO_X_M = 0.9 * 0.8660254037844386;
constexpr double ECHO_Y_M = 0.45;
constexpr double PILLAR_FREE_M = 0.9 - QUAD_SIZE_M;
constexpr double NOTHING_FREE_M = FREE_RANGE_M - QUAD_SIZE_M;

TEST_F(BetaMemoryTest, WithoutMemoryAnEchoIsForgottenAtOnce) {
  MemoryRun m;
  m.beta = make<BetaController>(&m.robot);
  Capture console(std::cout);
  // The three-reading filter keeps the dip one cycle longer, then it is gone.
  run(m, 3, 2);
  EXPECT_NEAR(m.beta->obstacle_distances_m[1], NOTHING_FREE_M, 1e-12);
}

TEST_F(BetaMemoryTest, RememberedEchoKeepsItsPlaceAsTheVehicleMoves) {
  MemoryRun m;
  m.beta = make<BetaController>(&m.robot);
  m.beta->set_memory(2.0);
  Capture console(std::cout);
  run(m, 3, 2);
  EXPECT_NEAR(m.beta->obstacle_distances_m[1], PILLAR_FREE_M, 1e-12);
  // 0.3 m on, the echo at (0.779, -0.45) lies at (0.479, -0.45): 43 degrees
  // right, still sector 1, 0.657 m from the centre.
  m.x_m = 0.3;
  run(m, 0, 1);
  EXPECT_NEAR(m.beta->obstacle_distances_m[1], std::hypot(ECHO_X_M - 0.3, ECHO_Y_M) - QUAD_SIZE_M,
              1e-9);
  // Another 0.3 m: 68 degrees right, sector 2.
  m.x_m = 0.6;
  run(m, 0, 1);
  EXPECT_NEAR(m.beta->obstacle_distances_m[1], NOTHING_FREE_M, 1e-12);
  EXPECT_NEAR(m.beta->obstacle_distances_m[2], std::hypot(ECHO_X_M - 0.6, ECHO_Y_M) - QUAD_SIZE_M,
              1e-9);
}

TEST_F(BetaMemoryTest, EchoAgesOutInTimeAndInDistance) {
  MemoryRun timed;
  timed.beta = make<BetaController>(&timed.robot);
  timed.beta->set_memory(1.0);
  Capture console(std::cout);
  // Last seen near in cycle 4 (the filter's extra cycle): kept for its 1.0 s
  // (cycle 14), gone after.
  run(timed, 3, 11);
  EXPECT_NEAR(timed.beta->obstacle_distances_m[1], PILLAR_FREE_M, 1e-12);
  run(timed, 0, 1);
  EXPECT_NEAR(timed.beta->obstacle_distances_m[1], NOTHING_FREE_M, 1e-12);

  MemoryRun flown;
  flown.beta = make<BetaController>(&flown.robot);
  flown.beta->set_memory(10.0);
  run(flown, 3, 1);
  // Backwards, so that the echo stays in sector 1's span: past a metre it goes.
  flown.x_m = -0.5;
  run(flown, 0, 1);
  EXPECT_LT(flown.beta->obstacle_distances_m[1], NOTHING_FREE_M);
  flown.x_m = -1.05;
  run(flown, 0, 1);
  EXPECT_NEAR(flown.beta->obstacle_distances_m[1], NOTHING_FREE_M, 1e-12);
}

TEST_F(BetaMemoryTest, WithoutAFreshPoseTheLawIsAsWithoutMemory) {
  MemoryRun absent;
  absent.beta = make<BetaController>(&absent.robot);
  absent.beta->set_memory(2.0);
  absent.with_pose = false;
  Capture console(std::cout);
  run(absent, 3, 2);
  EXPECT_NEAR(absent.beta->obstacle_distances_m[1], NOTHING_FREE_M, 1e-12);

  // The pose stops coming while the pillar is still seen: once it is older
  // than the staleness bound (0.5 s) the memory is dropped.
  MemoryRun stale;
  stale.beta = make<BetaController>(&stale.robot);
  stale.beta->set_memory(2.0);
  run(stale, 3, 0);
  stale.with_pose = false;
  run(stale, 3, 0);
  run(stale, 0, 2);
  EXPECT_NEAR(stale.beta->obstacle_distances_m[1], NOTHING_FREE_M, 1e-12);
}

TEST_F(BetaControllerTest, OneStaleSensorBlindsItsSector) {
  RangeRobot robot(PAIRED_SENSORS, paired_yaws());
  auto c = make<BetaController>(&robot);
  Capture console(std::cout);
  Capture errors(std::cerr);
  all_free(robot, PAIRED_SENSORS);
  cycle(*c);
  // Range finder 2 (sector 0) falls silent; its partner goes on.
  for (int n = 0; n < 7; ++n) {
    for (int id = 1; id <= PAIRED_SENSORS; ++id) {
      if (id != 2) robot.set_range(id, FREE_RANGE_M);
    }
    cycle(*c);
  }
  EXPECT_TRUE(c->sectors_blind[0]);
  EXPECT_EQ(c->obstacle_distances_m[0], -1.0);
  EXPECT_NE(errors.text().find("[BETA CONTROLLER]"), std::string::npos);
  EXPECT_EQ(count(errors.text(), "Range finder 2 is stale"), 1u);
  for (int id = 1; id <= PAIRED_SENSORS; ++id) robot.set_range(id, FREE_RANGE_M);
  const Velocity out = cycle(*c);
  EXPECT_FALSE(c->sectors_blind[0]);
  EXPECT_NEAR(out.vx, 0.2, 1e-12);
}

TEST_F(BetaControllerTest, ASectorNoRangeFinderWatchesMakesTheSensorsUnusable) {
  // Twelve range finders, all looking ahead.
  RangeRobot robot(sector_law::NUM_OF_SECTORS, std::vector<double>(sector_law::NUM_OF_SECTORS, 0.0));
  auto c = make<BetaController>(&robot);
  EXPECT_FALSE(c->sensors_usable());
  all_free(robot, sector_law::NUM_OF_SECTORS);
  Capture console(std::cout);
  Capture errors(std::cerr);
  const Velocity out = cycle(*c);
  EXPECT_NE(errors.text().find("a sector no range finder watches"), std::string::npos);
  EXPECT_EQ(out.vx, 0.0);
  EXPECT_EQ(read_lines("log/pose_log").size(), 1u);
  c.reset();
  EXPECT_NE(console.text().find("BetaController destructed.\n"), std::string::npos);
}

// What both configurations print, each under its own name.
struct Configuration {
  const char* name;
  const char* tag;
  std::function<std::unique_ptr<AlphaController>(Robot*)> make;
};

class SectorConfigurationTest : public ControllerTest {
 protected:
  std::vector<Configuration> configurations() {
    return {{"AlphaController", "<[ALPHA CONTROLLER]>", [this](Robot* r) { return make<AlphaController>(r); }},
            {"BetaController", "<[BETA CONTROLLER]>", [this](Robot* r) { return make<BetaController>(r); }}};
  }
};

TEST_F(SectorConfigurationTest, ThePidLosingItsSectorIsReportedWithTheControllersOwnTag) {
  for (const Configuration& config : configurations()) {
    SCOPED_TRACE(config.name);
    RangeRobot robot(sector_law::NUM_OF_SECTORS, twelve_yaws());
    auto c = config.make(&robot);
    Capture console(std::cout);
    // Sector 0 at 0.5 m engages the PID; then free at 2.0 m, neither near
    // (no release) nor critical: the PID has lost its sector.
    robot.set_ranges(ranges_free_but(0, 0.9));
    cycle(*c);
    EXPECT_TRUE(c->PID_active);
    robot.set_ranges(ranges_free_but(0, FREE_RANGE_M));
    cycle(*c);
    EXPECT_FALSE(c->PID_active);
    c.reset();
    EXPECT_EQ(count(console.text(), std::string(config.tag) + " PID active while it shouldn't be\n"), 1u);
    EXPECT_EQ(count(console.text(), "PID active while it shouldn't be"), 1u);
    EXPECT_EQ(count(console.text(), std::string(config.name) + " destructed.\n"), 1u);
  }
}

TEST_F(SectorConfigurationTest, ARangeFinderNeverHeardFromIsReportedOnceATickByTheStoreAndTheRobot) {
  for (const Configuration& config : configurations()) {
    SCOPED_TRACE(config.name);
    RangeRobot robot(sector_law::NUM_OF_SECTORS, twelve_yaws());
    auto c = config.make(&robot);
    Capture console(std::cout);
    Capture errors(std::cerr);
    constexpr int TICKS = 3;
    for (int n = 0; n < TICKS; ++n) {
      for (int id = 1; id <= sector_law::NUM_OF_SECTORS; ++id) {
        if (id != 8) robot.set_range(id, FREE_RANGE_M);
      }
      cycle(*c);
    }
    EXPECT_EQ(count(errors.text(), "Sensor Measurement is NULL!"), static_cast<size_t>(TICKS));
    EXPECT_EQ(count(console.text(), "Measurement is empty (id = 8)!"), static_cast<size_t>(TICKS));
  }
}

}  // namespace

}  // namespace velta

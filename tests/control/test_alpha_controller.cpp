// The controller as the control loop drives it: range readings through a real
// robot model and sensor stores, a fake steady clock at 100 ms per cycle, and
// real log files in a temporary working directory.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "AlphaController.hpp"
#include "control_fixture.hpp"

namespace velta {

namespace fs = std::filesystem;
using sector_law::SectorArray;

namespace {

constexpr double TOLERANCE = 1e-6;

class AlphaControllerTest : public ControllerTest {
 protected:
  std::unique_ptr<AlphaController> make_controller(Robot* robot) { return make<AlphaController>(robot); }
};

TEST_F(AlphaControllerTest, ThreeReadingFilterSeries) {
  // Sectors 0, 1, 2 get the series 2/5/2, 5/2/5 and 1/2/3 m; the distances are
  // raw - 0.4 for the first two cycles, then max(min(a, b), min(b, c)) - 0.4.
  const double series[3][3] = {{2.0, 5.0, 2.0}, {5.0, 2.0, 5.0}, {1.0, 2.0, 3.0}};
  const double expected[3][3] = {{1.6, 4.6, 1.6}, {4.6, 1.6, 1.6}, {0.6, 1.6, 1.6}};
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  auto c = make_controller(&robot);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE("cycle " + std::to_string(n + 1));
    SectorArray ranges = ranges_free_but(0, series[0][n]);
    ranges[1] = series[1][n];
    ranges[2] = series[2][n];
    robot.set_ranges(ranges);
    c->update();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c->obstacle_distances_m[k], expected[k][n], 1e-12) << k;
    EXPECT_NEAR(c->obstacle_distances_m[3], FREE_RANGE_M - QUAD_SIZE_M, 1e-12);
  }
}

TEST_F(AlphaControllerTest, HistoryShiftsEveryCycleAndSilentSensorsKeepTheirValues) {
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  auto c = make_controller(&robot);
  // Range finder 8 (sector 7) never delivers; range finder 6 reads 1.0 m once,
  // then 3.0 m, which its store repeats.
  for (int id = 1; id <= sector_law::NUM_OF_SECTORS; ++id) {
    if (id != 8) robot.set_range(id, id == 6 ? 1.0 : FREE_RANGE_M);
  }
  Capture console(std::cout);
  Capture errors(std::cerr);
  c->update();
  robot.set_range(6, 3.0);
  c->update();
  c->update();
  // History 1.0, 3.0, 3.0 m: max(min(3, 3), min(3, 1)) - 0.4.
  EXPECT_NEAR(c->obstacle_distances_m[5], 2.6, 1e-12);
  EXPECT_EQ(c->obstacle_distances_m_org[5], 3.0);
  EXPECT_EQ(c->obstacle_distances_m_prev[5], 3.0);
  EXPECT_EQ(c->obstacle_distances_m_prev_prev[5], 1.0);
  for (const SectorArray* a : {&c->obstacle_distances_m, &c->obstacle_distances_m_org,
                               &c->obstacle_distances_m_prev, &c->obstacle_distances_m_prev_prev}) {
    EXPECT_EQ((*a)[7], -1.0);
  }
  EXPECT_EQ(count(errors.text(), "Sensor Measurement is NULL!"), 3u);
}

// Changed by the mend: a reading shorter than the hull used to be critical
// yet push nothing and engage nothing, so the forward command passed.
TEST_F(AlphaControllerTest, ReadingShorterThanTheHullEngagesThePidAndBacksAway) {
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  auto c = make_controller(&robot);
  robot.set_ranges(ranges_free_but(0, 0.3));
  Velocity out;
  {
    Capture console(std::cout);
    out = cycle(*c);
    EXPECT_NE(console.text().find("Crit dist -0.1, sector 0!"), std::string::npos);
  }
  EXPECT_NEAR(c->obstacle_distances_m[0], -0.1, 1e-12);
  EXPECT_NEAR(c->sectors_crit_m[0], -0.1, 1e-12);
  EXPECT_TRUE(c->PID_active);
  EXPECT_NEAR(c->PID_error, -0.7, 1e-12);
  // Backing away as fast as it was asked to fly.
  EXPECT_NEAR(out.vx, -0.2, 1e-12);
  EXPECT_NEAR(out.vy, 0.0, 1e-12);
}

TEST_F(AlphaControllerTest, OneMetreCorridorPushesWithTheMeanOfItsWalls) {
  // A corridor 1.0 m wide, the vehicle 5 cm left of its centre line: range
  // finder k + 1 (30k degrees right of ahead) meets the right wall 0.55 m and
  // the left one 0.45 m to the side; ahead and behind are free. Sectors 2-4
  // and 7-11 are critical. Summed, their pushes gave vy -0.377711 (a lateral
  // gain of 7.6 /s, which swung the vehicle into the walls); averaged over
  // the eight, vy -0.0472138, away from the nearer wall, and forward as asked.
  constexpr double PI = 3.14159265358979323846;
  constexpr double RIGHT_WALL_M = 0.55;
  constexpr double LEFT_WALL_M = 0.45;
  SectorArray ranges{};
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) {
    const double side = std::sin(k * PI / 6);
    ranges[k] = std::fabs(side) < 1e-9 ? FREE_RANGE_M : (side > 0 ? RIGHT_WALL_M : LEFT_WALL_M) / std::fabs(side);
  }
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  auto c = make_controller(&robot);
  robot.set_ranges(ranges);
  Capture console(std::cout);
  const Velocity out = cycle(*c);
  EXPECT_EQ(count(console.text(), "Crit dist "), 8u);
  EXPECT_FALSE(c->PID_active);
  EXPECT_NEAR(out.vx, 0.2, 1e-12);
  EXPECT_NEAR(out.vy, -0.0472138, TOLERANCE);
}

TEST_F(AlphaControllerTest, StaleRangeFinderBlindsItsSectorAndIsReportedOnce) {
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  auto c = make_controller(&robot);
  Capture console(std::cout);
  Capture errors(std::cerr);
  robot.set_ranges(ranges_free_but(0, 2.0));
  cycle(*c);
  cycle(*c);
  EXPECT_FALSE(c->sectors_blind[0]);
  // Range finder 1 falls silent; the others go on. Its reading, 0.2 s old
  // now, is 0.5 s old three cycles on (still fresh), stale from the next.
  const auto others_go_on = [&robot] {
    for (int id = 2; id <= sector_law::NUM_OF_SECTORS; ++id) robot.set_range(id, FREE_RANGE_M);
  };
  for (int n = 0; n < 3; ++n) {
    others_go_on();
    EXPECT_NEAR(cycle(*c).vx, 0.2, 1e-12) << n;
  }
  EXPECT_FALSE(c->sectors_blind[0]);
  for (int n = 0; n < 4; ++n) {
    others_go_on();
    const Velocity out = cycle(*c);
    EXPECT_TRUE(c->sectors_blind[0]) << n;
    EXPECT_EQ(c->obstacle_distances_m[0], -1.0);
    EXPECT_EQ(out.vx, 0.0) << n;
    EXPECT_EQ(out.vy, 0.0) << n;
  }
  EXPECT_EQ(count(console.text(), "No data in sector 0: hold.\n"), 4u);
  EXPECT_EQ(count(errors.text(), "Range finder 1 is stale (no reading for 0.5 s): no motion toward its sector."),
            1u);
  EXPECT_EQ(count(errors.text(), "Range finder "), 1u);
  // Back: the filter starts afresh from the new reading, reported once.
  robot.set_range(1, 3.0);
  others_go_on();
  cycle(*c);
  others_go_on();
  const Velocity out = cycle(*c);
  EXPECT_FALSE(c->sectors_blind[0]);
  EXPECT_NEAR(c->obstacle_distances_m[0], 2.6, 1e-12);
  EXPECT_NEAR(out.vx, 0.2, 1e-12);
  EXPECT_EQ(count(console.text(), "Range finder 1 is fresh again."), 1u);
}

TEST_F(AlphaControllerTest, StalenessBoundComesFromTheRobot) {
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  robot.set_stale_after(0.25);
  auto c = make_controller(&robot);
  Capture errors(std::cerr);
  robot.set_ranges(ranges_free_but(0, 2.0));
  cycle(*c);  // 0.1 s old
  EXPECT_FALSE(c->sectors_blind[5]);
  cycle(*c);  // 0.2 s old
  EXPECT_FALSE(c->sectors_blind[5]);
  cycle(*c);  // 0.3 s old
  EXPECT_TRUE(c->sectors_blind[5]);
  EXPECT_EQ(count(errors.text(), "is stale (no reading for 0.25 s)"), 12u);
}

TEST_F(AlphaControllerTest, SensorNeverHeardFromIsBlindAndReportedAfterTheBound) {
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  auto c = make_controller(&robot);
  Capture errors(std::cerr);
  for (int n = 1; n <= 8; ++n) {
    for (int id = 1; id <= sector_law::NUM_OF_SECTORS; ++id) {
      if (id != 4) robot.set_range(id, FREE_RANGE_M);
    }
    const Velocity out = cycle(*c);
    EXPECT_TRUE(c->sectors_blind[3]);
    // Sector 3 is to the right: forward has no component toward it.
    EXPECT_NEAR(out.vx, 0.2, 1e-12);
    EXPECT_EQ(count(errors.text(), "Range finder 4 is stale"), n <= 5 ? 0u : 1u) << n;
  }
}

TEST_F(AlphaControllerTest, StrangeMeasurementAboveSixMetres) {
  const struct {
    double range_m;
    const char* expected;
  } cases[] = {{6.4, ""}, {6.41, "Strange meas: 6.01\n"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.range_m);
    RangeRobot robot(sector_law::NUM_OF_SECTORS);
    auto c = make_controller(&robot);
    robot.set_ranges(ranges_free_but(4, tc.range_m));
    Capture console(std::cout);
    c->update();
    EXPECT_EQ(console.text(), tc.expected);
  }
}

TEST_F(AlphaControllerTest, EachSectorIsToldBeforeTheNextRangeFinderIsRead) {
  // Range finder 1 reads an implausible 6.5 m; range finder 2 comes back
  // after a stale spell in the same update: sector 0's line comes first.
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  auto c = make_controller(&robot);
  Capture errors(std::cerr);
  robot.set_ranges(ranges_free_but(0, 6.5));
  for (int n = 0; n < 7; ++n) {
    for (int id = 1; id <= sector_law::NUM_OF_SECTORS; ++id) {
      if (id != 2) robot.set_range(id, id == 1 ? 6.5 : FREE_RANGE_M);
    }
    cycle(*c);
  }
  ASSERT_TRUE(c->sectors_blind[1]);
  robot.set_ranges(ranges_free_but(0, 6.5));
  Capture console(std::cout);
  c->update();
  const size_t strange = console.text().find("Strange meas: 6.1\n");
  const size_t fresh = console.text().find("Range finder 2 is fresh again.");
  ASSERT_NE(strange, std::string::npos);
  ASSERT_NE(fresh, std::string::npos);
  EXPECT_LT(strange, fresh);
}

TEST_F(AlphaControllerTest, WrongSensorCountLogsOnlyThePose) {
  for (int n : {11, 13}) {
    SCOPED_TRACE(n);
    RangeRobot robot(n);
    auto c = make_controller(&robot);
    for (int id = 1; id <= n; ++id) robot.set_range(id, 1.0);
    Capture errors(std::cerr);
    c->update();
    c->update();
    EXPECT_EQ(count(errors.text(), "Unexpected sensor configuration!"), 2u);
    EXPECT_EQ(read_lines("log/pose_log").size(), 2u);
    for (const SectorArray* a : {&c->obstacle_distances_m, &c->obstacle_distances_m_org,
                                 &c->obstacle_distances_m_prev, &c->obstacle_distances_m_prev_prev}) {
      for (double d : *a) EXPECT_EQ(d, -1.0);
    }
  }
}

// Changed by the mend: with no readings at all the forward command used to
// pass (vx 0.2); without data ahead the vehicle now holds.
TEST_F(AlphaControllerTest, NoReadingsTwelveCriticalLinesAndHold) {
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  auto c = make_controller(&robot);
  Capture console(std::cout);
  Capture errors(std::cerr);
  const Velocity out = cycle(*c);
  EXPECT_EQ(count(console.text(), "Crit dist -1, sector "), 12u);
  EXPECT_NE(console.text().find("No data in sector 0: hold.\n"), std::string::npos);
  EXPECT_EQ(out.vx, 0.0);
  EXPECT_EQ(out.vy, 0.0);
}

TEST_F(AlphaControllerTest, LogLinesPerCycle) {
  for (const char* name : {"pose_log", "vel_log", "vel_sp_log", "dists_log"}) {
    std::ofstream(std::string("log/") + name) << "left from an earlier run\n";
  }
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  robot.set_pose(Pose(1.5, -2.0, 1.0, 0.25, 0.0, 0.0));
  robot.set_velocity(Velocity(0.1, 0.02, 0.0, 0.0, 0.0, 0.0));
  auto c = make_controller(&robot);
  for (const char* name : {"pose_log", "vel_log", "vel_sp_log", "dists_log"}) {
    EXPECT_FALSE(fs::exists(std::string("log/") + name)) << name << " not emptied";
  }
  Capture console(std::cout);
  Capture errors(std::cerr);
  Velocity out;
  // Two cycles before any reading: no distance line; then two with readings.
  for (size_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    if (n == 3) robot.set_ranges(ranges_free_but(0, 1.4));
    out = cycle(*c);
    EXPECT_EQ(read_lines("log/pose_log").size(), n);
    EXPECT_EQ(read_lines("log/vel_log").size(), n);
    EXPECT_EQ(read_lines("log/vel_sp_log").size(), n);
    EXPECT_EQ(read_lines("log/dists_log").size(), n < 3 ? 0u : n - 2);
  }
  EXPECT_EQ(read_lines("log/pose_log").back(), "1.5 -2 1 0.25 0 0");
  EXPECT_EQ(read_lines("log/vel_log").back(), "0.1 0.02 0 0 0 0");
  EXPECT_EQ(read_lines("log/vel_sp_log").back(), out.to_string());
  EXPECT_EQ(read_lines("log/dists_log").back(),
            "1.000000 2.000000 2.000000 2.000000 2.000000 2.000000 2.000000 2.000000 "
            "2.000000 2.000000 2.000000 2.000000");
}

TEST_F(AlphaControllerTest, PidAcrossTwoCycles) {
  // Sector 0 at 0.5 m (reading 0.9 m): the worked example of the PID,
  // error -0.2, i -0.02 then -0.04, d -2.0 twice, out -0.083 then -0.086.
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  robot.set_ranges(ranges_free_but(0, 0.9));
  auto c = make_controller(&robot);
  Capture console(std::cout);
  const Velocity wanted(0.2, 0.0, 0.1, 0.05, 0.3, 0.4);
  const Velocity first = cycle(*c, wanted);
  EXPECT_EQ(c->time_diff_ms.count(), 100.0);  // measured from construction
  EXPECT_TRUE(c->PID_active);
  EXPECT_NEAR(c->PID_error, -0.2, TOLERANCE);
  EXPECT_NEAR(c->PID_i_error, -0.02, TOLERANCE);
  EXPECT_NEAR(c->PID_d_error, -2.0, TOLERANCE);
  EXPECT_NEAR(c->PID_out, -0.083, TOLERANCE);
  EXPECT_NEAR(first.vx, -0.083, TOLERANCE);
  EXPECT_NEAR(first.vy, 0.0, TOLERANCE);
  // vz and vyaw pass through; vpitch and vroll are dropped.
  EXPECT_EQ(first.vz, 0.1);
  EXPECT_EQ(first.vyaw, 0.05);
  EXPECT_EQ(first.vpitch, 0.0);
  EXPECT_EQ(first.vroll, 0.0);

  const Velocity second = cycle(*c, wanted);
  EXPECT_EQ(c->time_diff_ms.count(), 100.0);
  EXPECT_NEAR(c->PID_last_error, -0.2, TOLERANCE);
  EXPECT_NEAR(c->PID_i_error, -0.04, TOLERANCE);
  EXPECT_NEAR(c->PID_d_error, -2.0, TOLERANCE);
  EXPECT_NEAR(c->PID_out, -0.086, TOLERANCE);
  EXPECT_NEAR(second.vx, -0.086, TOLERANCE);
}

TEST_F(AlphaControllerTest, ConsoleTraceOfOneFullCycle) {
  // Sector 0 at 0.5 m (critical, engages the PID), sector 3 at 1.0 m (near),
  // sector 6 at 6.1 m (implausible).
  RangeRobot robot(sector_law::NUM_OF_SECTORS);
  SectorArray ranges = ranges_free_but(0, 0.9);
  ranges[3] = 1.4;
  ranges[6] = 6.5;
  robot.set_ranges(ranges);
  auto c = make_controller(&robot);
  std::string text;
  std::vector<size_t> flushes;
  {
    Capture console(std::cout);
    cycle(*c);
    c.reset();
    text = console.text();
    flushes = console.flushes();
  }
  const std::string crit_line_end =
      "Strange meas: 6.1\n"
      "Time diff = 100 ms.\n"
      "Velocity sector 0 (angle = -0)\n"
      "Crit dist 0.5, sector 0!\n";
  const std::string near_line_end = crit_line_end + "Near dist 1, sector 3.\n";
  EXPECT_EQ(text, near_line_end +
                      "PID activated.\n"
                      "PID controll\n"
                      "PID out = -0.083\n"
                      "Critical dist! New velocity command: vx = -0.083 vy = -0 (k_c = 0)\n"
                      "AlphaController destructed.\n");
  EXPECT_EQ(flushes, (std::vector<size_t>{crit_line_end.size(), near_line_end.size()}));
}

}  // namespace

}  // namespace velta

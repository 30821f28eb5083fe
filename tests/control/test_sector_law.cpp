// The avoidance law cycle by cycle, on exact sector distances, and the sector
// geometry it rests on.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "sector_law.hpp"

using sector_law::Band;
using sector_law::Branch;
using sector_law::LawDecision;
using sector_law::LawInput;
using sector_law::LawParams;
using sector_law::PidEvent;
using sector_law::PidState;
using sector_law::PlanarVelocity;
using sector_law::SectorArray;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TOLERANCE = 1e-6;
constexpr double CYCLE_MS = 100.0;
constexpr double FREE_M = 3.0;

// The controller's constants: critical 0.7 m, near 1.3 m, release margin
// 0.15 m, sector width 0.5235987755983333 rad, T_c 1.5, T_n 3.0, gains P 0.3,
// I 0.15, D 0.01.
const LawParams PARAMS{0.7, 1.3, 0.15, 0.5235987755983333, 1.5, 3.0, 0.3, 0.15, 0.01};

// A wanted velocity with the angle, sector and no-command flag eval derives
// from it: angle = atan2(-vy, vx).
struct Wanted {
  PlanarVelocity v;
  double angle_rad;
  int sector;
  bool no_command;
};
const Wanted FORWARD{{0.2, 0.0}, -0.0, 0, false};       // atan2(-0, 0.2) = -0
const Wanted RIGHT{{0.0, -0.2}, PI / 2.0, 3, false};    // atan2(0.2, 0) = pi/2
const Wanted HOVER{{0.0, 0.0}, -0.0, 0, true};          // atan2(-0, 0) = -0

SectorArray ring(double all_m) {
  SectorArray dists;
  dists.fill(all_m);
  return dists;
}

SectorArray free_but(int sector, double dist_m) {
  SectorArray dists = ring(FREE_M);
  dists[sector] = dist_m;
  return dists;
}

struct Check {
  const char* name;
  double value;
  double tolerance = TOLERANCE;
};

double value_of(const LawDecision& d, const std::string& name) {
  const std::map<std::string, double> values{
      {"vx", d.command.vx},    {"vy", d.command.vy},   {"k_c", d.k_c},       {"k_n", d.k_n},
      {"kx", d.kx},            {"ky", d.ky},           {"error", d.pid.error}, {"i", d.pid.i_error},
      {"d", d.pid.d_error},    {"out", d.pid.out}};
  return values.at(name);
}

struct Cycle {
  SectorArray dists;
  int critical_sectors;
  int near_sectors;
  Branch branch;
  PidEvent event;
  bool pid_active_after;
  bool pid_lost;
  std::vector<Check> checks;
};

struct LawCase {
  const char* name;
  Wanted wanted;
  std::vector<Cycle> cycles;  // one per 100 ms, state carried over
};

// Where the numbers come from: the worked examples of the law (quoted values)
// or, marked "computed", the formulas evaluated by hand:
//   k_n = 1 - exp(-(d - 0.7) * 3), k_c = 1.1 - exp(-1.5 * (0.7 - d)),
//   i += e * 0.1, d += (e - e_prev) / 0.1, out = 0.3 e + 0.15 i + 0.01 d.
const std::vector<LawCase> LAW_CASES{
    {"all sectors free: the wanted velocity passes", FORWARD,
     {{ring(FREE_M), 0, 0, Branch::none, PidEvent::none, false, false,
       {{"vx", 0.2}, {"vy", 0.0}}}}},
    {"no readings: twelve critical sectors, no repulsion, k_c 0", FORWARD,
     {{ring(-1.0), 12, 0, Branch::critical, PidEvent::none, false, false,
       {{"vx", 0.2}, {"vy", 0.0}, {"k_c", 0.0}}}}},
    {"sector 0 at 1.0 m: k_n 0.593430, vx 0.118686", FORWARD,
     {{free_but(0, 1.0), 0, 1, Branch::near, PidEvent::none, false, false,
       {{"k_n", 0.593430}, {"kx", 0.593430}, {"ky", 0.0}, {"vx", 0.118686}, {"vy", 0.0}}}}},
    {"sector 0 at 0.5 m: PID engages and backs away", FORWARD,
     {{free_but(0, 0.5), 1, 0, Branch::critical, PidEvent::activated, true, false,
       {{"error", -0.2}, {"i", -0.02}, {"d", -2.0}, {"out", -0.083}, {"vx", -0.083},
        {"vy", 0.0}, {"k_c", 0.0}}},
      {free_but(0, 0.5), 1, 0, Branch::critical, PidEvent::none, true, false,
       {{"error", -0.2}, {"i", -0.04}, {"d", -2.0}, {"out", -0.086}, {"vx", -0.086}}}}},
    {"sector 3 at 0.4 m: repulsion to the left plus the forward command", FORWARD,
     {{free_but(3, 0.4), 1, 0, Branch::critical, PidEvent::none, false, false,
       {{"k_c", 0.462372}, {"vx", 0.2, 1e-12}, {"vy", 0.138712}}}}},
    {"wanted (0, -0.2) with sector 3 at 1.0 m: lateral motion reversed and reduced", RIGHT,
     {{free_but(3, 1.0), 0, 1, Branch::near, PidEvent::none, false, false,
       {{"k_n", 0.593430}, {"kx", 0.403779}, {"ky", -0.434882}, {"vx", 0.0}, {"vy", 0.086976}}}}},
    {"exactly 0.7 m is near, not critical (computed: k_n 0 stops)", FORWARD,
     {{free_but(0, 0.7), 0, 1, Branch::near, PidEvent::none, false, false,
       {{"k_n", 0.0}, {"vx", 0.0}}}}},
    {"exactly 1.3 m is free", FORWARD,
     {{free_but(0, 1.3), 0, 0, Branch::none, PidEvent::none, false, false, {{"vx", 0.2}}}}},
    {"released at 0.86 m, the near branch shapes the same call (computed k_n 0.381217)",
     FORWARD,
     {{free_but(0, 0.5), 1, 0, Branch::critical, PidEvent::activated, true, false, {}},
      {free_but(0, 0.86), 0, 1, Branch::near, PidEvent::deactivated, false, false,
       {{"k_n", 0.381217}, {"vx", 0.0762433}}}}},
    {"not released at exactly 0.85 m (computed PID step on error 0.15)", FORWARD,
     {{free_but(0, 0.5), 1, 0, Branch::critical, PidEvent::activated, true, false, {}},
      {free_but(0, 0.85), 0, 1, Branch::critical, PidEvent::none, true, false,
       {{"error", 0.15}, {"i", -0.005}, {"d", 1.5}, {"out", 0.05925}, {"vx", 0.05925}}}}},
    {"jump to 2.0 m: one PID step on the previous error, then off (computed)", FORWARD,
     {{free_but(0, 0.5), 1, 0, Branch::critical, PidEvent::activated, true, false, {}},
      {free_but(0, 2.0), 0, 0, Branch::critical, PidEvent::none, false, true,
       {{"error", -0.2}, {"i", -0.04}, {"d", -2.0}, {"out", -0.086}, {"vx", -0.086}}},
      {free_but(0, 2.0), 0, 0, Branch::none, PidEvent::none, false, false, {{"vx", 0.2}}}}},
    {"hover with sector 0 at 0.5 m: no engagement, repulsion only (computed k_c 0.359182)",
     HOVER,
     {{free_but(0, 0.5), 1, 0, Branch::critical, PidEvent::none, false, false,
       {{"k_c", 0.359182}, {"vx", -0.0718364}, {"vy", 0.0}}}}},
};

int count_bands(const LawDecision& d, Band band) {
  int n = 0;
  for (Band b : d.bands) n += b == band ? 1 : 0;
  return n;
}

TEST(SectorLaw, WorkedCases) {
  for (const LawCase& c : LAW_CASES) {
    SCOPED_TRACE(c.name);
    bool pid_active = false;
    PidState pid;
    for (size_t n = 0; n < c.cycles.size(); ++n) {
      SCOPED_TRACE("cycle " + std::to_string(n + 1));
      const Cycle& cycle = c.cycles[n];
      const LawInput input{cycle.dists, c.wanted.v, c.wanted.angle_rad, c.wanted.sector,
                           c.wanted.no_command, CYCLE_MS, pid_active, pid};
      const LawDecision d = sector_law::decide(input, PARAMS);
      EXPECT_EQ(count_bands(d, Band::critical), cycle.critical_sectors);
      EXPECT_EQ(count_bands(d, Band::near), cycle.near_sectors);
      EXPECT_EQ(d.crit, cycle.critical_sectors > 0);
      EXPECT_EQ(d.near, cycle.near_sectors > 0);
      EXPECT_EQ(d.branch, cycle.branch);
      EXPECT_EQ(d.event, cycle.event);
      EXPECT_EQ(d.pid_active, cycle.pid_active_after);
      EXPECT_EQ(d.pid_lost, cycle.pid_lost);
      for (const Check& check : cycle.checks) {
        EXPECT_NEAR(value_of(d, check.name), check.value, check.tolerance) << check.name;
      }
      pid_active = d.pid_active;
      pid = d.pid;
    }
  }
}

TEST(SectorLaw, BandArraysHoldOnlyTheirBand) {
  SectorArray dists = ring(FREE_M);
  dists[2] = 0.5;
  dists[7] = 1.0;
  dists[9] = -0.1;  // a reading shorter than the hull: critical, yet not positive
  const LawDecision d = sector_law::decide(
      {dists, FORWARD.v, FORWARD.angle_rad, FORWARD.sector, false, CYCLE_MS, false, {}}, PARAMS);
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(d.sectors_crit_m[k], k == 2 ? 0.5 : k == 9 ? -0.1 : -1.0);
    EXPECT_EQ(d.sectors_near_m[k], k == 7 ? 1.0 : -1.0);
  }
  // Only sector 2 pushes: error 0.2, k_c = 1.1 - exp(-0.3), direction -60 degrees.
  const double push = 0.2 * (1.1 - std::exp(-0.3));
  EXPECT_NEAR(d.command.vx, 0.2 - push * std::cos(-2 * PARAMS.sect_ang_rad), 1e-12);
  EXPECT_NEAR(d.command.vy, -push * std::sin(-2 * PARAMS.sect_ang_rad), 1e-12);
}

TEST(SectorGeometry, GetSector) {
  const struct {
    double angle_rad;
    int sector;
    const char* why;
  } cases[] = {
      {0.0, 0, "straight ahead"},
      {-0.0, 0, "negative zero, the forward command's angle"},
      {0.2617993877991494, 1, "+15 degrees opens sector 1"},
      {-0.2617993877991494, 0, "-15 degrees is still sector 0"},
      {std::nextafter(0.2617993877991494, 0.0), 0, "just below +15 degrees"},
      {PI, 6, "behind"},
      {-PI, 6, "behind, from the other side"},
      {PI / 2.0, 3, "right"},
      {-PI / 2.0, 9, "left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sector_law::get_sector(c.angle_rad), c.sector) << c.why;
  }
}

TEST(SectorGeometry, EveryAngleFromAtan2HasASector) {
  constexpr int STEPS = 7200;
  for (int i = 0; i <= STEPS; ++i) {
    const double angle = -PI + 2.0 * PI * i / STEPS;
    const int s = sector_law::get_sector(angle);
    ASSERT_GE(s, 0) << angle;
    ASSERT_LT(s, sector_law::NUM_OF_SECTORS) << angle;
  }
}

TEST(SectorGeometry, DistsToString) {
  EXPECT_EQ(sector_law::dists_to_string(ring(-1.0)),
            "-1.000000 -1.000000 -1.000000 -1.000000 -1.000000 -1.000000 -1.000000 -1.000000 "
            "-1.000000 -1.000000 -1.000000 -1.000000");
  const SectorArray mixed{0.5, -0.1, 12.25, 1.6, 0.0, 1e-7, 6.01, 2.0, 3.0, 4.0, 5.0, 100.0};
  EXPECT_EQ(sector_law::dists_to_string(mixed),
            "0.500000 -0.100000 12.250000 1.600000 0.000000 0.000000 6.010000 2.000000 "
            "3.000000 4.000000 5.000000 100.000000");
}

TEST(SectorFilter, CapsTheMiddleReadingByTheLargerNeighbour) {
  const struct {
    double a, b, c, expected;
    const char* why;
  } cases[] = {
      {2.0, 5.0, 2.0, 2.0, "upward spike in the middle is removed"},
      {5.0, 2.0, 5.0, 2.0, "dip in the middle passes"},
      {3.0, 2.0, 1.0, 2.0, "rising series: the previous reading"},
      {1.0, 2.0, 3.0, 2.0, "falling series: the previous reading"},
      {4.0, 4.0, 1.0, 4.0, "a step that holds for two readings passes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sector_law::filter_three(c.a, c.b, c.c), c.expected) << c.why;
  }
}

}  // namespace

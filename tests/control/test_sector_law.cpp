// The avoidance law cycle by cycle, on exact sector distances, and the sector
// geometry it rests on.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "sector_law.hpp"

namespace velta {

using sector_law::Band;
using sector_law::Branch;
using sector_law::LawDecision;
using sector_law::LawInput;
using sector_law::LawParams;
using sector_law::PidEvent;
using sector_law::PidState;
using sector_law::PlanarVelocity;
using sector_law::SectorArray;
using sector_law::SectorMask;

namespace {

constexpr double PI = 3.14159265358979323846;
// The worked values are mostly rounded to six decimals, which puts them up to 5e-7 off; this
// covers that rounding.
constexpr double TOLERANCE = 1e-6;
// Equals 0.1 s, the step in the worked integrals and derivatives: an error of -0.2 adds -0.02 to
// the integral in one cycle.
constexpr double CYCLE_MS = 100.0;
// Well past the near limit of 1.3 m, so a sector at this distance neither slows nor pushes.
constexpr double FREE_M = 3.0;

// The law's defaults, which the controllers fly. The worked values below
// were computed by hand from them: critical 0.7 m, near 1.3 m, release margin
// 0.15 m, sector width 0.5235987755983333 rad, T_c 1.5, T_n 3.0, gains P 0.3,
// I 0.15, D 0.01; the pushes summed.
const LawParams PARAMS{};

// A wanted velocity with the angle, sector and no-command flag eval derives
// from it: angle = atan2(-vy, vx).
struct Wanted {
  PlanarVelocity v;
  double angle_rad;
  // Must agree with angle_rad by hand, as nothing here derives it: pi/2 divided by the width of
  // pi/6 gives sector 3.
  int sector;
  // Tells hovering from flying forward, since both have angle -0.0 and sector 0. With sector 0 at
  // 0.5 m, FORWARD engages the PID but HOVER gets repulsion alone.
  bool no_command;
};
const Wanted FORWARD{{0.2, 0.0}, -0.0, 0, false};       // atan2(-0, 0.2) = -0
const Wanted RIGHT{{0.0, -0.2}, PI / 2.0, 3, false};    // atan2(0.2, 0) = pi/2
const Wanted HOVER{{0.0, 0.0}, -0.0, 0, true};          // atan2(-0, 0) = -0

// Also used with -1.0, the filler for a sector that holds no distance.
SectorArray ring(double all_m) {
  SectorArray dists;
  dists.fill(all_m);
  return dists;
}

// The sector is used as an index without a check, so it must lie in 0 to 11.
SectorArray free_but(int sector, double dist_m) {
  SectorArray dists = ring(FREE_M);
  dists[sector] = dist_m;
  return dists;
}

// The second sector is written last, so it wins if both name the same one.
SectorArray free_but(int sector, double dist_m, int other, double other_m) {
  SectorArray dists = free_but(sector, dist_m);
  dists[other] = other_m;
  return dists;
}

SectorMask blind_at(std::initializer_list<int> sectors) {
  // The braces start the entries at false; without them the sectors not listed would hold
  // indeterminate values.
  SectorMask blind{};
  for (int k : sectors) blind[k] = true;
  return blind;
}

SectorMask all_blind() {
  // Needs no braces, because fill writes the whole mask before it is read.
  SectorMask blind;
  blind.fill(true);
  return blind;
}

struct Check {
  // A key of the map in value_of, not free text.
  const char* name;
  double value;
  // Tightened where the result should be exact up to rounding, such as a forward speed of 0.2 that
  // a push straight to the side must leave alone.
  double tolerance = TOLERANCE;
};

// An unknown name makes at() throw, which fails the test, so a mistyped check cannot pass
// unnoticed.
double value_of(const LawDecision& d, const std::string& name) {
  const std::map<std::string, double> values{
      {"vx", d.command.vx},    {"vy", d.command.vy},   {"k_c", d.k_c},       {"k_n", d.k_n},
      {"kx", d.kx},            {"ky", d.ky},           {"error", d.pid.error}, {"i", d.pid.i_error},
      {"d", d.pid.d_error},    {"out", d.pid.out}};
  return values.at(name);
}

struct Cycle {
  SectorArray dists;
  // Counts blind sectors too, whatever distance they hold: one blind sector in a ring at 3.0 m
  // gives 1.
  int critical_sectors;
  int near_sectors;
  // Need not follow from the two counts. At 0.85 m after an engagement the sector is near, yet the
  // branch stays critical, because the PID lets go only beyond 0.7 + 0.15 m.
  Branch branch;
  PidEvent event;
  // The state after the cycle, which is also what the next cycle starts from.
  bool pid_active_after;
  // True when the PID ends because its sector is suddenly free, as in the jump from 0.5 m to 2.0
  // m; a normal release at 0.86 m leaves it false and gives the event deactivated.
  bool pid_lost;
  // Quantities not listed go unchecked, and the list may be empty when a cycle just sets up the
  // next one.
  std::vector<Check> checks;
  SectorMask blind{};  // sectors without data
};

struct LawCase {
  const char* name;
  Wanted wanted;
  // A two-cycle example at 0.5 m: the error is -0.2 in both. First i = -0.02, d = -2.0 and out =
  // -0.06 - 0.003 - 0.02 = -0.083. Then i = -0.04 while d gains nothing, as the error has not
  // changed, so out = -0.086.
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
    // Changed by the fresh-data rule: without data ahead the vehicle holds
    // (the law as first written passed the forward command, vx 0.2).
    {"no readings: twelve critical sectors, no repulsion, k_c 0, hold", FORWARD,
     {{ring(-1.0), 12, 0, Branch::hold, PidEvent::none, false, false,
       {{"vx", 0.0}, {"vy", 0.0}, {"k_c", 0.0}}, all_blind()}}},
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

    // Fresh data or no motion (computed).
    {"blind ahead, the rest free: hold, the PID stays off", FORWARD,
     {{ring(FREE_M), 1, 0, Branch::hold, PidEvent::none, false, false,
       {{"vx", 0.0}, {"vy", 0.0}}, blind_at({0})}}},
    {"blind ahead while the PID holds: hold, the PID is neither stepped nor released", FORWARD,
     {{free_but(0, 0.5), 1, 0, Branch::critical, PidEvent::activated, true, false, {{"i", -0.02}}},
      {ring(FREE_M), 1, 0, Branch::hold, PidEvent::none, true, false,
       {{"vx", 0.0}, {"vy", 0.0}, {"i", -0.02}}, blind_at({0})}}},
    {"blind at 30 deg right: forward loses its component toward it (0.05, 0.0866)", FORWARD,
     {{ring(FREE_M), 1, 0, Branch::critical, PidEvent::none, false, false,
       {{"vx", 0.05}, {"vy", 0.0866025}}, blind_at({1})}}},
    {"blind at 30 deg right and left: what is left points back, so it stops", FORWARD,
     {{ring(FREE_M), 2, 0, Branch::critical, PidEvent::none, false, false,
       {{"vx", 0.0}, {"vy", 0.0}}, blind_at({1, 11})}}},
    {"blind at 90 deg right: forward has no component toward it", FORWARD,
     {{ring(FREE_M), 1, 0, Branch::critical, PidEvent::none, false, false,
       {{"vx", 0.2}, {"vy", 0.0}}, blind_at({3})}}},

    // The PID bounded (computed): out = 0.3 e + 0.15 i + 0.01 d, limited to
    // the wanted 0.2 m/s; at the limit the integral does not grow.
    {"sector 0 at 0.1 m: PID out -0.249 limited to -0.2, integral held at 0", FORWARD,
     {{free_but(0, 0.1), 1, 0, Branch::critical, PidEvent::activated, true, false,
       {{"error", -0.6}, {"i", 0.0}, {"d", -6.0}, {"out", -0.2}, {"vx", -0.2}}},
      {free_but(0, 0.1), 1, 0, Branch::critical, PidEvent::none, true, false,
       {{"i", 0.0}, {"d", -6.0}, {"out", -0.2}, {"vx", -0.2}}}}},
    {"pocket, 0.5 m ahead and behind: no backing into the rear, its push not into the front",
     FORWARD,
     {{free_but(0, 0.5, 6, 0.5), 2, 0, Branch::critical, PidEvent::activated, true, false,
       {{"out", -0.083}, {"k_c", 0.359182}, {"vx", 0.0}, {"vy", 0.0}}}}},
    {"PID holding with sector 3 at 0.4 m: it backs away and sector 3 still pushes", FORWARD,
     {{free_but(0, 0.5, 3, 0.4), 2, 0, Branch::critical, PidEvent::activated, true, false,
       {{"out", -0.083}, {"k_c", 0.462372}, {"vx", -0.083}, {"vy", 0.138712}}}}},

    // Shorter than the hull is the closest reading there is (computed).
    {"sector 0 at -0.1 m: the PID engages on error -0.7 and backs away at the limit", FORWARD,
     {{free_but(0, -0.1), 1, 0, Branch::critical, PidEvent::activated, true, false,
       {{"error", -0.7}, {"out", -0.2}, {"vx", -0.2}, {"vy", 0.0}}}}},
    {"hover with sector 3 at -0.1 m: pushes as from the hull, 0.7 * 0.750062", HOVER,
     {{free_but(3, -0.1), 1, 0, Branch::critical, PidEvent::none, false, false,
       {{"k_c", 0.750062}, {"vx", 0.0}, {"vy", 0.525044}}}}},
};

// Counts over the band given to each sector, so it checks the classification apart from the branch
// that was taken.
int count_bands(const LawDecision& d, Band band) {
  int n = 0;
  for (Band b : d.bands) n += b == band ? 1 : 0;
  return n;
}

// Runs each case as a short flight: one call of decide per cycle, with the PID's state handed on
// from the decision before.
TEST(SectorLaw, WorkedCases) {
  for (const LawCase& c : LAW_CASES) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that no case inherits an engaged PID or an integral. The first
    // derivative of -2.0 at 0.5 m also depends on a previous error of 0.
    bool pid_active = false;
    PidState pid;
    for (size_t n = 0; n < c.cycles.size(); ++n) {
      SCOPED_TRACE("cycle " + std::to_string(n + 1));
      const Cycle& cycle = c.cycles[n];
      // The fields are filled by position, so their order must match LawInput. The last one is the
      // blind mask, which the tests below leave out when no sector is blind.
      const LawInput input{cycle.dists, c.wanted.v, c.wanted.angle_rad, c.wanted.sector,
                           c.wanted.no_command, CYCLE_MS, pid_active, pid, cycle.blind};
      const LawDecision d = sector_law::decide(input, PARAMS);
      EXPECT_EQ(count_bands(d, Band::critical), cycle.critical_sectors);
      EXPECT_EQ(count_bands(d, Band::near), cycle.near_sectors);
      // The summary flags must agree with the bands, including when a sector is critical merely
      // for being blind.
      EXPECT_EQ(d.crit, cycle.critical_sectors > 0);
      EXPECT_EQ(d.near, cycle.near_sectors > 0);
      EXPECT_EQ(d.branch, cycle.branch);
      EXPECT_EQ(d.event, cycle.event);
      EXPECT_EQ(d.pid_active, cycle.pid_active_after);
      EXPECT_EQ(d.pid_lost, cycle.pid_lost);
      for (const Check& check : cycle.checks) {
        EXPECT_NEAR(value_of(d, check.name), check.value, check.tolerance) << check.name;
      }
      // decide gets its PID state through the input, so the caller must carry it over. Without
      // these two lines the second cycle at 0.5 m would activate the PID again and its integral
      // would stay at -0.02.
      pid_active = d.pid_active;
      pid = d.pid;
    }
  }
}

// Puts one sector in the critical band, one in the near band and one inside the hull, then checks
// both the sorted arrays and the command that results.
TEST(SectorLaw, BandArraysHoldOnlyTheirBand) {
  SectorArray dists = ring(FREE_M);
  dists[2] = 0.5;
  dists[7] = 1.0;
  dists[9] = -0.1;  // a reading shorter than the hull: critical, not positive
  const LawDecision d = sector_law::decide(
      {dists, FORWARD.v, FORWARD.angle_rad, FORWARD.sector, false, CYCLE_MS, false, {}}, PARAMS);
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) {
    SCOPED_TRACE(k);
    // A sector outside the band holds -1.0, but a negative entry is not proof of absence: sector 9
    // keeps its reading of -0.1 as it was read.
    EXPECT_EQ(d.sectors_crit_m[k], k == 2 ? 0.5 : k == 9 ? -0.1 : -1.0);
    EXPECT_EQ(d.sectors_near_m[k], k == 7 ? 1.0 : -1.0);
  }
  // Sector 2 pushes with error 0.2 along -60 degrees; sector 9 (left), shorter
  // than the hull, pushes hardest, as from the hull: error 0.7 (before the
  // mend it pushed nothing).
  const double push2 = 0.2 * (1.1 - std::exp(-0.3));
  // The distance is taken as 0 rather than -0.1, so the error is 0.7, not 0.8, and the exponent is
  // 1.5 * 0.7 = 1.05. The push comes to about 0.525.
  const double push9 = 0.7 * (1.1 - std::exp(-1.05));
  // Sector 2 pushes back and to the left with about 0.0718, half of it along x: 0.2 - 0.0359 =
  // 0.1641. Sector 9 lies at a right angle to x and adds nothing here.
  EXPECT_NEAR(d.command.vx, 0.2 - push2 * std::cos(-2 * PARAMS.sect_ang_rad), 1e-12);
  // Left is positive y. Sector 2 gives about +0.0622 and sector 9 about -0.525, which leaves
  // roughly -0.463, a move to the right.
  EXPECT_NEAR(d.command.vy, -push2 * std::sin(-2 * PARAMS.sect_ang_rad) - push9, 1e-12);
}

TEST(SectorLaw, NeverTowardASectorShorterThanTheHull) {
  // Forward with sector 1 (30 degrees right) inside the hull: its push and
  // the forward command still leave a component toward it, which goes.
  const LawDecision d = sector_law::decide(
      {free_but(1, -0.2), FORWARD.v, FORWARD.angle_rad, FORWARD.sector, false, CYCLE_MS, false, {}},
      PARAMS);
  // A unit vector, so its dot product with the command is the speed toward sector 1 in m/s.
  const PlanarVelocity u1 = sector_law::sector_direction(1, PARAMS.sect_ang_rad);
  // Zero is allowed, as sliding along the edge is not moving toward it; 1e-12 absorbs rounding.
  EXPECT_LE(d.command.vx * u1.vx + d.command.vy * u1.vy, 1e-12);
  EXPECT_GT(d.command.vy, 0.0);  // away to the left
}

// Calls repulsion directly, without the PID or the trimming of the command, so that the two
// settings differ in nothing but the division.
TEST(SectorLaw, AveragedRepulsionDividesByThePushers) {
  LawParams averaged = PARAMS;
  averaged.average_repulsion = true;
  SectorMask pushing{};
  // A filler of -1.0 marks the sectors as not critical; the mask is set alongside each distance to
  // say which of them push.
  SectorArray crit = ring(-1.0);
  crit[3] = 0.4;
  pushing[3] = true;
  const sector_law::Repulsion one_summed = sector_law::repulsion(crit, pushing, PARAMS);
  const sector_law::Repulsion one_averaged = sector_law::repulsion(crit, pushing, averaged);
  // With one pusher the divisor is 1, so averaging must change nothing: both give 0.3 * 0.462372 =
  // 0.138712 to the left.
  EXPECT_DOUBLE_EQ(one_averaged.push.vy, one_summed.push.vy);
  crit[4] = 0.5;
  pushing[4] = true;
  const sector_law::Repulsion two_summed = sector_law::repulsion(crit, pushing, PARAMS);
  const sector_law::Repulsion two_averaged = sector_law::repulsion(crit, pushing, averaged);
  EXPECT_NEAR(two_averaged.push.vx, two_summed.push.vx / 2, 1e-15);
  // Sector 3 gives 0.1387 and sector 4 about 0.0622 along y: 0.2009 summed, 0.1005 averaged.
  EXPECT_NEAR(two_averaged.push.vy, two_summed.push.vy / 2, 1e-15);
  // Averaging divides the push, not the gain, so k_c stays the same.
  EXPECT_EQ(two_averaged.k_c, two_summed.k_c);
}

TEST(SectorLaw, PidStaysBoundedThroughALongHold) {
  // A pocket, 0.65 m ahead and behind, held for a minute: the integral grows
  // only until the output reaches the wanted speed, and the vehicle never
  // moves.
  constexpr int MINUTE_OF_CYCLES = 600;
  // The error is 0.65 - 0.7 = -0.05, so the proportional and derivative parts come to 0.015 +
  // 0.005 = 0.02 in size.
  const double p_and_d_mps = 0.3 * 0.05 + 0.01 * 0.05 / 0.1;
  // An upper limit whatever the signs: 0.22 / 0.15 plus one step of 0.005 is about 1.472. An
  // integral that never stopped would reach 600 * 0.005 = 3.0 and fail.
  const double max_integral = (0.2 + p_and_d_mps) / 0.15 + 0.05 * 0.1;
  bool pid_active = false;
  PidState pid;
  for (int n = 0; n < MINUTE_OF_CYCLES; ++n) {
    const LawDecision d = sector_law::decide({free_but(0, 0.65, 6, 0.65), FORWARD.v, FORWARD.angle_rad,
                                              FORWARD.sector, false, CYCLE_MS, pid_active, pid},
                                             PARAMS);
    // ASSERT ends the test at the first bad cycle, since a broken state would otherwise fail in
    // the hundreds of cycles after it.
    ASSERT_TRUE(d.pid_active) << n;
    // No tolerance is needed, because the output is cut to the wanted speed itself.
    ASSERT_LE(std::fabs(d.pid.out), 0.2) << n;
    ASSERT_LE(std::fabs(d.pid.i_error), max_integral) << n;
    // The PID wants to back into the rear sector and the rear sector pushes toward the front; both
    // parts are dropped, so the command is zero although the PID's output is not.
    ASSERT_NEAR(d.command.vx, 0.0, 1e-12) << n;
    ASSERT_NEAR(d.command.vy, 0.0, 1e-12) << n;
    pid_active = d.pid_active;
    pid = d.pid;
  }
  // Shows that the limit was really reached. All three parts are negative, so the integral has to
  // supply 0.18 / 0.15 = 1.2, which takes about 240 of the 600 cycles.
  EXPECT_NEAR(pid.out, -0.2, 1e-12);
}

// Checks the trimming on its own. With sectors 2 and 10 forbidden, taking out the 0.1 m/s toward
// sector 2 leaves (0.15, 0.0866), which heads toward sector 10 at 0.15 m/s, so the expected answer
// is to stop.
TEST(SectorLaw, WithoutMotionTowardForbiddenSectors) {
  const double w = PARAMS.sect_ang_rad;
  const struct {
    PlanarVelocity v;
    SectorMask forbidden;
    PlanarVelocity expected;
    const char* why;
  } cases[] = {
      {{0.2, 0.0}, {}, {0.2, 0.0}, "nothing forbidden"},
      {{0.2, 0.0}, blind_at({6}), {0.2, 0.0}, "away from the forbidden sector"},
      {{0.2, 0.0}, blind_at({0}), {0.0, 0.0}, "straight at it"},
      {{0.2, 0.1}, blind_at({0}), {0.0, 0.1}, "the sideways part stays"},
      {{0.2, 0.0}, blind_at({2, 10}), {0.0, 0.0}, "hemmed in at 60 degrees either side"},
  };
  for (const auto& c : cases) {
    const PlanarVelocity v = sector_law::without_motion_toward(c.v, c.forbidden, w);
    EXPECT_NEAR(v.vx, c.expected.vx, 1e-12) << c.why;
    EXPECT_NEAR(v.vy, c.expected.vy, 1e-12) << c.why;
  }
}

TEST(SectorGeometry, SectorOfMountYaw) {
  // The robot configuration's yaw turns counter-clockwise: -30 degrees looks
  // right, sector 1; 7.5 degrees either side of a centre stays in it.
  const struct {
    double yaw_rad;
    int sector;
  } cases[] = {{0.0, 0}, {-PI / 6, 1}, {-PI / 2, 3}, {PI / 2, 9}, {-PI, 6}, {PI, 6},
               {-PI / 6 - PI / 24, 1}, {-PI / 6 + PI / 24, 1}, {-11 * PI / 6, 11}, {2 * PI, 0},
               // On an edge, written to 16 digits: the sector that starts there.
               {0.2617993877991494, 0}, {-0.2617993877991494, 1}, {2.879793265790644, 7},
               {-2.879793265790644, 6}};
  // Yaw and the law's angle have opposite signs, which decides the edges: a yaw of -165 degrees is
  // an angle of +165, where sector 6 starts, and a yaw of +165 is an angle of 195, where sector 7
  // starts.
  for (const auto& c : cases) EXPECT_EQ(sector_law::sector_of_mount_yaw(c.yaw_rad), c.sector) << c.yaw_rad;
}

// A sector includes its lower edge and excludes its upper one, so sector 0 runs from -15 degrees
// up to, but not including, +15. The nextafter row takes the largest double below that edge.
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
  // Steps of 0.05 degrees, so the sweep passes at or within rounding of the sector edges, which
  // lie 300 steps from the centre lines.
  constexpr int STEPS = 7200;
  // Includes both ends, because atan2 can return -pi as well as pi.
  for (int i = 0; i <= STEPS; ++i) {
    const double angle = -PI + 2.0 * PI * i / STEPS;
    const int s = sector_law::get_sector(angle);
    ASSERT_GE(s, 0) << angle;
    ASSERT_LT(s, sector_law::NUM_OF_SECTORS) << angle;
  }
}

// The text has six decimals per value, single spaces between them and none at the end, in sector
// order from 0.
TEST(SectorGeometry, DistsToString) {
  EXPECT_EQ(sector_law::dists_to_string(ring(-1.0)),
            "-1.000000 -1.000000 -1.000000 -1.000000 -1.000000 -1.000000 -1.000000 -1.000000 "
            "-1.000000 -1.000000 -1.000000 -1.000000");
  // Mixes values that the format could spoil: 1e-7 rounds to 0.000000 rather than turning into an
  // exponent, and a negative reading keeps its sign.
  const SectorArray mixed{0.5, -0.1, 12.25, 1.6, 0.0, 1e-7, 6.01, 2.0, 3.0, 4.0, 5.0, 100.0};
  EXPECT_EQ(sector_law::dists_to_string(mixed),
            "0.500000 -0.100000 12.250000 1.600000 0.000000 0.000000 6.010000 2.000000 "
            "3.000000 4.000000 5.000000 100.000000");
}

// The expected values follow min(b, max(a, c)): for 2, 5, 2 that is min(5, 2) = 2, and for 4, 4, 1
// it is min(4, 4) = 4. The cost is a delay of one reading on a steady rise or fall.
TEST(SectorFilter, CapsTheMiddleReadingByTheLargerNeighbour) {
  const struct {
    // Here a is the newest reading and c the oldest, which is why 3, 2, 1 is called rising. The
    // history test below lists its readings the other way round.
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

// Until three readings exist the newest must pass as it is: for 2 then 5, filtering with an empty
// oldest place would give the older 2 instead of 5.
TEST(SectorFilter, HistoryFiltersFromItsThirdPositiveReading) {
  const struct {
    std::vector<double> readings_m;  // oldest first
    double expected_m;
    const char* why;
  } cases[] = {
      {{}, sector_law::NO_DISTANCE_M, "no reading yet"},
      {{2.0}, 2.0, "one reading: itself"},
      {{2.0, 5.0}, 5.0, "two readings: the newest, unfiltered"},
      {{2.0, 5.0, 2.0}, 2.0, "three: the middle spike is capped"},
      {{5.0, 2.0, 5.0}, 2.0, "three: the dip passes"},
      {{1.0, 2.0, 3.0}, 2.0, "three rising: the previous reading"},
      {{0.0, 5.0, 2.0}, 2.0, "an oldest reading of 0 counts as none"},
      {{9.0, 2.0, 5.0, 2.0}, 2.0, "only the last three count"},
  };
  for (const auto& c : cases) {
    // A new history for each row, so readings from the row before do not count toward the three.
    sector_law::ReadingHistory history;
    for (double r : c.readings_m) history.push(r);
    EXPECT_EQ(history.filtered_m(), c.expected_m) << c.why;
  }
  // Swapping newest and oldest would leave the filtered value unchanged in the rows above, so the
  // order in which push shifts the readings is checked on the fields themselves.
  sector_law::ReadingHistory history;
  for (double r : {1.0, 2.0, 3.0}) history.push(r);
  EXPECT_EQ(history.newest, 3.0);
  EXPECT_EQ(history.previous, 2.0);
  EXPECT_EQ(history.oldest, 1.0);
}

}  // namespace

}  // namespace velta

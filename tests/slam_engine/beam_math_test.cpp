#include "BreezySLAM/cpp/beam_math.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace beam_math;

namespace {

struct DivisionCase {
  int64_t a;
  int64_t b;
  int64_t floor;
  int64_t ceil;
};

TEST(BeamMath, FloorAndCeilingDivisionForEverySign) {
  // Expected: the mathematical floor / ceiling of a / b.
  const DivisionCase cases[] = {
      {7, 2, 3, 4},   {-7, 2, -4, -3}, {7, -2, -4, -3}, {-7, -2, 3, 4},
      {6, 2, 3, 3},   {-6, 2, -3, -3}, {0, 5, 0, 0},    {0, -5, 0, 0},
      {1, FIXED_ONE, 0, 1}, {-1, FIXED_ONE, -1, 0},
  };
  for (const DivisionCase& c : cases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.floor) << c.a << " / " << c.b;
    EXPECT_EQ(ceil_div(c.a, c.b), c.ceil) << c.a << " / " << c.b;
  }
}

struct TraceCase {
  double start_x;
  double start_y;
  double angle_deg;
  double length;
  // The cell holding start + length * (cos, sin); the end points are chosen
  // where the digital line and the exact line agree.
  Cell end;
};

TEST(BeamMath, TraceEndsInTheCellOfTheEndPoint) {
  const TraceCase cases[] = {
      {10.5, 10.5, 0.0, 5.0, {15, 10}},     {10.5, 10.5, 90.0, 5.0, {10, 15}},
      {10.5, 10.5, 180.0, 5.0, {5, 10}},    {10.5, 10.5, -90.0, 5.0, {10, 5}},
      // 10.5 + 6 cos 30 = 15.696, 10.5 + 6 sin 30 = 13.5
      {10.5, 10.5, 30.0, 6.0, {15, 13}},
      // 10.5 + 6 cos 120 = 7.5, 10.5 + 6 sin 120 = 15.696
      {10.5, 10.5, 120.0, 6.0, {7, 15}},
      // 10.5 + 6 cos 210 = 5.304, 10.5 + 6 sin 210 = 7.5
      {10.5, 10.5, 210.0, 6.0, {5, 7}},
      // 10.5 + 6 cos 300 = 13.5, 10.5 + 6 sin 300 = 5.304
      {10.5, 10.5, 300.0, 6.0, {13, 5}},
      {10.5, 10.5, 0.0, 0.0, {10, 10}},
      // Starting outside the grid is fine: -3.5 + 10 = 6.5.
      {-3.5, 2.5, 0.0, 10.0, {6, 2}},
  };
  for (const TraceCase& c : cases) {
    const std::optional<BeamTrace> trace = trace_beam(c.start_x, c.start_y, deg_to_rad(c.angle_deg), c.length);
    ASSERT_TRUE(trace.has_value());
    const Cell end = cell_at(*trace, trace->end_step);
    EXPECT_EQ(end.column, c.end.column) << "angle " << c.angle_deg;
    EXPECT_EQ(end.row, c.end.row) << "angle " << c.angle_deg;
    const Cell start = cell_at(*trace, 0);
    EXPECT_EQ(start.column, static_cast<int64_t>(std::floor(c.start_x)));
    EXPECT_EQ(start.row, static_cast<int64_t>(std::floor(c.start_y)));
  }
}

TEST(BeamMath, TraceRefusesWhatItCannotTrace) {
  const double nan = std::nan("");
  EXPECT_FALSE(trace_beam(nan, 1.0, 0.0, 1.0));
  EXPECT_FALSE(trace_beam(1.0, INFINITY, 0.0, 1.0));
  EXPECT_FALSE(trace_beam(1.0, 1.0, nan, 1.0));
  EXPECT_FALSE(trace_beam(1.0, 1.0, 0.0, -1.0));
  EXPECT_FALSE(trace_beam(1.0, 1.0, 0.0, 2.0 * MAX_LENGTH_CELLS));
  EXPECT_FALSE(trace_beam(-2.0 * MAX_START_CELLS, 1.0, 0.0, 1.0));
}

TEST(BeamMath, ConsecutiveCellsOfATraceTouch) {
  // A digital line moves one cell along its major axis per step and at most
  // one along the other.
  for (double angle_deg = -180.0; angle_deg < 180.0; angle_deg += 7.3) {
    const std::optional<BeamTrace> trace = trace_beam(50.3, 49.8, deg_to_rad(angle_deg), 40.0);
    ASSERT_TRUE(trace);
    for (int64_t step = 0; step < trace->end_step; ++step) {
      const Cell a = cell_at(*trace, step);
      const Cell b = cell_at(*trace, step + 1);
      EXPECT_LE(std::abs(a.column - b.column), 1);
      EXPECT_LE(std::abs(a.row - b.row), 1);
      EXPECT_EQ(std::abs(a.column - b.column) + std::abs(a.row - b.row) > 0, true);
    }
  }
}

// Every step of the range whose cell lies in the grid, by brute force.
StepRange inside_by_search(const BeamTrace& trace, int64_t size, StepRange range) {
  StepRange inside{1, 0};
  for (int64_t step = range.first; step <= range.last; ++step) {
    const Cell cell = cell_at(trace, step);
    if (cell.column < 0 || cell.column >= size || cell.row < 0 || cell.row >= size) continue;
    if (inside.empty()) inside.first = step;
    inside.last = step;
  }
  return inside;
}

TEST(BeamMath, StepsInsideMatchTheCellsInsideTheGrid) {
  constexpr int64_t SIZE = 20;
  // Starts inside, on the border and outside, beams along and across the
  // axes, diagonals included.
  const double starts[][2] = {{10.5, 10.5}, {0.0, 0.0}, {19.99, 0.01}, {-5.2, 7.7},
                              {25.0, 25.0}, {10.0, -3.0}, {-0.5, 20.5}};
  for (const auto& start : starts) {
    for (double angle_deg = -180.0; angle_deg <= 180.0; angle_deg += 2.5) {
      const std::optional<BeamTrace> trace = trace_beam(start[0], start[1], deg_to_rad(angle_deg), 40.0);
      ASSERT_TRUE(trace);
      const StepRange range{0, trace->end_step};
      const StepRange expected = inside_by_search(*trace, SIZE, range);
      const StepRange actual = steps_inside(*trace, SIZE, range);
      if (expected.empty()) {
        EXPECT_TRUE(actual.empty()) << start[0] << "," << start[1] << " at " << angle_deg;
      } else {
        EXPECT_EQ(actual.first, expected.first) << start[0] << "," << start[1] << " at " << angle_deg;
        EXPECT_EQ(actual.last, expected.last) << start[0] << "," << start[1] << " at " << angle_deg;
      }
    }
  }
}

TEST(BeamMath, StepsForLengthFollowTheMajorAxis) {
  // Along an axis one step is one cell of length; along a diagonal a cell of
  // major axis takes sqrt(2) cells of length: 60 / sqrt(2) = 42.4.
  const BeamTrace along = *trace_beam(0.5, 0.5, 0.0, 10.0);
  const BeamTrace diagonal = *trace_beam(0.5, 0.5, deg_to_rad(45.0), 10.0);
  EXPECT_EQ(steps_for_length(along, 60.0), 60);
  EXPECT_EQ(steps_for_length(diagonal, 60.0), 42);
  EXPECT_EQ(steps_for_length(along, 0.0), 1);
}

TEST(BeamMath, BlendsConvergeToTheirTargetWithinOneGreyLevel) {
  constexpr uint32_t QUARTER = WEIGHT_ONE / 4;
  constexpr int GREY_UNIT = 256;
  constexpr uint16_t TARGETS[] = {0, 1000, 0x8000, CELL_FREE};
  for (const uint16_t target : TARGETS) {
    for (const uint16_t start : {uint16_t{0}, uint16_t{0x8000}, CELL_FREE}) {
      uint16_t value = start;
      for (int i = 0; i < 60; ++i) {
        const uint16_t next = blend_toward(value, target, QUARTER);
        // Monotone, never past the target.
        EXPECT_LE(std::abs(next - target), std::abs(value - target));
        value = next;
      }
      // 0.75^60 of the full range is far below a unit; the rounding leaves < 4.
      EXPECT_NEAR(value, target, 4) << start << " to " << target;
    }
  }
  uint16_t free_value = 0;
  for (int i = 0; i < 60; ++i) free_value = blend_toward_free(free_value, QUARTER);
  EXPECT_GT(free_value, CELL_FREE - GREY_UNIT);
  // One blend of a quarter from mid range: 0x8000 + 0x7FFF / 4, 0x8000 - 0x8000 / 4.
  EXPECT_EQ(blend_toward_free(0x8000, QUARTER), 0x8000 + 0x1FFF);
  EXPECT_EQ(blend_toward(0x8000, 0, QUARTER), 0x6000);
  EXPECT_EQ(blend_toward(0x8000, CELL_FREE, QUARTER), blend_toward_free(0x8000, QUARTER));
  EXPECT_EQ(blend_toward_free(0x1234, 0), 0x1234);
}

TEST(BeamMath, BandTargetsRiseFromTheEndCellToTheEdgeTargets) {
  constexpr uint16_t UNKNOWN = 0x8000;
  const BandProfile band = band_profile(10, UNKNOWN);
  EXPECT_EQ(band_target(band, 0), 0);
  // CELL_FREE * |k| / 10 towards the sensor, UNKNOWN * k / 10 away from it,
  // to within the fixed point's rounding of one unit.
  for (int k = 1; k < 10; ++k) {
    EXPECT_NEAR(band_target(band, -k), CELL_FREE * k / 10.0, 1.0) << k;
    EXPECT_NEAR(band_target(band, k), UNKNOWN * k / 10.0, 1.0) << k;
  }
  EXPECT_EQ(band_target(band, -10), CELL_FREE);
  EXPECT_EQ(band_target(band, -25), CELL_FREE);
  EXPECT_EQ(band_target(band, 10), UNKNOWN);
  EXPECT_EQ(band_target(band, 25), UNKNOWN);
  EXPECT_EQ(band_target(band_profile(1, UNKNOWN), 0), 0);
  // Odd edge targets are reached exactly too.
  EXPECT_EQ(band_target(band_profile(7, 12345), 7), 12345);
}

}  // namespace

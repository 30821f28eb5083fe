/*
 * Checks the cone geometry and the echo weighting against independently worked results. Wedges are
 * turned into row and column runs, which are compared cell by cell with a plain polar test of each
 * cell centre. Echo evidence works in two passes: the cells of an arc are all added first, and
 * only then is the weight of a cell value asked for. The view filter keeps state between calls, so
 * the order of its calls is part of what is tested.
 */
#include "BreezySLAM/cpp/cone_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "BreezySLAM/cpp/beam_math.hpp"

using beam_math::CELL_FREE;
using cone_math::ColumnRun;
using cone_math::EchoEvidence;
using cone_math::Wedge;

namespace {

constexpr int64_t SIZE = 60;
// Cells whose centre lies this close to an edge or the arc are left out of
// the comparison: which side they fall on is a matter of rounding.
constexpr double BORDER_CELLS = 1e-6;

// Inside, outside, or too close to the border to say, by plain geometry.
enum class Side { inside, outside, border };

// Measures both gaps in cells, positive towards the inside. The angular slack times the distance
// is an arc length, so one tolerance fits edge and arc. Apex (30.3, 30.7), axis 0, width 30,
// radius 20, centre (40.5, 30.5): distance 10.2, edge gap 2.47, arc gap 9.8, so inside.
Side side_of(double x, double y, double apex_x, double apex_y, double axis_rad, double width_deg,
             double radius) {
  const double dx = x - apex_x;
  const double dy = y - apex_y;
  const double distance = std::hypot(dx, dy);
  if (distance < BORDER_CELLS) return Side::border;
  // Wraps the difference into half a turn either way: with the axis at 225 degrees, atan2 gives
  // -135 along it, and the raw -360 becomes 0.
  const double off_axis = std::remainder(std::atan2(dy, dx) - axis_rad, 2 * beam_math::PI);
  const double half_width = beam_math::deg_to_rad(width_deg) / 2;
  const double edge_gap = (half_width - std::fabs(off_axis)) * distance;
  const double arc_gap = radius - distance;
  if (std::fabs(edge_gap) < BORDER_CELLS || std::fabs(arc_gap) < BORDER_CELLS) return Side::border;
  return edge_gap > 0 && arc_gap > 0 ? Side::inside : Side::outside;
}

TEST(ConeMath, TheRowRunsHoldExactlyTheCellCentresInsideTheWedge) {
  struct Case {
    double apex_x, apex_y, axis_deg, width_deg, radius;
  };
  // Two apexes lie outside the grid and some arcs reach past its border, so clipping is covered.
  // The last wedge, radius 0.4, holds no cell centre: the only one near enough, (30.5, 30.5), lies
  // 90 degrees off the axis, so its runs must hold no cell.
  const Case cases[] = {
      {30.3, 30.7, 0, 30, 20},     {30.3, 30.7, 90, 30, 20},   {30.3, 30.7, 180, 30, 25},
      {30.3, 30.7, -90, 30, 25},   {30.5, 30.5, 37, 30, 40},   {30.3, 30.7, 15, 30, 20},
      {30.3, 30.7, 0, 1, 28},      {30.3, 30.7, 0, 90, 20},    {30.3, 30.7, 123, 180, 19},
      {30.3, 30.7, 0, 180, 19},    {-5.2, 10.1, 20, 60, 50},   {70.4, 70.9, 225, 45, 60},
      {30.3, 30.7, 45, 30, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "apex " << c.apex_x << "," << c.apex_y << " axis " << c.axis_deg
                                    << " width " << c.width_deg);
    const double axis_rad = beam_math::deg_to_rad(c.axis_deg);
    const std::optional<Wedge> wedge = cone_math::make_wedge(c.apex_x, c.apex_y, axis_rad, c.width_deg, c.radius);
    ASSERT_TRUE(wedge);
    const ColumnRun rows = cone_math::wedge_rows(*wedge, SIZE);
    for (int64_t row = 0; row < SIZE; ++row) {
      const ColumnRun run = cone_math::wedge_columns(*wedge, row, SIZE);
      for (int64_t column = 0; column < SIZE; ++column) {
        const Side side = side_of(static_cast<double>(column) + 0.5, static_cast<double>(row) + 0.5, c.apex_x, c.apex_y, axis_rad, c.width_deg, c.radius);
        if (side == Side::border) continue;
        const bool in_run = !run.empty() && column >= run.first && column <= run.last;
        EXPECT_EQ(in_run, side == Side::inside) << "cell " << column << "," << row;
        // The row range is checked one way only: it must include each row with an inside cell, but
        // may be wider.
        if (side == Side::inside) {
          EXPECT_TRUE(row >= rows.first && row <= rows.last) << "row " << row;
        }
      }
    }
  }
}

// The limits themselves differ: a width of 180 and a radius of 0 are accepted, a width of 0 is
// not.
TEST(ConeMath, AWedgeNeedsFiniteInputAndAWidthUpToAHalfTurn) {
  const double nan = std::nan("");
  EXPECT_FALSE(cone_math::make_wedge(0, 0, 0, 0, 10));
  EXPECT_FALSE(cone_math::make_wedge(0, 0, 0, -30, 10));
  EXPECT_FALSE(cone_math::make_wedge(0, 0, 0, nan, 10));
  EXPECT_FALSE(cone_math::make_wedge(0, 0, 0, 180.5, 10));
  EXPECT_FALSE(cone_math::make_wedge(0, 0, 0, 30, -1));
  EXPECT_FALSE(cone_math::make_wedge(nan, 0, 0, 30, 10));
  EXPECT_FALSE(cone_math::make_wedge(0, INFINITY, 0, 30, 10));
  EXPECT_FALSE(cone_math::make_wedge(0, 0, nan, 30, 10));
  EXPECT_TRUE(cone_math::make_wedge(0, 0, 0, 180, 10));
  EXPECT_TRUE(cone_math::make_wedge(0, 0, 0, 0.001, 0));
}

constexpr uint16_t UNKNOWN = 0x8000;
constexpr uint64_t ECHO = 2 * uint64_t{beam_math::WEIGHT_ONE};
constexpr uint32_t CAP = beam_math::WEIGHT_ONE / 2;

TEST(ConeMath, AnEchoIsSharedOverItsArcByWhatEachCellClaims) {
  // A hundred unknown cells share the echo evenly: 2 % each.
  EchoEvidence unknown_arc(ECHO, CAP);
  for (int i = 0; i < 100; ++i) unknown_arc.add(UNKNOWN);
  EXPECT_EQ(unknown_arc.weight(UNKNOWN), ECHO / 100);

  // Three unknown cells among cells known free take nearly all of it; the
  // free ones next to nothing.
  constexpr uint16_t KNOWN_FREE = CELL_FREE - 16;
  EchoEvidence cleared_arc(ECHO, CAP);
  for (int i = 0; i < 3; ++i) cleared_arc.add(UNKNOWN);
  for (int i = 0; i < 200; ++i) cleared_arc.add(KNOWN_FREE);
  // A cell claims its distance from CELL_FREE: 32767 for an unknown one, 16 for a known free one,
  // 101501 in total. An unknown cell's share is then about 0.65 of WEIGHT_ONE, above the cap of
  // 0.5, so the cap decides.
  const double claimed = 3.0 * (CELL_FREE - UNKNOWN) + 200.0 * 16;
  EXPECT_NEAR(cleared_arc.weight(UNKNOWN), std::min<double>(CAP, ECHO * (CELL_FREE - UNKNOWN) / claimed), 1);
  EXPECT_GT(ECHO * (CELL_FREE - UNKNOWN) / claimed, ECHO / 4.0);
  EXPECT_LT(cleared_arc.weight(KNOWN_FREE), ECHO / 1000);
}

TEST(ConeMath, OneEchoMovesNoCellBeyondTheCap) {
  EchoEvidence lone(ECHO, CAP);
  lone.add(UNKNOWN);
  EXPECT_EQ(lone.weight(UNKNOWN), CAP);
  // The claims of wholly free cells add up to zero, so the weight must come out as 0 without
  // dividing by that sum.
  EchoEvidence all_free(ECHO, CAP);
  for (int i = 0; i < 10; ++i) all_free.add(CELL_FREE);
  EXPECT_EQ(all_free.weight(CELL_FREE), 0u);
}

TEST(ConeMath, AViewCountsOnlyWhenItIsNewToTheRecentOnes) {
  constexpr double SHIFT = 60, TURN_DEG = 3, RANGE = 60;
  cone_math::RecentViews views;
  const cone_math::EchoView here{0, 0, 0, 1000};
  const cone_math::EchoView there{100, 0, 0, 1000};  // swayed 10 cm
  EXPECT_TRUE(views.take(here, SHIFT, TURN_DEG, RANGE));
  EXPECT_TRUE(views.take(there, SHIFT, TURN_DEG, RANGE));
  // Swaying between the two, with jitter below the thresholds, adds nothing.
  for (int i = 0; i < 50; ++i) {
    // At most 20 mm on each axis, 28 mm together, with 1 degree and 20 mm of range: below all
    // three thresholds.
    const double jitter = (i % 3) * 10.0;
    // Each view is compared with the remembered ones, not just the last; otherwise every sway of
    // 100 mm would pass as new.
    EXPECT_FALSE(views.take(i % 2 ? here : there, SHIFT, TURN_DEG, RANGE)) << i;
    EXPECT_FALSE(views.take({jitter, jitter, 1.0, 1000 + jitter}, SHIFT, TURN_DEG, RANGE)) << i;
  }
  // Turned, or reading another range, from the same place: new.
  EXPECT_TRUE(views.take({0, 0, 5, 1000}, SHIFT, TURN_DEG, RANGE));
  EXPECT_TRUE(views.take({0, 0, 0, 900}, SHIFT, TURN_DEG, RANGE));
  // A turn through the half turn is a small one.
  EXPECT_TRUE(views.take({0, 0, 179, 1000}, SHIFT, TURN_DEG, RANGE));
  // Only 1.5 degrees from the 179 just taken, although plain subtraction gives 358.5.
  EXPECT_FALSE(views.take({0, 0, -179.5, 1000}, SHIFT, TURN_DEG, RANGE));
  // The oldest are forgotten once more than REMEMBERED new views came.
  for (int i = 0; i < cone_math::RecentViews::REMEMBERED; ++i) {
    // Steps of 100 mm exceed the 60 mm shift, so each of these is new and pushes older views out.
    EXPECT_TRUE(views.take({1000.0 + 100 * i, 0, 0, 1000}, SHIFT, TURN_DEG, RANGE));
  }
  EXPECT_TRUE(views.take(here, SHIFT, TURN_DEG, RANGE));
}

}  // namespace

#ifndef BREEZYSLAM_CONE_MATH_HPP
#define BREEZYSLAM_CONE_MATH_HPP

// The pure arithmetic of a range finder's cone over a square grid of cells
// and of the evidence its reading gives, kept apart from the grid that
// applies it. Coordinates are in cells, as in beam_math.hpp: cell (column,
// row) covers [column, column + 1) x [row, row + 1), its centre at + 0.5.

#include <cstdint>
#include <optional>

#include "beam_math.hpp"

namespace cone_math {

// Beyond a half turn the cone is no longer convex: the two half-planes
// that bound it would no longer describe it.
constexpr double MAX_WIDTH_DEG = 180.0;

// A circular sector: the apex, the radius and the two edges as unit
// vectors, first_edge turning counter-clockwise (from x towards y) by the
// full width to second_edge.
struct Wedge {
  double apex_x;
  double apex_y;
  double radius;
  double first_edge_x;
  double first_edge_y;
  double second_edge_x;
  double second_edge_y;
};

// The wedge from (apex_x, apex_y) along axis_rad (from x towards y),
// width_deg wide in full, radius long. None for non-finite input, a width
// outside (0, MAX_WIDTH_DEG] or a negative radius.
std::optional<Wedge> make_wedge(double apex_x, double apex_y, double axis_rad, double width_deg,
                                double radius);

// An inclusive run of columns; empty when first > last.
struct ColumnRun {
  int64_t first;
  int64_t last;
  bool empty() const { return first > last; }
};

// The columns of row (0 .. size - 1) whose cell centres lie inside the
// wedge (edges and the arc included), clipped to [0, size).
ColumnRun wedge_columns(const Wedge& wedge, int64_t row, int64_t size);

// The rows the wedge may reach, clipped to [0, size).
ColumnRun wedge_rows(const Wedge& wedge, int64_t size);

// The evidence of one echo: it came from some cell of the arc at the range,
// but from which is unknown. Each arc cell takes the share of the echo that
// its present occupancy (1 - value / CELL_FREE) claims of the whole arc's:
// on an arc of unknown cells every cell gets a little; as other views clear
// the arc's cells that lie in free space, the same echo falls on the cells
// that remain, and a surface seen from several places sharpens.
//
// Cell values as in beam_math: 0 occupied .. CELL_FREE free.
class EchoEvidence {
 public:
  // echo_weight: the whole echo's pull, as a sum of blend weights
  // (fractions of beam_math::WEIGHT_ONE) over the arc's cells;
  // max_cell_weight caps the pull on one cell (< WEIGHT_ONE).
  EchoEvidence(uint64_t echo_weight, uint32_t max_cell_weight)
      : echo(echo_weight), cap(max_cell_weight) {}

  // Takes one arc cell's value into the arc's claim.
  void add(uint16_t value) { claimed += uint64_t{beam_math::CELL_FREE} - value; }
  // The fraction (of WEIGHT_ONE) of the way to occupied that the cell of
  // this value moves; 0 when no arc cell claims anything.
  uint32_t weight(uint16_t value) const;

 private:
  uint64_t echo;
  uint32_t cap;
  uint64_t claimed = 0;
};

// Where a cone sensor's echo was last taken: the apex and the range (in
// one unit of length), the axis (degrees).
struct EchoView {
  double apex_x;
  double apex_y;
  double axis_deg;
  double range;
};

// Whether an echo at now tells more than the one taken at last: the sensor
// has moved at least min_shift, turned at least min_turn_deg, or reads a
// range min_range_change or more apart.
bool is_new_view(const EchoView& last, const EchoView& now, double min_shift, double min_turn_deg,
                 double min_range_change);

// The views a cone sensor's last few counted echoes came from. A sensor that
// hovers repeats one view many times a second, and a vehicle held by its
// controller sways between a few; those repeats are not independent
// evidence: counted each time, they would darken the whole of every arc it
// sees. An echo counts only when its view is new to all of them.
class RecentViews {
 public:
  static constexpr int REMEMBERED = 16;

  // Whether now is a new view (is_new_view against every remembered one);
  // a new view is remembered in place of the oldest.
  bool take(const EchoView& now, double min_shift, double min_turn_deg, double min_range_change);

 private:
  EchoView views[REMEMBERED] = {};
  int count = 0;
  int oldest = 0;
};

}  // namespace cone_math

#endif

#ifndef BREEZYSLAM_BEAM_MATH_HPP
#define BREEZYSLAM_BEAM_MATH_HPP

// The pure arithmetic of tracing one beam over a square grid of cells and of
// blending cell values, kept apart from the grid that applies it.
//
// Grid coordinates are in cells: cell (column, row) covers [column, column + 1)
// x [row, row + 1); x runs along the columns, y along the rows.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace beam_math {

// Minor-axis coordinates of a trace are fixed point with this many fraction bits.
constexpr int FRACTION_BITS = 32;
constexpr int64_t FIXED_ONE = int64_t{1} << FRACTION_BITS;
// Beams starting farther than this from the grid's corner, or longer than
// this, are not traced: they keep the fixed-point arithmetic within 64 bits.
constexpr double MAX_START_CELLS = double{1 << 24};
constexpr double MAX_LENGTH_CELLS = double{1 << 26};

// Cell values: 0 is certainly occupied, CELL_FREE certainly free.
constexpr uint16_t CELL_FREE = 0xFFFF;
// Blend weights are fractions of this.
constexpr uint32_t WEIGHT_ONE = 1u << 16;

// A beam as a digital line: one cell per step along the beam's major axis (the
// axis it advances faster along), the minor coordinate taken where the beam
// crosses the middle of that major cell. Step 0 is the cell of the beam's start.
struct BeamTrace {
  bool x_major;                // columns are the major axis
  int64_t major_start;         // major index of step 0 (may lie outside the grid)
  int64_t major_dir;           // +1 or -1
  int64_t minor_start_fixed;   // minor coordinate at step 0
  int64_t minor_step_fixed;    // minor advance per step; |.| <= FIXED_ONE
  int64_t end_step;            // step of the cell that holds the beam's end point
  double major_per_length;     // major cells advanced per cell of beam length, in (0.7, 1]
};

struct Cell {
  int64_t column;
  int64_t row;
};

// Inclusive range of steps; empty when first > last.
struct StepRange {
  int64_t first;
  int64_t last;
  bool empty() const { return first > last; }
};

constexpr double PI = 3.141592653589793;
constexpr double DEG_PER_HALF_TURN = 180.0;
constexpr double deg_to_rad(double deg) { return deg * PI / DEG_PER_HALF_TURN; }

// Floor and ceiling of a / b for any signs; b != 0.
int64_t floor_div(int64_t a, int64_t b);
int64_t ceil_div(int64_t a, int64_t b);

// The trace of a beam from (start_x, start_y) along angle_rad (from the x axis
// towards the y axis) over length_cells. None for non-finite input, a negative
// length, a start beyond MAX_START_CELLS or a length beyond MAX_LENGTH_CELLS.
std::optional<BeamTrace> trace_beam(double start_x, double start_y, double angle_rad,
                                    double length_cells);

// The cell a trace visits at step (any step, inside the grid or not).
Cell cell_at(const BeamTrace& trace, int64_t step);

// How many steps cover distance_cells of beam length (rounded, at least 1).
int64_t steps_for_length(const BeamTrace& trace, double distance_cells);

// The steps of range whose cells lie inside a size x size grid. The cells of a
// trace that lie inside the grid are one run of steps, so this is a range too.
StepRange steps_inside(const BeamTrace& trace, int64_t size, StepRange range);

// value moved the fraction weight / WEIGHT_ONE (< 1) of the way towards free,
// rounded towards the old value: a cell settles a few units short of free,
// within one grey level.
inline uint16_t blend_toward_free(uint16_t value, uint32_t weight) {
  // 64-bit products cannot wrap, so a power-of-two weight folds into a shift.
  return static_cast<uint16_t>(value + ((uint64_t{CELL_FREE} - value) * weight >> 16));
}

// value moved the fraction weight / WEIGHT_ONE (< 1) of the way towards
// target, rounded towards the old value.
inline uint16_t blend_toward(uint16_t value, uint16_t target, uint32_t weight) {
  const int64_t step = (int64_t{target} - value) * weight / WEIGHT_ONE;
  return static_cast<uint16_t>(value + step);
}

// The targets of an obstacle band centred on a beam's end cell, half_steps
// steps to either side: occupied (0) at the end cell, rising linearly to free
// at the band's near edge and to unknown at its far edge (what lies behind
// an obstacle was not seen). Repeated readings dig a valley into the map
// whose dark core is narrow while its flanks still fade noisy neighbours.
// Built once per beam so the per-cell target needs no division.
struct BandProfile {
  int64_t half_steps;
  uint64_t near_rise_fixed;  // target rise per step towards the sensor, 16 fraction bits
  uint64_t far_rise_fixed;   // target rise per step away from it
};
BandProfile band_profile(int64_t half_steps, uint16_t far_edge_target);

// The target at steps_from_end steps from the end cell (negative: towards
// the sensor); the edge targets at and beyond the band's edges.
inline uint16_t band_target(const BandProfile& band, int64_t steps_from_end) {
  const bool near_side = steps_from_end < 0;
  const uint64_t distance = static_cast<uint64_t>(near_side ? -steps_from_end : steps_from_end);
  const uint64_t steps = std::min(distance, static_cast<uint64_t>(band.half_steps));
  return static_cast<uint16_t>(((near_side ? band.near_rise_fixed : band.far_rise_fixed) * steps) >> 16);
}

}  // namespace beam_math

#endif

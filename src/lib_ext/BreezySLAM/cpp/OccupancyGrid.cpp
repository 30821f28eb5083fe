/*
 * Draws range readings into a square map of 16-bit cells and exports the map as grey levels. A
 * pencil beam is traced into steps, clipped to the grid and walked twice, first over its free run
 * and then over its obstacle band. A cone is scanned row by row: cells in its free part are
 * blended at once, while arc cells are gathered first, because the share of each depends on the
 * sum over the whole arc. Both paths blend cells in place, so the order of readings affects the
 * result.
 */
#include "OccupancyGrid.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

using beam_math::BeamTrace;
using beam_math::StepRange;

namespace {
// A cell's 16-bit value becomes its grey level by dropping the low byte.
constexpr int GREY_SHIFT = 8;
}  // namespace

// The side is widened to size_t before squaring, since an int product would overflow from 46341
// cells up. Half the band is kept in cells: a 600 mm band over 50 mm cells gives 6.
OccupancyGrid::OccupancyGrid(int side_px, double cell_size_mm, double obstacle_band_mm)
    : size_px(side_px),
      cell_mm(cell_size_mm),
      obstacle_half_band_cells(obstacle_band_mm / 2.0 / cell_size_mm),
      cells(static_cast<size_t>(side_px) * static_cast<size_t>(side_px),
            grid_tuning::CELL_UNKNOWN) {}

template <typename CellUpdate>
void OccupancyGrid::walk(const BeamTrace& trace, StepRange steps, CellUpdate update) {
  // Needed because the last cell is updated after the loop, which would write one cell even for an
  // empty range.
  if (steps.empty()) return;
  const beam_math::Cell first = beam_math::cell_at(trace, steps.first);
  const ptrdiff_t row_stride = size_px;
  const ptrdiff_t major_stride = trace.x_major ? trace.major_dir : trace.major_dir * row_stride;
  const bool minor_rises = trace.minor_step_fixed >= 0;
  const ptrdiff_t minor_stride = (minor_rises ? 1 : -1) * (trace.x_major ? row_stride : 1);
  const uint64_t minor_step = static_cast<uint64_t>(minor_rises ? trace.minor_step_fixed
                                                                : -trace.minor_step_fixed);
  // The minor coordinate's fraction, mirrored when it falls, so that crossing
  // into the next minor cell is always a wrap of the 32-bit fraction. A step
  // of a whole cell (a diagonal) crosses on every step without a wrap.
  static_assert(beam_math::FRACTION_BITS == 32, "the walk keeps the fraction in 32 bits");
  const bool diagonal = minor_step == static_cast<uint64_t>(beam_math::FIXED_ONE);
  const uint32_t fraction_step = diagonal ? 0 : static_cast<uint32_t>(minor_step);
  const uint32_t fraction = static_cast<uint32_t>(trace.minor_start_fixed +
                                                  steps.first * trace.minor_step_fixed);
  // The complement turns a falling coordinate into a rising one: fraction 0.25 falling by 0.5
  // becomes just under 0.75 plus 0.5, which wraps. Falling from 0.5 to exactly 0 does not wrap, as
  // that is still the same cell.
  uint32_t carry_fraction = minor_rises ? fraction : ~fraction;
  // On a grid 100 cells wide, a beam towards +x with rising y moves the pointer by 1, or by 101
  // when it crosses a row; a diagonal moves by 101 each step.
  const ptrdiff_t plain_stride = major_stride + (diagonal ? minor_stride : 0);
  const ptrdiff_t crossing_stride = plain_stride + minor_stride;

  uint16_t* cell = cells.data() + first.row * row_stride + first.column;
  const int64_t count = steps.last - steps.first;
#pragma GCC unroll 4
  for (int64_t i = 0; i < count; ++i) {
    update(*cell, steps.first + i);
    const uint32_t next = carry_fraction + fraction_step;
    cell += next < carry_fraction ? crossing_stride : plain_stride;
    carry_fraction = next;
  }
  // Done outside the loop so that the pointer never advances past the last cell, where it could
  // leave the grid.
  update(*cell, steps.last);
}

void OccupancyGrid::integrate_beam(double start_x_mm, double start_y_mm, double angle_deg,
                                   double length_mm, BeamEnd given_end) {
  // A pencil beam's band is drawn for every echo.
  const BeamEnd end = given_end == BeamEnd::open ? BeamEnd::open : BeamEnd::obstacle;
  const std::optional<BeamTrace> trace =
      beam_math::trace_beam(start_x_mm / cell_mm, start_y_mm / cell_mm,
                            beam_math::deg_to_rad(angle_deg), length_mm / cell_mm);
  if (!trace) return;
  const int64_t end_step = trace->end_step;
  const int64_t half_band_steps =
      end == BeamEnd::obstacle ? beam_math::steps_for_length(*trace, obstacle_half_band_cells) : 0;
  // The whole beam's cells inside the grid, split into the free run and the
  // obstacle band (for an open beam, all of it is the free run).
  const int64_t last_free_step = end == BeamEnd::obstacle ? end_step - half_band_steps : end_step;
  // With end step 40 and a half band of 6, the free run is 0 to 34 and the band 35 to 45.
  const int64_t last_step = end == BeamEnd::obstacle ? end_step + half_band_steps - 1 : end_step;
  const StepRange inside = beam_math::steps_inside(*trace, size_px, StepRange{0, last_step});
  walk(*trace, StepRange{inside.first, std::min(inside.last, last_free_step)},
       [](uint16_t& value, int64_t) {
         value = beam_math::blend_toward_free(value, grid_tuning::FREE_WEIGHT);
       });
  // An open beam has zero half band steps, by which band_profile would divide.
  if (end == BeamEnd::open) return;

  const beam_math::BandProfile band =
      beam_math::band_profile(half_band_steps, grid_tuning::CELL_UNKNOWN);
  // When the beam is shorter than the half band, last_free_step is negative: the free walk was
  // empty and the band starts no earlier than step 0.
  walk(*trace, StepRange{std::max(inside.first, last_free_step + 1), inside.last},
       [&band, end_step](uint16_t& value, int64_t step) {
         value = beam_math::blend_toward(value, beam_math::band_target(band, step - end_step),
                                         grid_tuning::BAND_WEIGHT);
       });
}

void OccupancyGrid::integrate_cone(double start_x_mm, double start_y_mm, double angle_deg,
                                   double width_deg, double length_mm, BeamEnd end) {
  const bool echo = end != BeamEnd::open;
  const bool new_echo = end == BeamEnd::obstacle;
  const double near_arc_cells = echo ? grid_tuning::ECHO_HALF_ARC_MM / cell_mm : 0.0;
  const double far_arc_cells = echo ? grid_tuning::ECHO_DEPTH_MM / cell_mm : 0.0;
  const double length_cells = length_mm / cell_mm;
  const std::optional<cone_math::Wedge> wedge = cone_math::make_wedge(
      start_x_mm / cell_mm, start_y_mm / cell_mm, beam_math::deg_to_rad(angle_deg),
      width_deg, length_cells + far_arc_cells);
  // make_wedge sees only the length plus the arc's depth, so an echo at -100 mm would pass as a 50
  // mm radius; hence the separate test.
  if (!wedge || !(length_cells >= 0.0)) return;
  // Clamped before squaring, or a negative reach would clear cells near the apex. For an echo at
  // 2000 mm with 50 mm cells, the free reach is 39.4 cells and the wedge radius 43.
  const double free_reach = echo ? std::max(0.0, length_cells - near_arc_cells) : wedge->radius;
  const double free_reach_squared = free_reach * free_reach;
  const bool open_end = !echo;

  arc_cells.clear();
  cone_math::EchoEvidence evidence(grid_tuning::ECHO_WEIGHT, grid_tuning::ECHO_CELL_WEIGHT);
  const cone_math::ColumnRun rows = cone_math::wedge_rows(*wedge, size_px);
  for (int64_t row = rows.first; row <= rows.last; ++row) {
    const cone_math::ColumnRun columns = cone_math::wedge_columns(*wedge, row, size_px);
    if (columns.empty()) continue;
    const double dy = static_cast<double>(row) + 0.5 - wedge->apex_y;
    const double dy_squared = dy * dy;
    uint16_t* cell = cells.data() + row * size_px;
    for (int64_t column = columns.first; column <= columns.last; ++column) {
      const double dx = static_cast<double>(column) + 0.5 - wedge->apex_x;
      uint16_t& value = cell[column];
      if (open_end || dx * dx + dy_squared < free_reach_squared) {
        value = beam_math::blend_toward_free(value, grid_tuning::FREE_WEIGHT);
      } else if (new_echo) {
        evidence.add(value);
        // The pointers stay valid because cells is not resized during the scan. A repeated echo
        // reaches neither branch, so its arc is unchanged.
        arc_cells.push_back(&value);
      }
    }
  }
  // Runs only after every arc cell has been added. For 1000 unknown cells each weight is 8388 of
  // 65536, about 13 %; with fewer than 256 equal cells the cap of one half applies.
  for (uint16_t* value : arc_cells) {
    *value = beam_math::blend_toward(*value, 0, evidence.weight(*value));
  }
}

void OccupancyGrid::to_bytes(unsigned char* bytes) const {
  const size_t count = cells.size();
  const uint16_t* values = cells.data();
  // Blocks through a local buffer: bytes may alias the cells as far as the
  // compiler knows, the buffer cannot, so the block loop becomes vector code.
  constexpr size_t BLOCK = 32;
  size_t i = 0;
  for (; i + BLOCK <= count; i += BLOCK) {
    unsigned char block[BLOCK];
    for (size_t j = 0; j < BLOCK; ++j) block[j] = static_cast<unsigned char>(values[i + j] >> GREY_SHIFT);
    std::memcpy(bytes + i, block, BLOCK);
  }
  // Copies the tail that fills no whole block: of 100 cells, the last 4.
  for (; i < count; ++i) bytes[i] = static_cast<unsigned char>(values[i] >> GREY_SHIFT);
}

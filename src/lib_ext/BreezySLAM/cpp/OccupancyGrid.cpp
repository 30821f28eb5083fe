#include "OccupancyGrid.hpp"

#include <cmath>
#include <cstddef>

using beam_math::BeamTrace;
using beam_math::StepRange;

namespace {
// A cell's 16-bit value becomes its grey level by dropping the low byte.
constexpr int GREY_SHIFT = 8;
}  // namespace

OccupancyGrid::OccupancyGrid(int size_px, double cell_mm, double obstacle_band_mm)
    : size_px(size_px),
      cell_mm(cell_mm),
      obstacle_band_cells(obstacle_band_mm / cell_mm),
      cells(static_cast<size_t>(size_px) * static_cast<size_t>(size_px),
            grid_tuning::CELL_UNKNOWN) {}

template <typename CellUpdate>
void OccupancyGrid::walk(const BeamTrace& trace, StepRange steps, CellUpdate update) {
  if (steps.empty()) return;
  const beam_math::Cell first = beam_math::cell_at(trace, steps.first);
  const ptrdiff_t row_stride = size_px;
  const ptrdiff_t major_stride = trace.x_major ? trace.major_dir : trace.major_dir * row_stride;
  const bool minor_rises = trace.minor_step_fixed >= 0;
  const ptrdiff_t minor_stride = (minor_rises ? 1 : -1) * (trace.x_major ? row_stride : 1);
  const uint64_t minor_step = static_cast<uint64_t>(minor_rises ? trace.minor_step_fixed
                                                                : -trace.minor_step_fixed);
  constexpr uint64_t FRACTION_MASK = beam_math::FIXED_ONE - 1;
  // The minor coordinate's fraction, mirrored when it falls, so that crossing
  // into the next minor cell is always a carry out of the fraction bits.
  const uint64_t fraction = static_cast<uint64_t>(
      trace.minor_start_fixed + steps.first * trace.minor_step_fixed) & FRACTION_MASK;
  uint64_t carry_fraction = minor_rises ? fraction : FRACTION_MASK - fraction;

  uint16_t* cell = cells.data() + first.row * row_stride + first.column;
  for (int64_t step = steps.first;; ++step) {
    update(*cell, step);
    if (step == steps.last) break;
    carry_fraction += minor_step;
    cell += major_stride +
            static_cast<ptrdiff_t>(carry_fraction >> beam_math::FRACTION_BITS) * minor_stride;
    carry_fraction &= FRACTION_MASK;
  }
}

void OccupancyGrid::integrate_beam(double start_x_mm, double start_y_mm, double angle_deg,
                                   double length_mm, BeamEnd end) {
  const std::optional<BeamTrace> trace =
      beam_math::trace_beam(start_x_mm / cell_mm, start_y_mm / cell_mm,
                            beam_math::deg_to_rad(angle_deg), length_mm / cell_mm);
  if (!trace) return;
  const int64_t end_step = trace->end_step;
  const int64_t last_free_step = end == BeamEnd::obstacle ? end_step - 1 : end_step;
  walk(*trace, beam_math::steps_inside(*trace, size_px, StepRange{0, last_free_step}),
       [](uint16_t& value, int64_t) {
         value = beam_math::blend_toward_free(value, grid_tuning::FREE_WEIGHT);
       });
  if (end == BeamEnd::open) return;

  const beam_math::BandProfile band = beam_math::band_profile(
      beam_math::steps_for_length(*trace, obstacle_band_cells), grid_tuning::OCCUPIED_PEAK_WEIGHT);
  walk(*trace, beam_math::steps_inside(*trace, size_px, StepRange{end_step, end_step + band.steps - 1}),
       [&band, end_step](uint16_t& value, int64_t step) {
         value = beam_math::blend_toward_occupied(value, beam_math::band_weight(band, step - end_step));
       });
}

void OccupancyGrid::to_bytes(unsigned char* bytes) const {
  const size_t count = cells.size();
  const uint16_t* values = cells.data();
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<unsigned char>(values[i] >> GREY_SHIFT);
  }
}

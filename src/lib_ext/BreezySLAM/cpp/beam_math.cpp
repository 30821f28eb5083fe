#include "beam_math.hpp"

#include <algorithm>
#include <cmath>

namespace beam_math {

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t ceil_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

std::optional<BeamTrace> trace_beam(double start_x, double start_y, double angle_rad,
                                    double length_cells) {
  if (!std::isfinite(start_x) || !std::isfinite(start_y) || !std::isfinite(angle_rad) ||
      !std::isfinite(length_cells) || length_cells < 0.0 || length_cells > MAX_LENGTH_CELLS ||
      std::fabs(start_x) > MAX_START_CELLS || std::fabs(start_y) > MAX_START_CELLS) {
    return std::nullopt;
  }
  const double dir_x = std::cos(angle_rad);
  const double dir_y = std::sin(angle_rad);
  const bool x_major = std::fabs(dir_x) >= std::fabs(dir_y);
  const double start_major = x_major ? start_x : start_y;
  const double start_minor = x_major ? start_y : start_x;
  const double dir_major = x_major ? dir_x : dir_y;
  const double dir_minor = x_major ? dir_y : dir_x;

  BeamTrace trace{};
  trace.x_major = x_major;
  trace.major_start = static_cast<int64_t>(std::floor(start_major));
  trace.major_dir = dir_major >= 0.0 ? 1 : -1;
  trace.major_per_length = std::fabs(dir_major);
  // Where the beam crosses the middle of its first major cell (possibly a
  // little behind the start), and how far it moves sideways per major cell.
  const double to_middle = (static_cast<double>(trace.major_start) + 0.5 - start_major) / dir_major;
  const double minor_start = start_minor + to_middle * dir_minor;
  const double minor_per_step = dir_minor / trace.major_per_length;
  trace.minor_start_fixed = std::llround(minor_start * static_cast<double>(FIXED_ONE));
  trace.minor_step_fixed = std::clamp<int64_t>(
      std::llround(minor_per_step * static_cast<double>(FIXED_ONE)), -FIXED_ONE, FIXED_ONE);
  const double end_major = start_major + dir_major * length_cells;
  trace.end_step =
      (static_cast<int64_t>(std::floor(end_major)) - trace.major_start) * trace.major_dir;
  return trace;
}

Cell cell_at(const BeamTrace& trace, int64_t step) {
  const int64_t major = trace.major_start + step * trace.major_dir;
  // Floor division by FIXED_ONE: the fraction bits taken off first make the
  // division exact, so it compiles to a shift.
  const int64_t minor_fixed = trace.minor_start_fixed + step * trace.minor_step_fixed;
  const int64_t minor = (minor_fixed - (minor_fixed & (FIXED_ONE - 1))) / FIXED_ONE;
  return trace.x_major ? Cell{major, minor} : Cell{minor, major};
}

int64_t steps_for_length(const BeamTrace& trace, double distance_cells) {
  return std::max<int64_t>(1, std::llround(distance_cells * trace.major_per_length));
}

StepRange steps_inside(const BeamTrace& trace, int64_t size, StepRange range) {
  // Major axis: 0 <= major_start + step * major_dir <= size - 1.
  if (trace.major_dir > 0) {
    range.first = std::max(range.first, -trace.major_start);
    range.last = std::min(range.last, size - 1 - trace.major_start);
  } else {
    range.first = std::max(range.first, trace.major_start - (size - 1));
    range.last = std::min(range.last, trace.major_start);
  }
  // Minor axis: 0 <= minor_start + step * minor_step <= size * FIXED_ONE - 1.
  const int64_t lowest = -trace.minor_start_fixed;
  const int64_t highest = size * FIXED_ONE - 1 - trace.minor_start_fixed;
  const int64_t step = trace.minor_step_fixed;
  if (step > 0) {
    range.first = std::max(range.first, ceil_div(lowest, step));
    range.last = std::min(range.last, floor_div(highest, step));
  } else if (step < 0) {
    range.first = std::max(range.first, ceil_div(highest, step));
    range.last = std::min(range.last, floor_div(lowest, step));
  } else if (lowest > 0 || highest < 0) {
    range.last = range.first - 1;
  }
  return range;
}

BandProfile band_profile(int64_t half_steps, uint16_t far_edge_target) {
  const uint64_t steps = static_cast<uint64_t>(half_steps);
  // Rounded up, so the full half band reaches the edge target (the >> 16 of
  // band_target rounds down).
  return BandProfile{half_steps, ((uint64_t{CELL_FREE} << 16) + steps - 1) / steps,
                     ((uint64_t{far_edge_target} << 16) + steps - 1) / steps};
}

}  // namespace beam_math

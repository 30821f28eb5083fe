#include "cone_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>


namespace cone_math {

namespace {
// The cell centre's offset from the cell's corner.
constexpr double HALF_CELL = 0.5;

// The half-line of offsets dx (at a fixed row) with a * dx <= b; a bound of
// +-infinity stands for no bound.
void limit(double a, double b, double* low, double* high) {
  if (a > 0.0) {
    *high = std::min(*high, b / a);
  } else if (a < 0.0) {
    *low = std::max(*low, b / a);
  } else if (b < 0.0) {
    *low = std::numeric_limits<double>::infinity();
  }
}

// The cells whose centre offset from the apex (c + 0.5 - apex) lies in
// [low, high], clipped to [0, size).
ColumnRun cells_between(double low, double high, double apex, int64_t size) {
  const double last_cell = static_cast<double>(size - 1);
  const double first = std::max(0.0, std::ceil(low + apex - HALF_CELL));
  const double last = std::min(last_cell, std::floor(high + apex - HALF_CELL));
  // Also empty for NaN bounds.
  if (!(first <= last)) return ColumnRun{1, 0};
  return ColumnRun{static_cast<int64_t>(first), static_cast<int64_t>(last)};
}
}  // namespace

std::optional<Wedge> make_wedge(double apex_x, double apex_y, double axis_rad, double width_deg,
                                double radius) {
  if (!std::isfinite(apex_x) || !std::isfinite(apex_y) || !std::isfinite(axis_rad) ||
      !std::isfinite(radius) || !(width_deg > 0.0 && width_deg <= MAX_WIDTH_DEG) || radius < 0.0) {
    return std::nullopt;
  }
  const double half_width_rad = beam_math::deg_to_rad(width_deg) / 2.0;
  const double first = axis_rad - half_width_rad;
  const double second = axis_rad + half_width_rad;
  return Wedge{apex_x,         apex_y,         radius,         std::cos(first), std::sin(first),
               std::cos(second), std::sin(second)};
}

ColumnRun wedge_rows(const Wedge& wedge, int64_t size) {
  return cells_between(-wedge.radius, wedge.radius, wedge.apex_y, size);
}

ColumnRun wedge_columns(const Wedge& wedge, int64_t row, int64_t size) {
  const double dy = static_cast<double>(row) + HALF_CELL - wedge.apex_y;
  const double reach_squared = wedge.radius * wedge.radius - dy * dy;
  if (reach_squared < 0.0) return ColumnRun{1, 0};
  const double reach = std::sqrt(reach_squared);
  double low = -reach;
  double high = reach;
  // Left of the first edge: first x d >= 0, that is first_y * dx <= first_x * dy.
  limit(wedge.first_edge_y, wedge.first_edge_x * dy, &low, &high);
  // Right of the second edge: d x second >= 0, that is -second_y * dx <= -second_x * dy.
  limit(-wedge.second_edge_y, -wedge.second_edge_x * dy, &low, &high);
  return cells_between(low, high, wedge.apex_x, size);
}

uint32_t EchoEvidence::weight(uint16_t value) const {
  if (claimed == 0) return 0;
  const uint64_t claim = uint64_t{beam_math::CELL_FREE} - value;
  // claim < 2^16 and echo < 2^32: the product fits 64 bits.
  return static_cast<uint32_t>(std::min<uint64_t>(cap, echo * claim / claimed));
}

bool is_new_view(const EchoView& last, const EchoView& now, double min_shift, double min_turn_deg,
                 double min_range_change) {
  const double turn_deg = std::remainder(now.axis_deg - last.axis_deg, 2 * beam_math::DEG_PER_HALF_TURN);
  return std::hypot(now.apex_x - last.apex_x, now.apex_y - last.apex_y) >= min_shift ||
         std::fabs(turn_deg) >= min_turn_deg || std::fabs(now.range - last.range) >= min_range_change;
}

bool RecentViews::take(const EchoView& now, double min_shift, double min_turn_deg, double min_range_change) {
  for (int i = 0; i < count; ++i) {
    if (!is_new_view(views[i], now, min_shift, min_turn_deg, min_range_change)) return false;
  }
  if (count < REMEMBERED) {
    views[count++] = now;
  } else {
    views[oldest] = now;
    oldest = (oldest + 1) % REMEMBERED;
  }
  return true;
}

}  // namespace cone_math

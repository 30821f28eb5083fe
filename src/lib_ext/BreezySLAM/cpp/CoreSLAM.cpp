#include "CoreSLAM.hpp"

#include <cmath>

namespace {
constexpr double MM_PER_M = 1000.0;
}  // namespace

CoreSLAM::CoreSLAM(int map_size_px, double map_size_m, double obstacle_band_mm)
    : grid(map_size_px, map_size_m * MM_PER_M / map_size_px, obstacle_band_mm) {}

void CoreSLAM::update(const int* scan_mm, const Laser* laser, const Velocities& velocities,
                      const Position& position) {
  update_position(scan_mm, *laser, velocities, position);

  const double theta_rad = beam_math::deg_to_rad(position.theta_degrees);
  const double cos_theta = std::cos(theta_rad);
  const double sin_theta = std::sin(theta_rad);
  const double start_x_mm = position.x_mm + cos_theta * laser->offset_mm - sin_theta * laser->offset_y_mm;
  const double start_y_mm = position.y_mm + sin_theta * laser->offset_mm + cos_theta * laser->offset_y_mm;
  const double sector_deg = laser->detection_angle_degrees / laser->scan_size;
  const double first_beam_deg = position.theta_degrees + laser->offset_angle_deg -
                                laser->detection_angle_degrees / 2.0 + sector_deg / 2.0;
  for (int i = 0; i < laser->scan_size; ++i) {
    const double angle_deg = first_beam_deg + i * sector_deg;
    const int range_mm = scan_mm[i];
    if (range_mm == SCAN_NO_DETECTION_MM) {
      grid.integrate_beam(start_x_mm, start_y_mm, angle_deg, laser->distance_no_detection_mm,
                          BeamEnd::open);
    } else if (range_mm > 0) {
      grid.integrate_beam(start_x_mm, start_y_mm, angle_deg, range_mm, BeamEnd::obstacle);
    }
  }
}

void CoreSLAM::getmap(unsigned char* bytes) const { grid.to_bytes(bytes); }

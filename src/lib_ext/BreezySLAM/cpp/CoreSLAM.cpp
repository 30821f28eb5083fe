/*
 * Integrates range scans into an occupancy grid. update first lets the subclass revise its
 * position estimate, while the grid is still without the new scan, then turns the laser's mounting
 * offset by the heading to get the start shared by all beams. Each usable range is drawn from
 * there, as a cone if the laser's beams have a width and as a line otherwise.
 */
#include "CoreSLAM.hpp"

#include <cmath>

namespace {
constexpr double MM_PER_M = 1000.0;
}  // namespace

// The grid takes its cell size in mm: 20 m over 500 cells gives 40 mm.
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
  // Four beams over 180 degrees have sectors of 45, so the first one points 90 - 22.5 = 67.5
  // degrees before the mounting angle.
  const double first_beam_deg = position.theta_degrees + laser->offset_angle_deg -
                                laser->detection_angle_degrees / 2.0 + sector_deg / 2.0;
  for (int i = 0; i < laser->scan_size; ++i) {
    const double angle_deg = first_beam_deg + i * sector_deg;
    const int range_mm = scan_mm[i];
    if (range_mm != SCAN_NO_DETECTION_MM && range_mm <= 0) continue;
    const bool open = range_mm == SCAN_NO_DETECTION_MM;
    const double length_mm = open ? laser->distance_no_detection_mm : range_mm;
    const BeamEnd end = open ? BeamEnd::open : BeamEnd::obstacle;
    if (laser->beam_width_deg > 0.0) {
      // An open cone must not reach echo_end, because that call can add the view to the laser's
      // remembered ones.
      grid.integrate_cone(start_x_mm, start_y_mm, angle_deg, laser->beam_width_deg, length_mm,
                          open ? end : echo_end(*laser, {start_x_mm, start_y_mm, angle_deg, length_mm}));
    } else {
      grid.integrate_beam(start_x_mm, start_y_mm, angle_deg, length_mm, end);
    }
  }
}

BeamEnd CoreSLAM::echo_end(const Laser& laser, const cone_math::EchoView& view) {
  // A laser's first echo creates its empty record here. The key is the address, so a caller has to
  // pass the same Laser object for every scan.
  const bool counts = echo_views[&laser].take(view, grid_tuning::ECHO_NEW_SHIFT_MM,
                                               grid_tuning::ECHO_NEW_TURN_DEG, grid_tuning::ECHO_NEW_RANGE_MM);
  return counts ? BeamEnd::obstacle : BeamEnd::repeated_echo;
}

void CoreSLAM::getmap(unsigned char* bytes) const { grid.to_bytes(bytes); }

/*
 * Copies the sensor description into its fields with units unchanged, lengths in mm and angles in
 * degrees; a cone's beam_width_deg has to be set afterwards.
 */
#include "Laser.hpp"

Laser::Laser(int values_per_scan, float rate_hz, float detection_angle, float no_detection_mm,
             int margin, float x_offset_mm, float y_offset_mm, float angle_offset_deg, int beam_span)
    : scan_size(values_per_scan),
      scan_rate_hz(rate_hz),
      detection_angle_degrees(detection_angle),
      distance_no_detection_mm(no_detection_mm),
      detection_margin(margin),
      offset_mm(x_offset_mm),
      offset_y_mm(y_offset_mm),
      offset_angle_deg(angle_offset_deg),
      span(beam_span) {}

#include "Laser.hpp"

Laser::Laser(int scan_size, float scan_rate_hz, float detection_angle_degrees,
             float distance_no_detection_mm, int detection_margin, float offset_mm,
             float offset_y_mm, float offset_angle_deg, int span)
    : scan_size(scan_size),
      scan_rate_hz(scan_rate_hz),
      detection_angle_degrees(detection_angle_degrees),
      distance_no_detection_mm(distance_no_detection_mm),
      detection_margin(detection_margin),
      offset_mm(offset_mm),
      offset_y_mm(offset_y_mm),
      offset_angle_deg(offset_angle_deg),
      span(span) {}

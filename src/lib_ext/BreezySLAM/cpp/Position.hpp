#ifndef BREEZYSLAM_POSITION_HPP
#define BREEZYSLAM_POSITION_HPP

// A pose in the map's frame: millimetres from the map's corner (x along the
// columns, y along the rows) and the heading in degrees, counted from the x
// axis towards the y axis.
struct Position {
  Position() = default;
  Position(double x, double y, double theta) : x_mm(x), y_mm(y), theta_degrees(theta) {}

  double x_mm = 0.0;
  double y_mm = 0.0;
  double theta_degrees = 0.0;
};

#endif

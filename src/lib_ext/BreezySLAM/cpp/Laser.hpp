#ifndef BREEZYSLAM_LASER_HPP
#define BREEZYSLAM_LASER_HPP

// The range value a scan carries for a beam that detected nothing, mm.
constexpr int SCAN_NO_DETECTION_MM = 65500;

// Description of a scanning range sensor as the engine integrates its scans.
// Offsets and the mounting angle are in the map's frame: a beam starts at the
// scan position plus (offset_mm, offset_y_mm) turned by the position's theta.
// The scan_size beams of a scan split detection_angle_degrees into equal
// sectors, centred on offset_angle_deg; beam i points along the centre of
// sector i, so a one-beam scan points along offset_angle_deg exactly.
class Laser {
 public:
  Laser(int scan_size, float scan_rate_hz, float detection_angle_degrees,
        float distance_no_detection_mm, int detection_margin, float offset_mm, float offset_y_mm,
        float offset_angle_deg, int span);
  virtual ~Laser() = default;

  double get_distance_no_detection_mm() const { return distance_no_detection_mm; }

  int scan_size;                    // range values per scan
  double scan_rate_hz;              // scans per second
  double detection_angle_degrees;   // angular width of the scan
  double distance_no_detection_mm;  // how far a beam that detected nothing is known free
  int detection_margin;             // kept for the sensor's users; the engine ignores it
  double offset_mm;                 // mounting offset along the robot's x axis
  double offset_y_mm;               // mounting offset along the map's y axis
  double offset_angle_deg;          // mounting angle in the map's frame
  int span;                         // kept for the sensor's users; the engine ignores it
  // The full opening of each beam, degrees, in (0, 180] for a sensor that
  // sees the nearest surface anywhere within a cone (a sonar); 0, as the
  // constructor leaves it, for a pencil beam along the beam's axis.
  double beam_width_deg = 0.0;
};

// A single-beam range finder.
class lRFinder : public Laser {
 public:
  using Laser::Laser;
};

#endif

#ifndef VELTA_ROBOT_CONFIG_HPP
#define VELTA_ROBOT_CONFIG_HPP

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velta.hpp"

namespace velta {

// The robot configuration file: section sensor_config_info with
// number_of_sensors, then one section per sensor i named rfinder_name(i).
// velta's robot and the simulator both read it here, so they always agree on
// the count, mounting and noise of the range finders.

// A range finder's name: "rfinder", then i / 10, then i mod 10 in decimal
// (rfinder01 .. rfinder99, rfinder100 ..). It names the sensor's section of
// the robot configuration and, behind the robot's name, its stream.
constexpr std::string_view RFINDER_NAME_PREFIX = "rfinder";
std::string rfinder_name(int id);

// One configured sensor, as its section describes it.
struct SensorDescription {
  int id = 0;
  Sensor_type type = _UNKNOWN;  // values above _IMU are kept unchanged
  Pose mount;                   // x, y, z (m), yaw, pitch, roll (rad)
  double std_dev = 0.0;         // finite, not negative
  int capacity = 1;             // ring capacity, 1 .. MAX_RING_CAPACITY
  // The full opening of a range finder that sees the nearest surface
  // anywhere within a cone (a sonar), degrees, in (0, MAX_FIELD_OF_VIEW_DEG];
  // none for a pencil beam along the sensor's axis.
  std::optional<double> field_of_view_deg;
};

// A cone wider than a half turn is no longer convex, and no range finder
// looks behind itself.
constexpr double MAX_FIELD_OF_VIEW_DEG = 180.0;
// The key of a range finder's section that gives its field of view.
constexpr const char* FIELD_OF_VIEW_KEY = "field_of_view_deg";

// The ring is allocated whole when the sensor is made, one Measurement record
// per slot, and nothing reads further back than the newest reading: a larger
// capacity is a typing error. Left alone, 2^31 - 1 slots would ask for about
// 100 GB and end the program.
constexpr int MIN_RING_CAPACITY = 1;
constexpr int MAX_RING_CAPACITY = 1000;

// How old the newest reading of a range finder may be before the
// controllers treat its sector as unseen, unless the robot configuration
// says otherwise (sensor_config_info, stale_after_s). The range finders send
// every 50 ms (20 Hz) and the controller looks every 100 ms: half a second is
// ten missed readings and five control periods, far beyond a reader's
// ordinary jitter, and at 0.2 m/s the vehicle covers 0.1 m in it.
constexpr double DEFAULT_STALE_AFTER_S = 0.5;
// The bounds a configured staleness bound must keep. Below one range-finder
// period (50 ms) every sector reads stale between two readings and the
// vehicle never moves; above 5 s (a metre at 0.2 m/s) readings that old let
// it fly toward what it no longer sees.
constexpr double MIN_STALE_AFTER_S = 0.05;
constexpr double MAX_STALE_AFTER_S = 5.0;

struct RobotConfig {
  // True when every configured sensor is described.
  bool complete = false;
  // number_of_sensors as read (-1 when missing), 0 when the file is unreadable.
  int num_of_sensors = 0;
  // The sensors of the sections read, in order; on a bad section those before it.
  std::vector<SensorDescription> sensors;
  // The optional stale_after_s of sensor_config_info, seconds.
  double stale_after_s = DEFAULT_STALE_AFTER_S;
};

// Reads the robot configuration at path, printing every message of the
// robot's set-up: "<[ROBOT]> Reading file 'robot_init.ini' was not
// successful!" (whatever the path; a path that is not a regular file counts
// as unreadable), "<[ROBOT]> No sensors found during initialization!" for a
// count below 1, and for the first bad section "<[ROBOT]> Sensor
// initialization failed!" with the plain line "  ID: <id>, but i = <i>". A
// section is bad when its id is not i, its type is negative or missing, or
// its std_dev or a mounting value is negative, missing or not finite, or it
// has a field_of_view_deg that is not a number above 0 and at most
// MAX_FIELD_OF_VIEW_DEG (said first, naming the section). A ring
// capacity outside MIN_RING_CAPACITY .. MAX_RING_CAPACITY is brought into that
// range with a warning. A stale_after_s that is not a number from
// MIN_STALE_AFTER_S to MAX_STALE_AFTER_S keeps the default with a warning.
// Sections and keys the file's table (robot_config_table) does not name are
// reported (report_unknown_config_entries). A malformed line alone is
// tolerated.
RobotConfig read_robot_config(const std::string& path);

}  // namespace velta

#endif

#ifndef VELTA_VELTA_HPP
#define VELTA_VELTA_HPP

// Constants and plain value records shared by every subsystem of velta.
// Units on the robot side: metres, radians, m/s, rad/s, m/s^2, time stamps in
// seconds as the simulator gives them. The mapping side works in millimetres
// and degrees.

#include <string>
#include <vector>

namespace velta {

// TCP port of the simulator's main (request) port on the local host.
constexpr int MORSE_MAIN_PORT = 4000;
// Highest TCP port number.
constexpr int MAX_TCP_PORT = 65535;
// Standard gravity as the vehicle's accelerometer measures it at rest.
constexpr double GRAVITY_MPS2 = 9.8;
constexpr double M_TO_MM = 1000.0;
constexpr double CM_TO_M = 0.01;
constexpr double MS_TO_S = 0.001;

// Position and attitude of the robot or of a sensor's mounting.
struct Pose {
  double x = 0.0;      // m
  double y = 0.0;      // m
  double z = 0.0;      // m (height)
  double yaw = 0.0;    // rad
  double pitch = 0.0;  // rad
  double roll = 0.0;   // rad

  Pose() = default;
  Pose(double x, double y, double z, double yaw, double pitch, double roll);

  // The six fields in order, single blanks between them, each as printf "%g"
  // writes it (6 significant digits). This is a line of the pose log.
  std::string to_string() const;
};

// Linear and angular velocity; also used for set-points and commands.
struct Velocity {
  double vx = 0.0;      // m/s
  double vy = 0.0;      // m/s
  double vz = 0.0;      // m/s
  double vyaw = 0.0;    // rad/s
  double vpitch = 0.0;  // rad/s
  double vroll = 0.0;   // rad/s

  Velocity() = default;
  Velocity(double vx, double vy, double vz, double vyaw, double vpitch, double vroll);

  // Same text form as Pose::to_string.
  std::string to_string() const;
};

// One sample of the inertial measurement unit, filled field by field.
struct IMU {
  double timestamp;  // s
  double ax;         // m/s^2
  double ay;
  double az;
  double vyaw;       // rad/s
  double vpitch;
  double vroll;
};

enum Sensor_type : int {
  _UNKNOWN = 0,
  _SRF08 = 1,  // SRF08 ultrasonic range finder
  _SRF10 = 2,  // SRF10 ultrasonic range finder
  _SHARP = 3,  // Sharp infrared distance sensor
  _IMU = 4,    // inertial measurement unit
};

// One reading of one sensor. An empty vect_measurements marks a slot of a
// sensor's ring that holds no reading yet. A range finder's reading holds one
// value: the measured distance in metres.
struct Measurement {
  double timestamp = 0.0;  // s
  Sensor_type type = _UNKNOWN;
  std::vector<double> vect_measurements;
  int num_of_measurements = 0;
};

// printf "%g" of one value: the shared number format of the records' text forms.
std::string format_g(double value);

}  // namespace velta

#endif

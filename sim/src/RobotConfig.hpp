#ifndef QUADSIM_ROBOT_CONFIG_HPP
#define QUADSIM_ROBOT_CONFIG_HPP

#include <optional>
#include <string>
#include <vector>

// The simulated robot's name; its streams are named "<name>.<component>".
constexpr const char* ROBOT_NAME = "quad";
std::string robot_stream_name(const std::string& component);
// The stream of range finder id: "quad.rfinder03".
std::string rfinder_stream_name(int id);

// One range finder as the robot configuration describes it.
struct RangeFinderMount {
  int id = 0;               // the sensor's id, 1, 2, ...
  double x_m = 0.0;         // mount offset, body frame
  double y_m = 0.0;
  double yaw_rad = 0.0;     // beam direction relative to the body's x axis
  double std_dev_m = 0.0;   // noise of the readings
  // The cone model's full width for this sensor, degrees; none: the
  // scenario's (or command line's) cone width.
  std::optional<double> field_of_view_deg;
};

// Reads the robot configuration file with velta's own reader, so velta and
// the simulator always agree on count, mounting and noise of the sensors.
// None, with a message in *error, when the file cannot be used (the reader
// has then printed its own message too) or gives a field of view wider than
// the cone model can cast (MAX_CONE_WIDTH_DEG).
std::optional<std::vector<RangeFinderMount>> load_robot_config(const std::string& path,
                                                               std::string* error);

#endif

#ifndef QUADSIM_ROBOT_CONFIG_HPP
#define QUADSIM_ROBOT_CONFIG_HPP

#include <optional>
#include <string>
#include <vector>

namespace quadsim {

// The simulated robot's name; its streams are named "<name>.<component>".
constexpr const char* ROBOT_NAME = "quad";
std::string robot_stream_name(const std::string& component);
// The stream of range finder id: "quad.rfinder03".
std::string rfinder_stream_name(int id);

// One range finder as the robot configuration describes it.
struct RangeFinderMount {
  RangeFinderMount() = default;
  // The field of view is optional, so a mount is written as the five
  // values it has always had.
  RangeFinderMount(int sensor_id, double x, double y, double yaw, double std_dev,
                   std::optional<double> cone_deg = std::nullopt)
      : id(sensor_id), x_m(x), y_m(y), yaw_rad(yaw), std_dev_m(std_dev), field_of_view_deg(cone_deg) {}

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

}  // namespace quadsim

#endif

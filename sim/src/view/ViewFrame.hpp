#ifndef QUADSIM_VIEW_FRAME_HPP
#define QUADSIM_VIEW_FRAME_HPP

// What the live top view shows: the scene, sent once, and one frame per
// view period. The physics loop only fills a ViewFrame (a flat copy of a
// few numbers); turning it into text happens on the viewer's own thread.
// Pure functions only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FaultRule.hpp"
#include "Geometry.hpp"
#include "LawBands.hpp"
#include "RobotConfig.hpp"
#include "Scenario.hpp"
#include "Vehicle.hpp"

namespace quadsim {

// Frames per simulated second; the page draws faster, between frames.
constexpr double VIEW_FRAME_RATE_HZ = 25.0;
// The most range finders a frame carries; more are left out of the view.
constexpr std::size_t VIEW_MAX_SENSORS = 32;
// A fault that strikes one message only shows as active this long.
constexpr double VIEW_ONCE_FAULT_SHOWN_S = 1.0;

// How the page draws one range finder: a ray, or a cone of width_rad.
struct ViewSensor {
  int id = 0;
  double x_m = 0.0;        // mount offset, body frame
  double y_m = 0.0;
  double yaw_rad = 0.0;    // beam direction relative to the body's x axis
  std::string model = "ray";  // "ray" or "cone"
  double width_rad = 0.0;  // full opening of a cone
};

// Everything of a run that does not change while it flies.
struct ViewScene {
  std::string name;
  double duration_s = 0.0;
  Bounds bounds;
  std::vector<Obstacle> obstacles;
  VehicleState start;
  double hull_radius_m = DEFAULT_HULL_RADIUS_M;
  std::vector<ViewSensor> sensors;
  std::vector<FaultRule> faults;
  bool replay = false;  // served from a finished run's files
};

// The state of the run at one instant.
struct ViewFrame {
  double t_s = 0.0;
  Vec2 position;
  double yaw_rad = 0.0;
  Vec2 velocity_mps;             // world frame
  double clearance_m = 0.0;      // hull to nearest obstacle; infinity without obstacles
  double min_clearance_m = 0.0;
  int collisions = 0;
  bool contact = false;
  bool commanded = false;        // a setvel has been taken
  FlightCommand command;         // the last one taken, body frame
  long commands = 0;             // setvel taken so far
  long lines_sent = -1;          // stream lines sent so far, all streams; -1: not known
  long lines_dropped = -1;
  std::uint64_t active_faults = 0;  // bit i: scene fault i is active
  std::size_t sensor_count = 0;
  // The last reading each range finder sent, NaN before its first one.
  std::array<float, VIEW_MAX_SENSORS> range_m{};
};

// The band of one reading, as the page colours it: the band the law puts
// the reading's free distance in (range_m less law_bands::HULL_M).
enum class ReadingBand { critical, near, far, no_echo, silent };
ReadingBand reading_band(double range_m);
const char* band_name(ReadingBand band);

// The scene of a scenario with these range finders, drawn as its sensor
// model says.
ViewScene make_view_scene(const Scenario& scenario, const std::vector<RangeFinderMount>& mounts);

// Whether the fault is active at t_s: within its window; a fault that hits
// one message only, for VIEW_ONCE_FAULT_SHOWN_S from its start.
bool fault_active(const FaultRule& rule, double t_s);
// The bit set of the active faults (the first 64 of them).
std::uint64_t active_fault_bits(const std::vector<FaultRule>& faults, double t_s);

// The scene as JSON: name, duration, bounds, obstacles (circles, and
// polygons for walls and boxes), start, hull, sensors, faults.
std::string scene_json(const ViewScene& scene);
// One frame as JSON, with each beam's world-frame origin and end point and
// the command as a world-frame velocity.
std::string frame_json(const ViewScene& scene, const ViewFrame& frame);

// The four corners of a box, counter-clockwise.
std::array<Vec2, 4> box_corners(const OrientedBox& box);

}  // namespace quadsim

#endif

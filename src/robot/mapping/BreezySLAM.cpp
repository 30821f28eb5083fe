/*
 * Feeds single-beam range readings and robot poses to the RMHC_SLAM engine and keeps the trail of
 * map cells the robot has crossed. The free functions turn metres and radians into the engine's
 * millimetres and degrees and flip the sign of y and yaw. The beams must be described by init
 * before update_map can map a reading; update_map then extends the trail and updates the engine.
 * Map readers copy the engine's map into one shared byte buffer and can draw the trail over it.
 * One mutex guards the engine, the trail and that buffer.
 */
#include "BreezySLAM.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>

#include "BreezySLAM/cpp/Laser.hpp"
#include "BreezySLAM/cpp/algorithms.hpp"
#include "contract.hpp"
#include "debug.hpp"
#include "greymap.hpp"

namespace velta {

namespace {
constexpr double Pi = 3.141592653589793;
constexpr double DEG_PER_HALF_TURN = 180.0;
constexpr double RANDOM_SEED = 999.0;
// Two ranges closer than this are the same reading, mm.
constexpr double SAME_RANGE_MM = 1.0;
// The odometry interval handed to the engine, s.
constexpr double ODOMETRY_DT_S = 1.0;

// Every range finder is described to the engine as the same single beam.
constexpr int RFINDER_SCAN_SIZE = 1;
constexpr float RFINDER_SCAN_RATE_HZ = 10.0f;
constexpr float RFINDER_DETECTION_ANGLE_DEG = 30.0f;
constexpr float RFINDER_NO_DETECTION_MM = 6000.0f;
constexpr int RFINDER_DETECTION_MARGIN = 0;
constexpr int RFINDER_SPAN = 30;
// The engine's width of a beam without a cone.
constexpr double PENCIL_BEAM_WIDTH_DEG = 0.0;

// Where the trail starts: the middle cell index (row size_px / 2, column 0
// for an even size).
int32_t first_trail_cell(uint32_t size_px) { return static_cast<int32_t>(size_px * size_px / 2); }

// The largest side whose every cell index (row * side + column) fits an
// int32_t, and the smallest map, whole metres.
constexpr int MAX_MAP_SIZE_PX = 46340;
constexpr double MIN_MAP_SIZE_M = 1.0;

// Checked before the map is allocated from them.
uint32_t checked_size_px(int map_size_px) {
  // 46340 squared is 2147395600, just below the int32_t limit of 2147483647; 46341 squared is
  // already above it.
  VELTA_EXPECTS(map_size_px >= 1 && map_size_px <= MAX_MAP_SIZE_PX);
  return static_cast<uint32_t>(map_size_px);
}
uint32_t checked_size_m(double map_size_m) {
  // The comparison is also false for NaN. The cast below drops the fraction, so 20.7 m becomes a
  // 20 m map.
  VELTA_EXPECTS(map_size_m >= MIN_MAP_SIZE_M);
  return static_cast<uint32_t>(map_size_m);
}
}  // namespace

double deg2rad(double d) { return Pi * d / DEG_PER_HALF_TURN; }

double rad2deg(double r) { return DEG_PER_HALF_TURN * r / Pi; }

// Truncates to whole millimetres, so 1.2345 m becomes 1234. An empty result means the reading
// cannot be expressed as an int, and update_map then leaves the engine alone.
std::optional<int> scan_range_mm(double range_m, double distance_no_detection_mm) {
  const double range_mm = std::trunc(range_m * M_TO_MM);
  // The int conversion of anything outside this range (or of NaN) is undefined.
  if (!(range_mm >= std::numeric_limits<int>::min() && range_mm <= std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  const int range = static_cast<int>(range_mm);
  // The comparison is strict: with a no-detection distance of 6000, a range of 6.0 m matches,
  // while 5.9995 m truncates to 5999, is exactly 1 mm away and stays a real reading.
  if (std::fabs(range - distance_no_detection_mm) < SAME_RANGE_MM) return SCAN_NO_DETECTION_MM;
  return range;
}

// Moves the origin from the map's centre to its corner and mirrors y, which also reverses the
// sense of yaw. With a half size of 10 m, the pose (1, 2) becomes (11000, 8000) mm.
Position map_position(const Pose& pose, uint32_t half_size_m) {
  const double offset_mm = half_size_m * M_TO_MM;
  return Position(pose.x * M_TO_MM + offset_mm, -pose.y * M_TO_MM + offset_mm, -rad2deg(pose.yaw));
}

// Gives the engine the distance travelled and the direction of travel in degrees, over a nominal
// interval. From (0, 0) to (0.3, 0.4), vx is 300 and vy is -400, so the distance is 500 mm and the
// angle about 53.1. Without movement both are 0.
Velocities odometry(const Pose& location, const Pose& previous) {
  const double vx = (location.x - previous.x) * M_TO_MM;
  const double vy = -(location.y - previous.y) * M_TO_MM;
  return Velocities(std::sqrt(vx * vx + vy * vy), rad2deg(std::atan2(-vy, vx)), ODOMETRY_DT_S);
}

// Rows grow downwards while y grows upwards, hence the minus for the row. With 800 cells a side
// and 20 cells per metre, (1, 2) gives column 420, row 360 and index 360 * 800 + 420 = 288420. A
// point off the map gives no cell.
std::optional<int32_t> trail_cell(double x, double y, uint32_t size_px, double px_per_m) {
  const double half = size_px / 2;
  const double column = std::round(half + x * px_per_m);
  const double row = std::round(half - y * px_per_m);
  // Also false for NaN.
  if (!(column >= 0.0 && column < size_px && row >= 0.0 && row < size_px)) return std::nullopt;
  return static_cast<int32_t>(row * size_px + column);
}

// byte_map and positions are sized from MAP_SIZE_PX, so that member must stay declared ahead of
// them. No beam is described yet; that is left to init.
BreezySLAM::BreezySLAM(const RobotConfig& robot_config, int map_size_px, double map_size_m)
    : MAP_SIZE_PX(checked_size_px(map_size_px)),
      MAP_SIZE_M(checked_size_m(map_size_m)),
      sensor_config(robot_config),
      slam(nullptr),
      byte_map(new unsigned char[static_cast<size_t>(MAP_SIZE_PX) * MAP_SIZE_PX]),
      previous_pose(new Pose()),
      positions(1, first_trail_cell(MAP_SIZE_PX)) {
  // Here rather than in the initialiser list: MAP_HOLE_WIDTH_MM is declared
  // (so initialised) after slam.
  slam = new RMHC_SLAM(static_cast<int>(MAP_SIZE_PX), static_cast<double>(MAP_SIZE_M),
                       static_cast<unsigned>(MAP_HOLE_WIDTH_MM), RANDOM_SEED);
  location = new Pose();
}

// The beams in lasers_map, both poses, the byte buffer and the engine are raw pointers owned by
// this object.
BreezySLAM::~BreezySLAM() {
  for (const auto& entry : lasers_map) delete entry.second;
  delete location;
  delete previous_pose;
  delete[] byte_map;
  delete slam;
}

// May be called again: the trail restarts at its first cell and each beam found is replaced, but
// the engine keeps its map. Sensor ids are expected to run from 1 to num_of_sensors; an id without
// a description is reported and skipped.
void BreezySLAM::init() {
  std::lock_guard<std::mutex> lock(map_update_mutex);
  positions.assign(1, first_trail_cell(MAP_SIZE_PX));
  for (int i = 1; i <= sensor_config.num_of_sensors; ++i) {
    const auto sensor = std::find_if(sensor_config.sensors.begin(), sensor_config.sensors.end(),
                                     [i](const SensorDescription& d) { return d.id == i; });
    if (sensor == sensor_config.sensors.end()) {
      err("<[BREEZY_SLAM]> Sensor not found!");
      continue;
    }
    const Pose& mount = sensor->mount;
    // A new map entry starts as a null pointer, so the delete does nothing the first time and
    // frees the old beam on a repeated init.
    Laser*& laser = lasers_map[i];
    delete laser;
    // The mount gets the same change of units and signs as the pose in map_position, so that both
    // lie in one frame.
    laser = new lRFinder(RFINDER_SCAN_SIZE, RFINDER_SCAN_RATE_HZ, RFINDER_DETECTION_ANGLE_DEG,
                         RFINDER_NO_DETECTION_MM, RFINDER_DETECTION_MARGIN,
                         static_cast<float>(M_TO_MM * mount.x), static_cast<float>(M_TO_MM * -mount.y),
                         static_cast<float>(-rad2deg(mount.yaw)), RFINDER_SPAN);
    // A sonar's reading is integrated over its cone, a pencil beam's along its axis.
    laser->beam_width_deg = sensor->field_of_view_deg.value_or(PENCIL_BEAM_WIDTH_DEG);
  }
  info("<[BreezySLAM]> BreezySLAM initialized.");
}

// The trail follows every pose, even when the reading is missing, empty or from an unknown sensor.
// Only a described sensor with a usable first value reaches the engine.
void BreezySLAM::update_map(const Measurement* meas, int id, const Pose& pose) {
  std::lock_guard<std::mutex> lock(map_update_mutex);
  location->x = pose.x;
  // Stored with y negated; the minus in odometry's vy turns the difference back, so the two signs
  // must be changed together.
  location->y = -pose.y;
  location->yaw = pose.yaw;

  const double px_per_m = MAP_SIZE_PX / MAP_SIZE_M;
  const std::optional<int32_t> cell = trail_cell(pose.x, pose.y, MAP_SIZE_PX, px_per_m);
  // Standing still within a cell adds nothing, but returning to an earlier cell after leaving it
  // adds it again.
  if (cell && *cell != positions.back()) positions.push_back(*cell);

  const auto described = lasers_map.find(id);
  if (described == lasers_map.end()) {
    // The insertion succeeds only for an id not seen before, so each unknown sensor is reported
    // once rather than at every reading.
    if (unknown_ids_reported.insert(id).second) {
      const std::string message = "<[BREEZY_SLAM]> No description of sensor " + std::to_string(id) +
                                  ", its readings are not mapped!";
      err(message.c_str());
    }
  } else if (meas != nullptr && !meas->vect_measurements.empty()) {
    const Laser* laser = described->second;
    if (const std::optional<int> range_mm =
            scan_range_mm(meas->vect_measurements[0], laser->get_distance_no_detection_mm())) {
      const int scan_mm[RFINDER_SCAN_SIZE] = {*range_mm};
      slam->update(scan_mm, laser, odometry(*location, *previous_pose),
                   map_position(pose, MAP_SIZE_M / 2));
    }
  }
  *previous_pose = *location;
}

// The returned buffer stays owned by this object and is overwritten by the next call. A fresh copy
// from the engine also wipes any trail drawn earlier.
unsigned char* BreezySLAM::get_map() {
  std::lock_guard<std::mutex> lock(map_update_mutex);
  slam->getmap(byte_map);
  return byte_map;
}

int BreezySLAM::get_location() {
  std::lock_guard<std::mutex> lock(map_update_mutex);
  // The trail is never empty, since the constructor and init both put one cell in it and nothing
  // removes cells.
  return positions.back();
}

std::vector<int32_t> BreezySLAM::get_trail() {
  std::lock_guard<std::mutex> lock(map_update_mutex);
  return positions;
}

void BreezySLAM::write_positions_to_map() {
  std::lock_guard<std::mutex> lock(map_update_mutex);
  // Each index is within the buffer because trail_cell rejects points off the map. Zero is black
  // in the grey map.
  for (const int32_t cell : positions) byte_map[cell] = 0;
}

// Must be called without the lock held, as both steps take the non-recursive mutex themselves. The
// order matters too: get_map would erase a trail drawn before it.
const unsigned char* BreezySLAM::map_with_trail() {
  get_map();
  write_positions_to_map();
  return byte_map;
}

bool BreezySLAM::write_map_to_file(const char* name) {
  map_with_trail();
  const std::optional<std::string> failure = write_greymap_file(name, byte_map, MAP_SIZE_PX);
  if (failure) err(failure->c_str());
  std::cout << "\n";
  return !failure;
}

}  // namespace velta

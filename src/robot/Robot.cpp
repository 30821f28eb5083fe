/*
 * Holds the vehicle's state (pose, velocity, IMU sample, velocity set-point) and the registry of
 * its range finders, filled from an ini file. Pose, IMU and velocity each have their own mutex,
 * and getters hand out copies. init_sensors has to run before measurements can be written, since a
 * reading for an unregistered id is refused. A written measurement goes to its sensor with an
 * arrival time and then, if there is one, to the map builder.
 */
#include "Robot.hpp"

#include <cmath>
#include <iostream>
#include <optional>
#include <utility>

#include "debug.hpp"
#include "ini_file.hpp"

// Static, so one lock guards the poses of all Robot objects.
std::mutex Robot::pose_mutex;
// The registry is shared by all Robot objects too. It holds plain pointers: sensors made by
// init_sensors belong to owned_sensors, while one passed to add_sensor from elsewhere must outlive
// its entry here.
std::map<int, Sensor*> Robot::sensors_map;
std::vector<std::unique_ptr<Sensor>> Robot::owned_sensors;

namespace {
// The pose that holds until the first pose update.
const Pose INITIAL_POSE(0.0, -1.0, 1.0, 0.0, 0.0, 0.0);

constexpr const char* SENSOR_INFO_SECTION = "sensor_config_info";
constexpr const char* SENSOR_SECTION_PREFIX = "rfinder";
// The fallbacks for absent keys lie outside the accepted ranges, so the checks that refuse bad
// values also refuse missing ones.
constexpr long MISSING_INTEGER = -1;
constexpr double MISSING_REAL = -1.0;
constexpr long DEFAULT_RING_CAPACITY = 1;
constexpr int MIN_RING_CAPACITY = 1;
// The ring is allocated whole when the sensor is made, one Measurement record
// per slot, and nothing reads further back than the newest reading: a larger
// capacity is a typing error. Left alone, 2^31 - 1 slots would ask for about
// 100 GB and end the program.
constexpr int MAX_RING_CAPACITY = 1000;

bool all_finite(const Pose& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.yaw) &&
         std::isfinite(p.pitch) && std::isfinite(p.roll);
}

// "rfinder", then i / 10, then i mod 10: rfinder01 .. rfinder99, rfinder100 ..
std::string sensor_section(int i) {
  return SENSOR_SECTION_PREFIX + std::to_string(i / 10) + std::to_string(i % 10);
}
}  // namespace

Robot::Robot(std::string init_file_path)
    : SENSOR_INIT_FILE_PATH(std::move(init_file_path)),
      time_0(std::chrono::steady_clock::now()),
      pose(INITIAL_POSE),
      velocity(0, 0, 0, 0, 0, 0),
      imu_timer_1(std::chrono::steady_clock::now()),
      imu_timer_2(std::chrono::steady_clock::now()),
      v_setpoint(0, 0, 0, 0, 0, 0),
      description("General Robot created"),
      num_of_sensors(0) {}

Info Robot::get_info() {
  std::lock_guard<std::mutex> lock(pose_mutex);
  return Info{pose, description};
}

void Robot::set_pose(Pose p) {
  std::lock_guard<std::mutex> lock(pose_mutex);
  pose = p;
}

Pose Robot::get_pose() {
  std::lock_guard<std::mutex> lock(pose_mutex);
  return pose;
}

void Robot::print_pose(Pose p) {
  std::cout << "x=" << p.x << ", y=" << p.y << ", z=" << p.z << ", yaw=" << p.yaw
            << ", pitch=" << p.pitch << ", roll=" << p.roll << "\n";
}

// Evaluates the sample with the milliseconds since the previous one; the first interval counts
// from construction. IMU_mutex stays locked during eval_IMU, which therefore must not call
// get_IMU, and the stored sample is still the previous one at that point.
void Robot::update_IMU(IMU update) {
  std::lock_guard<std::mutex> lock(IMU_mutex);
  std::cout << "update_IMU\n";
  imu_timer_2 = std::chrono::steady_clock::now();
  const double diff_ms =
      std::chrono::duration<double, std::milli>(imu_timer_2 - imu_timer_1).count();
  imu_timer_1 = std::chrono::steady_clock::now();
  eval_IMU(update, diff_ms);
  imu = update;
}

IMU Robot::get_IMU() {
  std::lock_guard<std::mutex> lock(IMU_mutex);
  return imu;
}

bool Robot::set_velocity(const Velocity& new_velocity) {
  std::lock_guard<std::mutex> lock(velocity_mutex);
  velocity = new_velocity;
  return true;
}

Velocity Robot::get_velocity() {
  std::lock_guard<std::mutex> lock(velocity_mutex);
  return velocity;
}

void Robot::set_v_setpoint(Velocity* v) {
  // The set-point is recorded only once the command has been accepted, so after a refusal it still
  // shows the last accepted one.
  if (set_velocity_command(v->vx, v->vy, v->vz, v->vyaw)) {
    // The set-point's vz is deliberately left as it was.
    v_setpoint.vx = v->vx;
    v_setpoint.vy = v->vy;
    v_setpoint.vyaw = v->vyaw;
    v_setpoint.vpitch = v->vpitch;
    v_setpoint.vroll = v->vroll;
  } else {
    std::cout << "Velocity not updated!\n";
  }
}

bool Robot::write_meas_to_sensor(int id, Measurement* meas) {
  Sensor* sensor = get_sensor(id);
  if (sensor == nullptr) {
    err("<[Robot]> Cannot write meas, sensor not found");
    return false;
  }
  // Empty measurements are turned away here because readers, such as AlphaController::fresh_range,
  // take the first value without checking.
  if (meas == nullptr || meas->vect_measurements.empty()) {
    err("<[ROBOT]> Cannot write meas with NULL data pointer!");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(sensor_write_mutex);
    // The arrival time comes from the robot's own clock, not from the timestamp inside the
    // measurement.
    sensor->write_meas(meas, clock());
  }
  // The map update runs with no robot lock held.
  if (slam != nullptr) slam->update_map(meas, id, get_pose());
  return true;
}

std::optional<Measurement> Robot::get_sensor_meas(int sensor_id) {
  std::optional<TimedMeasurement> reading = get_sensor_reading(sensor_id);
  if (!reading) return std::nullopt;
  // The reading is a local copy, so its measurement can be moved out without touching the sensor's
  // store.
  return std::move(reading->meas);
}

std::optional<TimedMeasurement> Robot::get_sensor_reading(int sensor_id) {
  Sensor* sensor = get_sensor(sensor_id);
  if (sensor == nullptr) {
    err("<[Robot:]> No sensor with this ID exists!");
    return std::nullopt;
  }
  std::optional<TimedMeasurement> reading = sensor->get_last_reading();
  if (!reading) err("<[Robot]> Sensor Measurement is NULL!");
  return reading;
}

void Robot::add_sensor(Sensor* sensor, int id) {
  if (sensor == nullptr || id < 0) {
    err("<[Robot:]> Adding sensor failed. Invalid Sensor or ID!");
    return;
  }
  // emplace leaves an existing entry alone: with a duplicate id the first sensor stays registered
  // and the new one is only reported.
  if (!sensors_map.emplace(id, sensor).second) {
    err("<[Robot:]> Sensor with this ID allready exists!");
  }
}

Sensor* Robot::get_sensor(int id) {
  const auto found = sensors_map.find(id);
  return found == sensors_map.end() ? nullptr : found->second;
}

void Robot::reset_sensor_registry() {
  // The map goes first, so that it never holds pointers to sensors already destroyed.
  sensors_map.clear();
  owned_sensors.clear();
}

// Reads the sensor count, the staleness limit and then one section per sensor, stopping with false
// at the first section it refuses. Sensors from the sections before that one stay registered.
bool Robot::init_sensors() {
  const std::optional<INIReader> reader = read_ini_file(SENSOR_INIT_FILE_PATH);
  if (!reader) {
    err("<[ROBOT]> Reading file 'robot_init.ini' was not successful!");
    return false;
  }
  num_of_sensors =
      static_cast<int>(reader->GetInteger(SENSOR_INFO_SECTION, "number_of_sensors", MISSING_INTEGER));
  if (num_of_sensors <= 0) {
    err("<[ROBOT]> No sensors found during initialization!");
    return false;
  }
  const double stale_after = reader->GetReal(SENSOR_INFO_SECTION, "stale_after_s", DEFAULT_STALE_AFTER_S);
  // A bad staleness limit is not fatal, unlike a bad sensor section: zero, negative, infinite or
  // NaN values leave the current limit in place.
  if (std::isfinite(stale_after) && stale_after > 0.0) {
    stale_after_s = stale_after;
  } else {
    err("<[ROBOT]> stale_after_s is not a positive number of seconds, keeping the default.");
  }
  for (int i = 1; i <= num_of_sensors; ++i) {
    const std::string section = sensor_section(i);
    const int id = static_cast<int>(reader->GetInteger(section, "id", MISSING_INTEGER));
    const int type = static_cast<int>(reader->GetInteger(section, "type", MISSING_INTEGER));
    const double std_dev = reader->GetReal(section, "std_dev", MISSING_REAL);
    int capacity = static_cast<int>(
        reader->GetInteger(section, "num_of_saved_measurements", DEFAULT_RING_CAPACITY));
    const Pose mount(reader->GetReal(section, "mount_x", 0.0), reader->GetReal(section, "mount_y", 0.0),
                     reader->GetReal(section, "mount_z", 0.0), reader->GetReal(section, "mount_yaw", 0.0),
                     reader->GetReal(section, "mount_pitch", 0.0),
                     reader->GetReal(section, "mount_roll", 0.0));
    // strtod reads "nan", "inf" and out-of-range numbers such as 1e400 as
    // values; none of them is a deviation or a mounting.
    if (id != i || type < 0 || std_dev < 0.0 || !std::isfinite(std_dev) || !all_finite(mount)) {
      err("<[ROBOT]> Sensor initialization failed!");
      std::cout << "  ID: " << id << ", but i = " << i << "\n";
      return false;
    }
    // A capacity out of range is corrected with a warning rather than refused: 0 becomes 1 and
    // 5000 becomes 1000.
    if (capacity < MIN_RING_CAPACITY) {
      const std::string warning = "<[ROBOT]> Section '" + section +
                                  "': num_of_saved_measurements below 1, keeping one reading.";
      err(warning.c_str());
      capacity = MIN_RING_CAPACITY;
    } else if (capacity > MAX_RING_CAPACITY) {
      const std::string warning = "<[ROBOT]> Section '" + section + "': num_of_saved_measurements above " +
                                  std::to_string(MAX_RING_CAPACITY) + ", keeping " +
                                  std::to_string(MAX_RING_CAPACITY) + " readings.";
      err(warning.c_str());
      capacity = MAX_RING_CAPACITY;
    }
    // Ownership is taken before registration. The vector holds unique_ptrs, so the registered raw
    // pointer stays valid when the vector grows.
    owned_sensors.push_back(
        std::make_unique<Sensor>(id, static_cast<Sensor_type>(type), mount, std_dev, capacity));
    add_sensor(owned_sensors.back().get(), id);
  }
  return true;
}

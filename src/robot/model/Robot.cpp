/*
 * Holds the robot's latest pose, velocity, IMU data and velocity set-point, and routes
 * measurements to sensors by id. Pose, velocity and IMU each have their own mutex, and getters
 * return copies taken under it. The sensor registry is static and so shared by all Robot objects:
 * init_sensors fills it from the configuration file, after which measurements can be written and
 * read through it.
 */
#include "Robot.hpp"

#include <iostream>
#include <optional>
#include <utility>

#include "clock_options.hpp"
#include "debug.hpp"
#include "robot_config.hpp"

namespace velta {

// Static like the registry, so the poses of all Robot objects share one lock.
std::mutex Robot::pose_mutex;
std::map<int, Sensor*> Robot::sensors_map;
// Owns the sensors built by init_sensors; sensors_map only points to sensors and may also hold
// ones owned elsewhere.
std::vector<std::unique_ptr<Sensor>> Robot::owned_sensors;

namespace {
// The pose that holds until the first pose update.
const Pose INITIAL_POSE(0.0, -1.0, 1.0, 0.0, 0.0, 0.0);

// What a read of sensor (null: none registered) that yielded nothing prints.
void report_missing(const Sensor* sensor) {
  err(sensor == nullptr ? "<[Robot:]> No sensor with this ID exists!" : "<[Robot]> Sensor Measurement is NULL!");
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
  // Taken before the lock, so time spent waiting for the mutex does not make the pose look newer
  // than it is.
  const std::chrono::steady_clock::time_point arrived = clock();
  std::lock_guard<std::mutex> lock(pose_mutex);
  pose = p;
  // Changed under the same lock as the pose. The two getters lock separately, however, so a caller
  // using both may see values from two different updates.
  pose_arrival = arrived;
}

std::optional<std::chrono::steady_clock::time_point> Robot::get_pose_arrival() {
  std::lock_guard<std::mutex> lock(pose_mutex);
  return pose_arrival;
}

Pose Robot::get_pose() {
  std::lock_guard<std::mutex> lock(pose_mutex);
  return pose;
}

void Robot::print_pose(Pose p) {
  std::cout << "x=" << p.x << ", y=" << p.y << ", z=" << p.z << ", yaw=" << p.yaw
            << ", pitch=" << p.pitch << ", roll=" << p.roll << "\n";
}

void Robot::update_IMU(IMU update) {
  std::lock_guard<std::mutex> lock(IMU_mutex);
  std::cout << "update_IMU\n";
  imu_timer_2 = std::chrono::steady_clock::now();
  // The time since the previous update, or since construction for the first one.
  const double diff_ms =
      std::chrono::duration<double, std::milli>(imu_timer_2 - imu_timer_1).count();
  imu_timer_1 = std::chrono::steady_clock::now();
  // Runs with IMU_mutex held and before imu is replaced, so it can still see the previous sample
  // but must not call get_IMU, which would deadlock.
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

// The set-point changes only when set_velocity_command accepts the command, so it keeps the last
// accepted values. The pointer must not be null.
void Robot::set_v_setpoint(Velocity* v) {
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

// Rejects an unknown id and a null or empty measurement, so an empty one never takes up a place in
// the sensor's history by this route.
bool Robot::write_meas_to_sensor(int id, Measurement* meas) {
  Sensor* sensor = get_sensor(id);
  if (sensor == nullptr) {
    err("<[Robot]> Cannot write meas, sensor not found");
    return false;
  }
  if (meas == nullptr || meas->vect_measurements.empty()) {
    err("<[ROBOT]> Cannot write meas with NULL data pointer!");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(sensor_write_mutex);
    // The arrival time comes from the measurement's own timestamp or from the clock. The clock is
    // read with the lock held, so readings are stored in the order of their clock times.
    sensor->write_meas(meas, arrivals_from_timestamps ? simulation_time_point(meas->timestamp) : clock());
  }
  return true;
}

std::optional<Measurement> Robot::get_sensor_meas(int sensor_id) {
  Sensor* sensor = get_sensor(sensor_id);
  std::optional<Measurement> meas = sensor != nullptr ? sensor->get_last_meas() : std::nullopt;
  // Covers both an unknown sensor and one without a reading; report_missing tells them apart by
  // the pointer.
  if (!meas) report_missing(sensor);
  return meas;
}

std::optional<TimedMeasurement> Robot::get_sensor_reading(int sensor_id) {
  Sensor* sensor = get_sensor(sensor_id);
  std::optional<TimedMeasurement> reading = sensor != nullptr ? sensor->get_last_reading() : std::nullopt;
  if (!reading) report_missing(sensor);
  return reading;
}

// Does not take ownership: the sensor must live as long as it is registered. For an id already in
// use the first sensor stays.
void Robot::add_sensor(Sensor* sensor, int id) {
  if (sensor == nullptr || id < 0) {
    err("<[Robot:]> Adding sensor failed. Invalid Sensor or ID!");
    return;
  }
  if (!sensors_map.emplace(id, sensor).second) {
    err("<[Robot:]> Sensor with this ID allready exists!");
  }
}

// The registry has no lock of its own, so registering and resetting must not overlap with lookups
// from other threads.
Sensor* Robot::get_sensor(int id) {
  const auto found = sensors_map.find(id);
  return found == sensors_map.end() ? nullptr : found->second;
}

// The map goes first because it points into owned_sensors. Pointers obtained earlier from
// get_sensor to owned sensors are invalid afterwards.
void Robot::reset_sensor_registry() {
  sensors_map.clear();
  owned_sensors.clear();
}

// Sensors that could be read are registered even when the configuration is incomplete; the result
// tells the caller which case it was. A repeated call adds to the registry, so
// reset_sensor_registry is needed first to replace sensors with the same ids.
bool Robot::init_sensors() {
  sensor_config = read_robot_config(SENSOR_INIT_FILE_PATH);
  const RobotConfig& config = sensor_config;
  num_of_sensors = config.num_of_sensors;
  for (const SensorDescription& d : config.sensors) {
    owned_sensors.push_back(std::make_unique<Sensor>(d.id, d.type, d.mount, d.std_dev, d.capacity, d.field_of_view_deg));
    add_sensor(owned_sensors.back().get(), d.id);
  }
  stale_after_s = config.stale_after_s;
  return config.complete;
}

}  // namespace velta

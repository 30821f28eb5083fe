#ifndef VELTA_SENSOR_HPP
#define VELTA_SENSOR_HPP

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "velta.hpp"

namespace velta {

// A reading together with the moment it reached the robot (steady clock).
struct TimedMeasurement {
  Measurement meas;
  std::chrono::steady_clock::time_point arrived;
};

// One physical sensor of the robot and a ring of its most recent readings.
// Stream reader threads write readings (through Robot::write_meas_to_sensor);
// the control loop reads them back. Readings cross threads by value: the ring
// hands out copies, never references into itself.
class Sensor {
 public:
  // num_of_saved_measurements is the ring's capacity and must be at least 1
  // (the robot configuration reader guarantees it).
  // field_of_view_deg: the opening of a cone sensor (robot_config.hpp);
  // none for a pencil beam.
  Sensor(int id, Sensor_type type, Pose mount_pose, double std_dev, int num_of_saved_measurements,
         std::optional<double> field_of_view_deg = std::nullopt);

  // Copies the reading into the ring, arrived now. False (with a message)
  // only when meas is null.
  bool write_meas(const Measurement* meas);
  // The same with the arrival time given by the caller's clock.
  bool write_meas(const Measurement* meas, std::chrono::steady_clock::time_point arrived);

  // The newest reading (the slot written last), copied under sensor_mutex; no
  // value (with the plain line "Measurement is empty (id = N)!") while that
  // slot is empty, that is before the first write.
  std::optional<Measurement> get_last_meas();
  // The newest reading with its arrival time; empty, with the same line, as
  // get_last_meas is.
  std::optional<TimedMeasurement> get_last_reading();

  // Fixed after construction, so read without a lock.
  Pose get_mount_pose() const { return mount_pose; }
  int get_id() const { return id; }
  Sensor_type get_type() const { return type; }
  double get_std_deviation() const { return std_deviation; }
  int get_capacity() const { return NUM_OF_SAVED_MEASUREMENTS; }
  std::optional<double> get_field_of_view_deg() const { return field_of_view_deg; }

 private:
  void inc_meas_idx();

  std::mutex sensor_mutex;  // guards meas_idx and last_meas
  const int id;
  const Sensor_type type;
  const Pose mount_pose;        // offsets in m, angles in rad
  const double std_deviation;   // in the unit of the sensor's values
  const int NUM_OF_SAVED_MEASUREMENTS;
  const std::optional<double> field_of_view_deg;
  int meas_idx = 0;                   // slot the next write fills; guarded by sensor_mutex
  std::vector<TimedMeasurement> last_meas;  // the ring; guarded by sensor_mutex
};

}  // namespace velta

#endif

/*
 * Keeps a sensor's most recent readings in a ring of fixed size, each with its arrival time.
 * Writers fill the slot at meas_idx and advance it, overwriting the oldest reading once the ring
 * is full; readers get a copy of the newest. One mutex guards slots and index.
 */
#include "Sensor.hpp"

#include <iostream>
#include <utility>

#include "contract.hpp"
#include "debug.hpp"

namespace velta {

namespace {
int checked_capacity(int num_of_saved_measurements) {
  // A ring without slots would leave nothing to index and make the modulo in get_last_reading
  // divide by zero.
  VELTA_EXPECTS(num_of_saved_measurements >= 1);
  return num_of_saved_measurements;
}
}  // namespace

Sensor::Sensor(int sensor_id, Sensor_type sensor_type, Pose mount, double std_dev,
               int num_of_saved_measurements, std::optional<double> cone_deg)
    : id(sensor_id),
      type(sensor_type),
      mount_pose(mount),
      std_deviation(std_dev),
      NUM_OF_SAVED_MEASUREMENTS(checked_capacity(num_of_saved_measurements)),
      field_of_view_deg(cone_deg),
      last_meas(static_cast<size_t>(num_of_saved_measurements)) {}

bool Sensor::write_meas(const Measurement* meas) {
  return write_meas(meas, std::chrono::steady_clock::now());
}

bool Sensor::write_meas(const Measurement* meas, std::chrono::steady_clock::time_point arrived) {
  if (meas == nullptr) {
    err("<[SENSOR]> Null pointer exception - Measurement.");
    return false;
  }
  std::lock_guard<std::mutex> lock(sensor_mutex);
  // Assigned field by field so the slot's value vector keeps its storage.
  TimedMeasurement& slot = last_meas[static_cast<size_t>(meas_idx)];
  slot.meas = *meas;
  slot.arrived = arrived;
  // With three slots the index runs 0, 1, 2, 0.
  inc_meas_idx();
  return true;
}

std::optional<Measurement> Sensor::get_last_meas() {
  std::optional<TimedMeasurement> reading = get_last_reading();
  if (!reading) return std::nullopt;
  return std::move(reading->meas);
}

std::optional<TimedMeasurement> Sensor::get_last_reading() {
  std::unique_lock<std::mutex> lock(sensor_mutex);
  // The newest reading sits one slot behind the write index.
  const int newest = (meas_idx + NUM_OF_SAVED_MEASUREMENTS - 1) % NUM_OF_SAVED_MEASUREMENTS;
  const TimedMeasurement& slot = last_meas[static_cast<size_t>(newest)];
  // A slot never written has no values, and a reading stored without values is treated the same
  // way.
  if (slot.meas.vect_measurements.empty()) {
    // Released before printing, so slow output does not hold up a writer.
    lock.unlock();
    std::cout << "Measurement is empty (id = " << id << ")!\n";
    return std::nullopt;
  }
  return slot;
}

void Sensor::inc_meas_idx() {
  ++meas_idx;
  if (meas_idx >= NUM_OF_SAVED_MEASUREMENTS) meas_idx = 0;
}

}  // namespace velta

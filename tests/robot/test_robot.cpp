/*
 * Mutexes are probed from a short-lived helper thread that is joined at once, because try_lock on
 * a std::mutex the calling thread already owns is undefined behaviour. TestRobot stores IMU
 * samples with their time differences, and RecordingSlam stores map updates. RecordingSlam's
 * getters work under updates_mutex and return copies.
 */
#include "test_robot.hpp"

#include <thread>

namespace velta {

void TestRobot::eval_IMU(IMU new_IMU, double time_diff) {
  imu_time_diffs_ms.push_back(time_diff);
  imu_samples.push_back(new_IMU);
  bool locked_elsewhere = true;
  std::thread probe([&] {
    locked_elsewhere = !IMU_mutex.try_lock();
    if (!locked_elsewhere) IMU_mutex.unlock();
  });
  probe.join();
  imu_lock_held_during_eval = imu_lock_held_during_eval && locked_elsewhere;
}

bool TestRobot::robot_locks_free() {
  bool all_free = true;
  std::thread probe([&] {
    for (std::mutex* m : {&pose_mutex, &velocity_mutex, &sensor_write_mutex, &IMU_mutex}) {
      if (m->try_lock()) {
        m->unlock();
      } else {
        all_free = false;
      }
    }
  });
  probe.join();
  return all_free;
}

void RecordingSlam::update_map(const Measurement* meas, int id, const Pose& pose) {
  // Probed before updates_mutex is taken, so the robot's locks are not tried while this one is
  // held.
  const bool free = owner == nullptr || owner->robot_locks_free();
  std::lock_guard<std::mutex> lock(updates_mutex);
  recorded.push_back(Update{*meas, id, pose});
  all_locks_free = all_locks_free && free;
}

bool RecordingSlam::locks_free_in_every_update() {
  std::lock_guard<std::mutex> lock(updates_mutex);
  return all_locks_free;
}

std::vector<RecordingSlam::Update> RecordingSlam::updates() {
  std::lock_guard<std::mutex> lock(updates_mutex);
  return recorded;
}

}  // namespace velta

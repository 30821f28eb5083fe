#ifndef VELTA_READING_SINK_HPP
#define VELTA_READING_SINK_HPP

#include "velta.hpp"

namespace velta {

// Where the stream client hands what its readers decode. The robot side
// implements it and decides where each reading goes, so the client knows
// nothing of the robot. Called on the reader threads, several at once: an
// implementation guards its own state. The pose, velocity and IMU calls come
// with MorseParser::JSON_mutex held (it comes before every robot lock); the
// range-finder and pose-stamp calls with no lock of the client held.
class ReadingSink {
 public:
  // A ground-truth pose of the "real_pose" stream.
  virtual void take_real_pose(const Pose& pose) = 0;
  // On the simulation clock: the timestamp of the pose taken last, s.
  virtual void take_pose_stamp(double t_s) = 0;
  // A measured velocity of the "velocity" stream.
  virtual void take_velocity(const Velocity& velocity) = 0;
  // A sample of the "imu" stream.
  virtual void take_IMU(IMU sample) = 0;
  // A reading of range finder id; meas stays the caller's and is read only
  // during the call.
  virtual void take_range_reading(int id, Measurement* meas) = 0;

 protected:
  // Nothing deletes a sink through this interface.
  virtual ~ReadingSink() = default;
};

}  // namespace velta

#endif

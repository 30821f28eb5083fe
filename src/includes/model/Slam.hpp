#ifndef VELTA_SLAM_HPP
#define VELTA_SLAM_HPP

#include "velta.hpp"

namespace velta {

class Robot;

// The robot's mapping interface. The robot hands it every range-finder reading
// it stores and asks it for the map file when control ends. Implementations
// guard their own state: callers take no lock for it.
class Slam {
 public:
  Robot* robot = nullptr;    // unused by the adapter, which keeps its own
  Pose* location = nullptr;  // the robot in the map's frame (x, mirrored y, yaw)

  // Prepares the per-sensor descriptions; called once, right after construction.
  virtual void init() = 0;
  // The map bytes (grey levels, row-major), freshly copied from the engine.
  virtual unsigned char* get_map() = 0;
  // Writes the map file (a plain "P2" greymap); false when it could not be
  // written (reported by the implementation).
  virtual bool write_map_to_file(const char* name) = 0;
  // Integrates one reading of sensor id (vect_measurements[0]: range in m)
  // taken at pose, which must not change during the call.
  virtual void update_map(const Measurement* meas, int id, const Pose& pose) = 0;

 protected:
  // Nothing deletes a mapping object through this interface; virtual all the
  // same, so no implementation's destructor is a trap.
  virtual ~Slam() = default;
};

}  // namespace velta

#endif

#ifndef VELTA_CONTROLLER_HPP
#define VELTA_CONTROLLER_HPP

#include <optional>

#include "SectorPicture.hpp"
#include "velta.hpp"

namespace velta {

class Robot;

// A control law driven once per tick: update() refreshes the controller's
// picture from the robot model, then eval() turns the wanted velocity into the
// velocity to command.
class Controller {
 public:
  explicit Controller(Robot* controlled) : robot(controlled) {}
  virtual ~Controller() = default;
  virtual Velocity eval(Velocity velocity) = 0;
  virtual void update() = 0;
  // Whether the robot's sensors are what the law needs to fly; without them
  // the control loop keeps the vehicle where it is.
  virtual bool sensors_usable() { return true; }
  // The sector picture of the last cycle, for the live view; none for a law
  // without sectors, or before its first cycle.
  virtual std::optional<SectorPicture> sector_picture() const { return std::nullopt; }

  Robot* robot;  // not owned
};

}  // namespace velta

#endif

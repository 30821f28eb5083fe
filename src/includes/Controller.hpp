#ifndef VELTA_CONTROLLER_HPP
#define VELTA_CONTROLLER_HPP

#include "velta.hpp"

class Robot;

// A control law driven once per tick: update() refreshes the controller's
// picture from the robot model, then eval() turns the wanted velocity into the
// velocity to command.
class Controller {
 public:
  explicit Controller(Robot* robot) : robot(robot) {}
  virtual ~Controller() = default;
  virtual Velocity eval(Velocity velocity) = 0;
  virtual void update() = 0;

  Robot* robot;  // not owned
};

#endif

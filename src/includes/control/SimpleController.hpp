#ifndef VELTA_SIMPLECONTROLLER_HPP
#define VELTA_SIMPLECONTROLLER_HPP

#include <cstdint>
#include <ctime>

#include "Controller.hpp"
#include "velta.hpp"

namespace velta {

// Milliseconds of processor time from start (a clock() reading cut to 32 bits)
// to now, truncated toward zero. The difference is taken modulo 2^32, so a
// process whose clock() has passed 2^31 ticks (about 36 minutes) still
// measures its phases right.
int32_t processor_elapsed_ms(std::clock_t now, int32_t start);

// Three-state reactive controller: flies forward, stops in front of an
// obstacle seen by the three front range finders (ids 1 to 3), turns on the
// spot for a while and flies on. It commands the vehicle itself during eval,
// through the robot's set-point record.
//
// States, from FLY: FLY commands 0.2 m/s ahead until the front obstacle is
// nearer than CRIT_DIST, then halts and enters STOP. STOP keeps the set-point
// halted (every correction restarts the phase) and enters TURN once more than
// 20 ms have passed. TURN commands a 0.2 rad/s yaw rate up to 24 ms, stops the
// turn from 25 ms and enters FLY at 60 ms. A refused command is not reacted to.
//
// Phases are measured in processor time of the whole process (clock()), not
// wall-clock time. update and eval run on the thread that drives the
// controller; that thread alone writes the robot's set-point record.
class SimpleController : public Controller {
 public:
  enum State : int32_t { FLY = 0, STOP = 1, TURN = 2 };
  using ProcessorClock = std::clock_t (*)();

  // processor_clock is std::clock except in tests that drive a fake clock.
  explicit SimpleController(Robot* robot, ProcessorClock processor_clock = std::clock);
  // Prints "SimpleController destructed." on standard output.
  ~SimpleController() override;

  // Sleeps 1 ms, then takes one step of the state machine. The wanted velocity
  // is not consulted. Returns the zero velocity, except when this call issues
  // the turn command: then the command, yaw rate 0.2 rad/s.
  Velocity eval(Velocity velocity) override;
  // Takes the nearest of the front readings below 6 m as the front obstacle
  // distance; a lost or out-of-range reading keeps the known obstacle.
  void update() override;

  State get_state() const { return state; }
  double get_front_obst_dist() const { return front_obst_dist; }

  // Held for the controller's users; the control law itself reads neither.
  const double MAX_SPEED = 1.0;  // m/s
  Pose robot_pose;

 private:
  void eval_fly();
  void eval_stop();
  Velocity eval_turn();
  // Writes v into the robot's set-point record and sends it to the vehicle.
  void command_setpoint(const Velocity& v);
  int32_t clock_now() const;

  ProcessorClock processor_clock;
  State state = FLY;
  double CRIT_DIST = 1.5;  // m: nearer front obstacles stop the vehicle
  double EPSILON = 0.01;   // m/s or rad/s: set-point considered on target
  int32_t clck = 0;        // clock() ticks (cut to 32 bits) when the current phase began
  int32_t time_eval = 0;   // ms of processor time the current phase has lasted
  Velocity* v_setpoint = nullptr;  // the robot's record; fetched before every use
  double front_obst_dist;          // m
};

}  // namespace velta

#endif

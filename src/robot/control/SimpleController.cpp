#include "SimpleController.hpp"

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <optional>

#include "Robot.hpp"
#include "debug.hpp"

namespace velta {

namespace {
constexpr useconds_t EVAL_SLEEP_US = 1000;
// Front range finders: ahead and the two sectors to its right.
constexpr int FRONT_SENSOR_IDS[] = {1, 2, 3};
// "No obstacle known" and the longest range taken as an obstacle.
constexpr double NO_OBSTACLE_DIST_M = 999.0;
constexpr double MAX_OBSTACLE_RANGE_M = 6.0;
constexpr double FORWARD_SPEED_MPS = 0.2;
constexpr double TURN_RATE_RADPS = 0.2;
// Processor time the set-point must stay stopped before the turn starts.
constexpr int32_t STOP_PHASE_MS = 20;
// The turn is commanded up to this elapsed time, then stopped until
// TURN_PHASE_MS, when the vehicle flies on.
constexpr int32_t TURN_COMMAND_LAST_MS = 24;
constexpr int32_t TURN_PHASE_MS = 60;
constexpr int64_t MS_PER_S = 1000;
const Velocity ZERO_VELOCITY(0, 0, 0, 0, 0, 0);
}  // namespace

int32_t processor_elapsed_ms(std::clock_t now, int32_t start) {
  // Both readings cut to 32 bits and subtracted modulo 2^32, back to signed.
  const auto ticks =
      static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
  return static_cast<int32_t>(static_cast<int64_t>(ticks) * MS_PER_S / CLOCKS_PER_SEC);
}

SimpleController::SimpleController(Robot* controlled, ProcessorClock clock)
    : Controller(controlled), processor_clock(clock), front_obst_dist(NO_OBSTACLE_DIST_M) {}

SimpleController::~SimpleController() { std::cout << "SimpleController destructed.\n"; }

int32_t SimpleController::clock_now() const { return static_cast<int32_t>(processor_clock()); }

void SimpleController::update() {
  double nearest_m = NO_OBSTACLE_DIST_M;
  for (int id : FRONT_SENSOR_IDS) {
    const std::optional<Measurement> meas = robot->get_sensor_meas(id);
    if (!meas || meas->vect_measurements.empty()) {
      err("<[SIMPLE CONTROLLER]> Cannot update_dist!");
      continue;
    }
    if (meas->vect_measurements.front() < nearest_m) nearest_m = meas->vect_measurements.front();
  }
  if (nearest_m < MAX_OBSTACLE_RANGE_M) front_obst_dist = nearest_m;
}

void SimpleController::command_setpoint(const Velocity& v) {
  *v_setpoint = v;
  robot->set_v_setpoint(v_setpoint);
}

void SimpleController::eval_fly() {
  v_setpoint = robot->get_v_setpoint();
  if (front_obst_dist < CRIT_DIST) {
    command_setpoint(ZERO_VELOCITY);
    clck = clock_now();
    std::cout << "State changed to STOP." << std::endl;
    state = STOP;
    return;
  }
  if (std::fabs(v_setpoint->vx - FORWARD_SPEED_MPS) > EPSILON) {
    command_setpoint(Velocity(FORWARD_SPEED_MPS, 0, 0, 0, 0, 0));
  }
}

void SimpleController::eval_stop() {
  v_setpoint = robot->get_v_setpoint();
  if (std::fabs(v_setpoint->vx) > EPSILON) {
    // Still moving: the stop phase counts from the stop command.
    clck = clock_now();
    command_setpoint(ZERO_VELOCITY);
  }
  time_eval = processor_elapsed_ms(processor_clock(), clck);
  if (time_eval > STOP_PHASE_MS) {
    clck = clock_now();
    std::cout << "State changed to TURN." << std::endl;
    state = TURN;
  }
}

Velocity SimpleController::eval_turn() {
  Velocity result = ZERO_VELOCITY;
  time_eval = processor_elapsed_ms(processor_clock(), clck);
  if (time_eval <= TURN_COMMAND_LAST_MS) {
    v_setpoint = robot->get_v_setpoint();
    if (std::fabs(v_setpoint->vyaw - TURN_RATE_RADPS) > EPSILON) {
      // Built in the result: a refused turn leaves the set-point record as it was.
      result = Velocity(0, 0, 0, TURN_RATE_RADPS, 0, 0);
      robot->set_v_setpoint(&result);
    }
  } else if (time_eval < TURN_PHASE_MS) {
    v_setpoint = robot->get_v_setpoint();
    if (std::fabs(v_setpoint->vyaw) > EPSILON) command_setpoint(ZERO_VELOCITY);
  } else {
    std::cout << "State changed to FLY." << std::endl;
    state = FLY;
  }
  return result;
}

Velocity SimpleController::eval(Velocity /*velocity*/) {
  usleep(EVAL_SLEEP_US);
  switch (state) {
    case FLY:
      eval_fly();
      break;
    case STOP:
      eval_stop();
      break;
    case TURN:
      return eval_turn();
  }
  return ZERO_VELOCITY;
}

}  // namespace velta

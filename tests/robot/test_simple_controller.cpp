// SimpleController: the front-distance filter, the FLY -> STOP -> TURN -> FLY
// cycle on the real processor clock, and the phase boundaries on a fake one.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <ctime>
#include <ostream>
#include <string>

#include "SimpleController.hpp"
#include "test_robot.hpp"

namespace velta {

namespace {
using Command = TestRobot::Command;
const Command FORWARD{0.2, 0, 0, 0};  // 0.2 m/s ahead
const Command HALT{0, 0, 0, 0};
const Command TURN_LEFT{0, 0, 0, 0.2};  // 0.2 rad/s yaw rate
const std::string UPDATE_FAILED = "Cannot update_dist!";
// std::clock ticks: the controller's phases assume CLOCKS_PER_SEC = 1 000 000.
constexpr std::clock_t TICKS_PER_MS = CLOCKS_PER_SEC / 1000;
constexpr double NO_READING = -1.0;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::clock_t fake_ticks = 0;
std::clock_t fake_clock() { return fake_ticks; }

// A test robot with range finders 1 to 4 (the controller looks at 1 to 3
// only; sensor 4 always sees something close).
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Robot::reset_sensor_registry();
    for (int k = 0; k < 4; ++k) robot.add_sensor(&sensors[k], k + 1);
    write(4, 0.5);
    fake_ticks = 0;
  }
  void TearDown() override { Robot::reset_sensor_registry(); }

  void write(int id, double range_m) {
    Measurement m;
    m.timestamp = 0;
    m.type = _SRF08;
    m.vect_measurements = {range_m};
    m.num_of_measurements = 1;
    ASSERT_TRUE(robot.write_meas_to_sensor(id, &m));
  }
  // Readings of sensors 1 to 3; NO_READING leaves a sensor as it is.
  void feed(std::array<double, 3> ranges_m) {
    for (int k = 0; k < 3; ++k) {
      if (ranges_m[k] != NO_READING) write(k + 1, ranges_m[k]);
    }
  }
  // update with console output swallowed; the standard error text returned.
  std::string quiet_update(SimpleController& c) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    c.update();
    ::testing::internal::GetCapturedStdout();
    return ::testing::internal::GetCapturedStderr();
  }
  // eval with the standard output returned.
  std::string eval_printing(SimpleController& c, Velocity* result = nullptr) {
    ::testing::internal::CaptureStdout();
    const Velocity r = c.eval(Velocity(0.2, 0, 0, 0, 0, 0));
    if (result != nullptr) *result = r;
    return ::testing::internal::GetCapturedStdout();
  }

  TestRobot robot;
  Sensor sensors[4] = {{1, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 1},
                       {2, _SRF08, Pose(0, 0, 0, -0.5236, 0, 0), 0.01, 1},
                       {3, _SRF08, Pose(0, 0, 0, -1.0472, 0, 0), 0.01, 1},
                       {4, _SRF08, Pose(0, 0, 0, -1.5708, 0, 0), 0.01, 1}};
};

struct UpdateCase {
  const char* name;
  std::array<double, 3> before;  // an earlier update, NO_READING for none
  std::array<double, 3> ranges;
  double expected_front_m;
  size_t expected_errors;
};
// Test names and failure messages show the case by its name.
void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class UpdateTest : public ControllerTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateTest, FrontDistance) {
  const UpdateCase& c = GetParam();
  SimpleController controller(&robot);
  feed(c.before);
  quiet_update(controller);
  feed(c.ranges);
  const std::string errors = quiet_update(controller);
  EXPECT_EQ(controller.get_front_obst_dist(), c.expected_front_m);
  EXPECT_EQ(count_of(errors, UPDATE_FAILED), c.expected_errors) << errors;
}

const std::array<double, 3> NONE{NO_READING, NO_READING, NO_READING};

INSTANTIATE_TEST_SUITE_P(
    Readings, UpdateTest,
    ::testing::Values(
        // 999 m stands for "no obstacle known".
        UpdateCase{"NoReadings", NONE, NONE, 999.0, 3},
        UpdateCase{"SixMetresIsNotAnObstacle", NONE, {6.0, 6.0, 6.0}, 999.0, 0},
        UpdateCase{"JustBelowSix", NONE, {5.99, 6.0, 7.0}, 5.99, 0},
        UpdateCase{"NearestOfTheThree", NONE, {3.0, 1.25, 2.0}, 1.25, 0},
        UpdateCase{"LostSensorOthersCount", NONE, {NO_READING, 4.0, 3.5}, 3.5, 1},
        UpdateCase{"OutOfRangeKeepsTheKnownObstacle", {2.0, 5.0, 5.0}, {7.0, 8.0, 9.0}, 2.0, 0},
        UpdateCase{"FartherObstacleReplacesTheKnownOne", {2.0, 5.0, 5.0}, {4.0, 5.0, 5.5}, 4.0, 0}),
    [](const ::testing::TestParamInfo<UpdateCase>& case_info) { return case_info.param.name; });

TEST_F(ControllerTest, UpdateWithoutFrontSensorsReportsEachOfThem) {
  Robot::reset_sensor_registry();
  SimpleController controller(&robot);
  const std::string errors = quiet_update(controller);
  EXPECT_EQ(count_of(errors, UPDATE_FAILED), 3u);
  EXPECT_EQ(count_of(errors, "No sensor with this ID exists!"), 3u);
  EXPECT_EQ(controller.get_front_obst_dist(), 999.0);
}

TEST_F(ControllerTest, FlyCommandsForwardOnlyWhenTheSetPointIsOff) {
  SimpleController controller(&robot);
  quiet_update(controller);
  Velocity result(1, 1, 1, 1, 1, 1);
  EXPECT_EQ(eval_printing(controller, &result), "");
  EXPECT_EQ(result.to_string(), "0 0 0 0 0 0");
  ASSERT_EQ(robot.commands.size(), 1u);
  EXPECT_EQ(robot.commands[0], FORWARD);
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), "0.2 0 0 0 0 0");
  eval_printing(controller);
  EXPECT_EQ(robot.commands.size(), 1u) << "set-point already on target";
  // Within 0.01 of 0.2 counts as on target; farther off is commanded again.
  robot.get_v_setpoint()->vx = 0.195;
  eval_printing(controller);
  EXPECT_EQ(robot.commands.size(), 1u);
  robot.get_v_setpoint()->vx = 0.189;
  eval_printing(controller);
  ASSERT_EQ(robot.commands.size(), 2u);
  EXPECT_EQ(robot.commands[1], FORWARD);
  EXPECT_EQ(controller.get_state(), SimpleController::FLY);
}

TEST_F(ControllerTest, ExactlyCriticalDistanceDoesNotStop) {
  SimpleController controller(&robot);
  feed({1.5, 5.0, 5.0});
  quiet_update(controller);
  EXPECT_EQ(eval_printing(controller), "");
  EXPECT_EQ(controller.get_state(), SimpleController::FLY);
  feed({1.4999, 5.0, 5.0});
  quiet_update(controller);
  EXPECT_EQ(eval_printing(controller), "State changed to STOP.\n");
  EXPECT_EQ(controller.get_state(), SimpleController::STOP);
  EXPECT_EQ(robot.commands.back(), HALT);
}

TEST_F(ControllerTest, EvalSleepsFirst) {
  SimpleController controller(&robot);
  const auto start = std::chrono::steady_clock::now();
  eval_printing(controller);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
}

TEST(SimpleControllerLifetime, DeletionThroughTheInterfacePrintsItsMessage) {
  Robot::reset_sensor_registry();
  TestRobot robot;
  Controller* controller = new SimpleController(&robot);
  ::testing::internal::CaptureStdout();
  delete controller;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SimpleController destructed.\n");
}

// Processor time must pass inside this process: spin on clock() itself.
void burn_processor_time_until(std::clock_t target) {
  while (std::clock() < target) {
  }
}

// The whole cycle on the real processor clock. Each wait targets the middle
// of a phase, measured from a clock reading taken right after the call that
// began the phase (the phase began a few microseconds earlier, inside it).
TEST_F(ControllerTest, FlyStopTurnFlyOnProcessorTime) {
  SimpleController controller(&robot);
  feed({5.0, 5.0, 5.0});
  quiet_update(controller);
  eval_printing(controller);
  ASSERT_EQ(robot.commands.size(), 1u);
  EXPECT_EQ(robot.commands[0], FORWARD);

  feed({5.0, 1.4, 5.0});
  quiet_update(controller);
  EXPECT_EQ(eval_printing(controller), "State changed to STOP.\n");
  const std::clock_t stopped = std::clock();
  ASSERT_EQ(robot.commands.size(), 2u);
  EXPECT_EQ(robot.commands[1], HALT);

  // More than 20 ms of processor time with a stopped set-point.
  burn_processor_time_until(stopped + 25 * TICKS_PER_MS);
  EXPECT_EQ(eval_printing(controller), "State changed to TURN.\n");
  const std::clock_t turning = std::clock();
  EXPECT_EQ(robot.commands.size(), 2u) << "the set-point was already stopped";

  Velocity result;
  EXPECT_EQ(eval_printing(controller, &result), "");
  EXPECT_EQ(result.to_string(), "0 0 0 0.2 0 0");
  ASSERT_EQ(robot.commands.size(), 3u);
  EXPECT_EQ(robot.commands[2], TURN_LEFT);
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), "0 0 0 0.2 0 0");
  eval_printing(controller, &result);
  EXPECT_EQ(result.to_string(), "0 0 0 0 0 0");
  EXPECT_EQ(robot.commands.size(), 3u) << "already turning";

  // 25 to 59 ms into the turn: the turn is stopped.
  burn_processor_time_until(turning + 40 * TICKS_PER_MS);
  eval_printing(controller, &result);
  EXPECT_EQ(result.to_string(), "0 0 0 0 0 0");
  ASSERT_EQ(robot.commands.size(), 4u);
  EXPECT_EQ(robot.commands[3], HALT);
  EXPECT_EQ(controller.get_state(), SimpleController::TURN);

  // 60 ms and more: fly on.
  burn_processor_time_until(turning + 65 * TICKS_PER_MS);
  EXPECT_EQ(eval_printing(controller), "State changed to FLY.\n");
  EXPECT_EQ(controller.get_state(), SimpleController::FLY);
  EXPECT_EQ(robot.commands.size(), 4u);

  feed({5.0, 5.0, 5.0});
  quiet_update(controller);
  eval_printing(controller);
  ASSERT_EQ(robot.commands.size(), 5u);
  EXPECT_EQ(robot.commands[4], FORWARD);
}

// The phase boundaries, on a fake clock the test sets tick by tick.
class PhaseTest : public ControllerTest {
 protected:
  // STOP begins at fake time `start` (ticks).
  void enter_stop(std::clock_t start) {
    feed({1.0, 5.0, 5.0});
    quiet_update(controller);
    fake_ticks = start;
    ASSERT_EQ(eval_printing(controller), "State changed to STOP.\n");
  }
  // TURN begins at fake time `start`; with `turning`, the turn is commanded then.
  void enter_turn(std::clock_t start, bool turning) {
    enter_stop(start - 21 * TICKS_PER_MS);
    fake_ticks = start;
    ASSERT_EQ(eval_printing(controller), "State changed to TURN.\n");
    if (turning) {
      eval_printing(controller);
      ASSERT_EQ(robot.commands.back(), TURN_LEFT);
    }
  }

  SimpleController controller{&robot, fake_clock};
};

struct BoundaryCase {
  const char* name;
  SimpleController::State phase;  // STOP or TURN
  bool turning;                   // TURN only: the turn already commanded
  std::clock_t elapsed_ticks;
  SimpleController::State expected_state;
  bool expect_command;
  Command expected_command;
  const char* expected_result;
  const char* expected_out;
};
// Test names and failure messages show the case by its name.
void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

class BoundaryTest : public PhaseTest, public ::testing::WithParamInterface<BoundaryCase> {};

constexpr std::clock_t PHASE_START = 1000 * TICKS_PER_MS;

TEST_P(BoundaryTest, OneEvalAtTheGivenElapsedTime) {
  const BoundaryCase& c = GetParam();
  if (c.phase == SimpleController::STOP) {
    enter_stop(PHASE_START);
  } else {
    enter_turn(PHASE_START, c.turning);
  }
  robot.commands.clear();
  fake_ticks = PHASE_START + c.elapsed_ticks;
  Velocity result;
  EXPECT_EQ(eval_printing(controller, &result), c.expected_out);
  EXPECT_EQ(controller.get_state(), c.expected_state);
  EXPECT_EQ(result.to_string(), c.expected_result);
  if (c.expect_command) {
    ASSERT_EQ(robot.commands.size(), 1u);
    EXPECT_EQ(robot.commands[0], c.expected_command);
  } else {
    EXPECT_TRUE(robot.commands.empty());
  }
}

// Elapsed milliseconds are truncated: 20 999 ticks are still 20 ms.
const char* ZERO = "0 0 0 0 0 0";
INSTANTIATE_TEST_SUITE_P(
    Phases, BoundaryTest,
    ::testing::Values(
        BoundaryCase{"Stop20ms", SimpleController::STOP, false, 20000, SimpleController::STOP, false,
                     HALT, ZERO, ""},
        BoundaryCase{"StopJustBelow21ms", SimpleController::STOP, false, 20999,
                     SimpleController::STOP, false, HALT, ZERO, ""},
        BoundaryCase{"Stop21msTurns", SimpleController::STOP, false, 21000, SimpleController::TURN,
                     false, HALT, ZERO, "State changed to TURN.\n"},
        BoundaryCase{"TurnAt24msStillCommandsTheTurn", SimpleController::TURN, false, 24999,
                     SimpleController::TURN, true, TURN_LEFT, "0 0 0 0.2 0 0", ""},
        BoundaryCase{"TurnAt25msStartsNoTurn", SimpleController::TURN, false, 25000,
                     SimpleController::TURN, false, HALT, ZERO, ""},
        BoundaryCase{"TurnAt25msStopsTheTurn", SimpleController::TURN, true, 25000,
                     SimpleController::TURN, true, HALT, ZERO, ""},
        BoundaryCase{"TurnAt59msStopsTheTurn", SimpleController::TURN, true, 59999,
                     SimpleController::TURN, true, HALT, ZERO, ""},
        BoundaryCase{"TurnAt60msFliesOn", SimpleController::TURN, true, 60000, SimpleController::FLY,
                     false, HALT, ZERO, "State changed to FLY.\n"}),
    [](const ::testing::TestParamInfo<BoundaryCase>& case_info) { return case_info.param.name; });

TEST_F(PhaseTest, StopRestartsWhileTheSetPointStillMoves) {
  enter_stop(0);
  fake_ticks = 15 * TICKS_PER_MS;
  robot.get_v_setpoint()->vx = 0.2;
  robot.commands.clear();
  eval_printing(controller);
  ASSERT_EQ(robot.commands.size(), 1u);
  EXPECT_EQ(robot.commands[0], HALT);
  // 20 ms after the restart, not after the first stop.
  fake_ticks = 35 * TICKS_PER_MS;
  EXPECT_EQ(eval_printing(controller), "");
  EXPECT_EQ(controller.get_state(), SimpleController::STOP);
  fake_ticks = 36 * TICKS_PER_MS;
  EXPECT_EQ(eval_printing(controller), "State changed to TURN.\n");
}

TEST_F(PhaseTest, RefusedTurnLeavesTheSetPointAndIsCommandedAgain) {
  enter_turn(PHASE_START, false);
  robot.accept_commands = false;
  robot.commands.clear();
  Velocity result;
  EXPECT_EQ(eval_printing(controller, &result), "Velocity not updated!\n");
  EXPECT_EQ(result.to_string(), "0 0 0 0.2 0 0");
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), ZERO);
  fake_ticks = PHASE_START + 1 * TICKS_PER_MS;
  EXPECT_EQ(eval_printing(controller, &result), "Velocity not updated!\n");
  EXPECT_EQ(robot.commands.size(), 2u);
  EXPECT_EQ(robot.commands[1], TURN_LEFT);
}

TEST_F(PhaseTest, RefusedStopIsNotReactedTo) {
  robot.accept_commands = false;
  feed({1.0, 5.0, 5.0});
  quiet_update(controller);
  EXPECT_EQ(eval_printing(controller), "Velocity not updated!\nState changed to STOP.\n");
  EXPECT_EQ(controller.get_state(), SimpleController::STOP);
  // Written through the record before it was sent.
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), ZERO);
}

TEST_F(PhaseTest, BackInFlyStopsAgainAtOnceWhileTheObstacleIsNear) {
  enter_turn(PHASE_START, true);
  fake_ticks = PHASE_START + 60 * TICKS_PER_MS;
  EXPECT_EQ(eval_printing(controller), "State changed to FLY.\n");
  robot.commands.clear();
  EXPECT_EQ(eval_printing(controller), "State changed to STOP.\n");
  ASSERT_EQ(robot.commands.size(), 1u);
  EXPECT_EQ(robot.commands[0], HALT);
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), ZERO);
}

// clock() passes 2^31 ticks after about 36 minutes of processor time; the
// phase must still be measured from its start, not be over at once.
TEST_F(PhaseTest, PhasesStayRightPastThe32BitClockWrap) {
  const std::clock_t past_wrap = static_cast<std::clock_t>(INT32_MAX) + 1000;
  enter_stop(past_wrap);
  fake_ticks = past_wrap + 10 * TICKS_PER_MS;
  EXPECT_EQ(eval_printing(controller), "");
  EXPECT_EQ(controller.get_state(), SimpleController::STOP);
  fake_ticks = past_wrap + 21 * TICKS_PER_MS;
  EXPECT_EQ(eval_printing(controller), "State changed to TURN.\n");
}

struct ElapsedCase {
  std::clock_t now;
  int32_t start;
  int32_t expected_ms;
};

TEST(ProcessorElapsed, MillisecondsTruncatedAndModulo32Bits) {
  constexpr std::clock_t WRAP = static_cast<std::clock_t>(UINT32_MAX) + 1;  // 2^32
  const ElapsedCase cases[] = {
      {0, 0, 0},
      {24999, 0, 24},  // truncated toward zero
      {25000, 0, 25},
      {1060000, 1000000, 60},
      // Start cut to 32 bits past 2^31 is negative; the difference is not.
      {static_cast<std::clock_t>(INT32_MAX) + 11001, INT32_MIN + 1000, 10},
      // Across a full 2^32 wrap of the cut readings.
      {WRAP + 500, -500, 1},
  };
  for (const ElapsedCase& c : cases) {
    EXPECT_EQ(processor_elapsed_ms(c.now, c.start), c.expected_ms) << "now " << c.now << " start " << c.start;
  }
}

}  // namespace

}  // namespace velta

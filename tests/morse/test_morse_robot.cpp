// The simulated quadrotor: its flight-controller commands on the wire, the
// ground-truth pose, dead reckoning, assembly and the control loop.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BreezySLAM.hpp"
#include "debug.hpp"
#include "morse_test_support.hpp"

namespace velta {

namespace {

constexpr int SENSOR_COUNT = 12;
constexpr int RING_CAPACITY = 1;
constexpr int WIRE_TIMEOUT_MS = 2000;
// Accept order on the scripted main port: the robot connects before its
// stream client does.
constexpr size_t ROBOT_CONNECTION = 0;
constexpr size_t PARSER_CONNECTION = 1;

const std::string SETVEL_02 = "id quad.ctrl setvel [0.200000, 0.000000, 0.000000, 0.000000, 0.001000]\n";

// A robot on a scripted simulator with no streams; its console is captured
// for the whole life of the fixture unless a test stops it.
class RobotOnScriptedSimulator : public testing::Test {
 protected:
  explicit RobotOnScriptedSimulator(std::vector<std::string> setvel_replies = {})
      : simulator(simulator_answers({{}, {}, std::move(setvel_replies)})) {}
  explicit RobotOnScriptedSimulator(ScriptedMainPort::Answer answer) : simulator(std::move(answer)) {}

  void build() {
    assemble();
    // No stream is listed: the readers end at once with their refusals, which
    // must not land in a later capture.
    robot->stream_client()->join_threads();
  }
  // The robot, its refused readers left to end by themselves.
  void assemble() {
    console = std::make_unique<ConsoleCapture>();
    robot = std::make_unique<RobotProbe>(write_robot_config(run.path(), SENSOR_COUNT, RING_CAPACITY),
                                         simulator.port());
  }
  // The robot connection's bytes once at least `bytes` have arrived.
  std::string robot_wire(size_t bytes) {
    simulator.wait_for_bytes(ROBOT_CONNECTION, bytes, WIRE_TIMEOUT_MS);
    return simulator.received().at(ROBOT_CONNECTION);
  }

  RunDirectory run;
  ScriptedMainPort simulator;
  std::unique_ptr<ConsoleCapture> console;
  std::unique_ptr<RobotProbe> robot;
};

TEST_F(RobotOnScriptedSimulator, SetvelForwardIsOneLine) {
  build();
  EXPECT_TRUE(robot->cmd_set_velocity(0.2, 0, 0, 0));
  EXPECT_EQ(robot_wire(SETVEL_02.size()), SETVEL_02);
  EXPECT_TRUE(robot->set_velocity_command(0.2, 0, 0, 0));
  EXPECT_EQ(robot_wire(2 * SETVEL_02.size()), SETVEL_02 + SETVEL_02);
}

TEST_F(RobotOnScriptedSimulator, OtherCommandsAreSentWithoutReply) {
  build();
  robot->cmd_move_stable_flight(1, 2, 3, 4);
  robot->cmd_set_force(-1, 0.5, 0);
  robot->cmd_set_torque(0, 0, 0.25);
  const std::string expected =
      "id quad.ctrl set_cons [1.000000, 2.000000, 3.000000, 4.000000]\n"
      "id quad.ctrl set_force [-1.000000, 0.500000, 0.000000]\n"
      "id quad.ctrl set_torque [0.000000, 0.000000, 0.250000]\n";
  EXPECT_EQ(robot_wire(expected.size()), expected);
}

struct UnsentCase {
  const char* label;
  std::function<void(RobotProbe&)> command;
  std::string error;
};

void PrintTo(const UnsentCase& c, std::ostream* os) { *os << c.label; }

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();

// A setvel line holds at most 99 characters of numbers; 1e100 alone takes
// 108 with "%f". Four set_cons values of 10 to 99 take 4 x 9 characters, one
// more than fits the 64-byte buffer.
const UnsentCase UNSENT_CASES[] = {
    {"setvel_too_long", [](RobotProbe& r) { EXPECT_FALSE(r.cmd_set_velocity(1e100, 0, 0, 0)); },
     "<[MORSE ROBOT]> Command 'setvel' does not fit its buffer, not sent!"},
    {"setvel_nan", [](RobotProbe& r) { EXPECT_FALSE(r.cmd_set_velocity(NOT_A_NUMBER, 0, 0, 0)); },
     "<[MORSE ROBOT]> Command 'setvel' has a value that is not finite, not sent!"},
    {"set_cons_too_long", [](RobotProbe& r) { r.cmd_move_stable_flight(10, 20, 30, 40); },
     "<[MORSE ROBOT]> Command 'set_cons' does not fit its buffer, not sent!"},
    {"set_force_infinite", [](RobotProbe& r) { r.cmd_set_force(INFINITE, 0, 0); },
     "<[MORSE ROBOT]> Command 'set_force' has a value that is not finite, not sent!"},
    {"set_torque_too_long", [](RobotProbe& r) { r.cmd_set_torque(1e30, 0, 0); },
     "<[MORSE ROBOT]> Command 'set_torque' does not fit its buffer, not sent!"},
};

class UnsentCommand : public RobotOnScriptedSimulator, public testing::WithParamInterface<UnsentCase> {};

TEST_P(UnsentCommand, IsReportedAndNeverCut) {
  build();
  console->stop();
  ConsoleCapture command_console;
  GetParam().command(*robot);
  EXPECT_EQ(command_console.errors(), err_text(GetParam().error.c_str()));
  // Whatever was (not) sent, the next command is judged on its own reply.
  EXPECT_TRUE(robot->cmd_set_velocity(0.2, 0, 0, 0));
  EXPECT_EQ(robot_wire(SETVEL_02.size()), SETVEL_02);
}

INSTANTIATE_TEST_SUITE_P(Commands, UnsentCommand, testing::ValuesIn(UNSENT_CASES),
                         [](const testing::TestParamInfo<UnsentCase>& case_info) { return case_info.param.label; });

TEST(ControlSleep, RestOfThePeriodRoundedUp) {
  struct Case {
    double elapsed_ms;
    int sleep_ms;
  };
  // 100 - floor(elapsed): 0.3 ms left sleeps 1 ms; a finished period none.
  const Case cases[] = {{0.0, 100}, {0.4, 100}, {1.0, 99}, {42.999, 58}, {99.0, 1},
                        {99.7, 1},  {100.0, 0}, {100.2, 0}, {250.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(control_sleep_ms(c.elapsed_ms), c.sleep_ms) << c.elapsed_ms;
}

// The simulator refuses the second setvel.
class RefusingSimulator : public RobotOnScriptedSimulator {
 protected:
  RefusingSimulator()
      : RobotOnScriptedSimulator({"id SUCCESS true\n", "id FAILED \"Velocity refused\"\n", "id SUCCESS true\n"}) {}
};

TEST_F(RefusingSimulator, EachReplyJudgesItsOwnCommand) {
  build();
  console->stop();
  ConsoleCapture commands;
  // Were an empty line sent after each command, the simulator's answer to it
  // would judge the next command: false, true, false.
  Velocity first(0.2, 0, 0, 0.1, 0, 0);
  robot->set_v_setpoint(&first);
  EXPECT_DOUBLE_EQ(robot->get_v_setpoint()->vx, 0.2);
  Velocity refused(0.5, 0, 0, 0.3, 0, 0);
  robot->set_v_setpoint(&refused);
  EXPECT_DOUBLE_EQ(robot->get_v_setpoint()->vx, 0.2);
  EXPECT_DOUBLE_EQ(robot->get_v_setpoint()->vyaw, 0.1);
  Velocity third(0.1, 0, 0, 0, 0, 0);
  robot->set_v_setpoint(&third);
  EXPECT_DOUBLE_EQ(robot->get_v_setpoint()->vx, 0.1);
  EXPECT_EQ(commands.out(), "id FAILED \"Velocity refused\"\n\nVelocity not updated!\n");
  const std::string wire = robot_wire(3 * SETVEL_02.size());
  EXPECT_EQ(wire.find("\n\n"), std::string::npos);
}

// A flight controller that takes setvel requests and never answers them, as
// a simulator whose service has stopped does.
class SilentFlightController : public RobotOnScriptedSimulator {
 protected:
  SilentFlightController()
      : RobotOnScriptedSimulator([answer = simulator_answers({})](const std::string& line) {
          return line.rfind("id quad.ctrl setvel ", 0) == 0 ? std::vector<Chunk>{} : answer(line);
        }) {}
};

// Each command gives up after its reply wait: it fails, the set-point stays,
// and the next command still goes out.
TEST_F(SilentFlightController, EachCommandGivesUpAndTheNextStillGoesOut) {
  build();
  console->stop();
  ConsoleCapture commands;
  Velocity first(0.2, 0, 0, 0, 0, 0);
  robot->set_v_setpoint(&first);
  robot->set_v_setpoint(&first);
  EXPECT_DOUBLE_EQ(robot->get_v_setpoint()->vx, 0.0);
  EXPECT_EQ(commands.out(), "Socket: No reply in time!\nVelocity not updated!\n"
                            "Socket: No reply in time!\nVelocity not updated!\n");
  EXPECT_EQ(robot_wire(2 * SETVEL_02.size()), SETVEL_02 + SETVEL_02);
}

// None of the robot's streams is listed, so every reader is refused: the
// control run ends at its first tick instead of flying blind for ever, and
// still writes the map.
TEST_F(RobotOnScriptedSimulator, ControlRunWithoutAnyStreamEndsAndWritesTheMap) {
  assemble();
  ASSERT_TRUE(wait_until([this] { return !robot->stream_client()->is_active(); }, WIRE_TIMEOUT_MS));
  robot->start_controller();
  console->stop();
  EXPECT_TRUE(in_order(console->errors(), {err_text("<[MORSE ROBOT]> Inactive parser. Control stopped.")}));
  EXPECT_TRUE(in_order(console->out(), {info_text("<[MORSE ROBOT]> Threads joined and map written to file.")}));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(run.path()) / "slam_map_test"));
  EXPECT_EQ(simulator.received().at(ROBOT_CONNECTION).find("setvel"), std::string::npos);
}

TEST(RobotWithoutSimulator, ConnectionFailureIsReportedAndCommandsFail) {
  RunDirectory run;
  ConsoleCapture console;
  RobotProbe robot(write_robot_config(run.path(), SENSOR_COUNT, RING_CAPACITY), unused_port());
  EXPECT_EQ(robot.command_fd(), -1);
  EXPECT_FALSE(robot.cmd_set_velocity(0.2, 0, 0, 0));
  console.stop();
  EXPECT_TRUE(in_order(console.errors(), {err_text("<[SOCKET]> Cannot connect to main port (Robot)!\n"),
                                          err_text("<[SOCKET]> Cannot connect to main port (Parser)!")}));
  EXPECT_TRUE(in_order(console.out(), {info_text("<[ROBOT]> Sensors initialization succesful."),
                                       " -Connected to main port (fd: -1)\n",
                                       info_text("<[ROBOT]> MorseRobot initialized successfuly!\n"),
                                       "Socket: Nothing arrived!\n"}));
  EXPECT_STREQ(robot.describe(), "Morse robot created");
}

TEST(RobotWithoutSimulator, UnreadableConfigurationStillYieldsARobot) {
  RunDirectory run;
  ConsoleCapture console;
  {
    RobotProbe robot(run.path() + "/missing.ini", unused_port());
    EXPECT_EQ(robot.get_num_of_sensors(), 0);
    EXPECT_EQ(robot.control_law(), nullptr);
  }
  console.stop();
  EXPECT_TRUE(in_order(console.errors(), {err_text("<[ROBOT]> Sensors initialization failed!")}));
  // Destroyed without a control run: no controller to delete, readers joined.
  EXPECT_TRUE(in_order(console.out(), {info_text("<[ROBOT]> MorseRobot initialized successfuly!\n"),
                                       "MorseRobot destructor...\n", "MorseParser destructor.\n",
                                       info_text("<[MORSE ROBOT]> Morse robot destructed.")}));
  EXPECT_EQ(console.out().find("AlphaController destructed."), std::string::npos);
}

// A robot with no simulator for the model-only operations.
class RobotModel : public testing::Test {
 protected:
  void SetUp() override {
    ConsoleCapture quiet;
    robot = std::make_unique<RobotProbe>(write_robot_config(run.path(), SENSOR_COUNT, RING_CAPACITY),
                                         unused_port());
    // The refused readers' messages stay in this capture.
    robot->stream_client()->join_threads();
  }
  void TearDown() override {
    ConsoleCapture quiet;
    robot.reset();
  }
  RunDirectory run;
  std::unique_ptr<RobotProbe> robot;
};

void expect_pose(const Pose& actual, const Pose& expected) {
  constexpr double TOLERANCE = 1e-12;
  EXPECT_NEAR(actual.x, expected.x, TOLERANCE);
  EXPECT_NEAR(actual.y, expected.y, TOLERANCE);
  EXPECT_NEAR(actual.z, expected.z, TOLERANCE);
  EXPECT_NEAR(actual.yaw, expected.yaw, TOLERANCE);
  EXPECT_NEAR(actual.pitch, expected.pitch, TOLERANCE);
  EXPECT_NEAR(actual.roll, expected.roll, TOLERANCE);
}

TEST_F(RobotModel, RealPoseSetsTheEstimatedPoseToo) {
  expect_pose(robot->get_real_pose(), Pose(0, 0, 0, 0, 0, 0));
  // The estimated pose starts at (0, -1, 1).
  expect_pose(robot->get_pose(), Pose(0, -1, 1, 0, 0, 0));
  const Pose p(1.5, -2, 0.5, 0.3, -0.1, 0.05);
  robot->set_real_pose(p);
  expect_pose(robot->get_real_pose(), p);
  expect_pose(robot->get_pose(), p);
}

IMU sample(double ax, double ay, double az, double vyaw, double vpitch, double vroll) {
  IMU s{};
  s.ax = ax;
  s.ay = ay;
  s.az = az;
  s.vyaw = vyaw;
  s.vpitch = vpitch;
  s.vroll = vroll;
  return s;
}

TEST_F(RobotModel, DeadReckoningStep) {
  robot->set_velocity(Velocity(0.1, 0, 0, 0.5, 0, 0));
  ConsoleCapture console;
  // dt = 0.1 s: dyaw = 0.5 * 0.1; vx = 0.1 + (-1 / cos 0) * (-1) * 0.1 = 0.2;
  // dx = 0.2 * 0.1; az = 9.8 cancels gravity, so vz stays 0.
  robot->eval_IMU(sample(-1, 0, 9.8, 0.7, 0.2, 0.1), 100.0);
  console.stop();
  expect_pose(robot->get_pose(), Pose(0.02, -1, 1, 0.05, 0, 0));
  const Velocity v = robot->get_velocity();
  EXPECT_NEAR(v.vx, 0.2, 1e-12);
  EXPECT_NEAR(v.vz, 0.0, 1e-12);
  // The sample's own rates are the next step's.
  EXPECT_DOUBLE_EQ(v.vyaw, 0.7);
  EXPECT_DOUBLE_EQ(v.vpitch, 0.2);
  EXPECT_DOUBLE_EQ(v.vroll, 0.1);
  EXPECT_EQ(console.out(),
            "time_diff 100\nnew ax = -1 new ay = 0 new az = 9.8\nnew vx = 0.2 new vy = 0 new vz = 0\n"
            "dx = 0.02 dy = 0 dz = 0\n"
            "Real pose:     x=0, y=0, z=0, yaw=0, pitch=0, roll=0\n"
            "Computed pose: x=0.02, y=-1, z=1, yaw=0.05, pitch=0, roll=0\n");
}

TEST_F(RobotModel, DeadReckoningWithoutTimeChangesNothingLinear) {
  robot->set_velocity(Velocity(0.3, -0.2, 0.1, 1, 1, 1));
  ConsoleCapture console;
  robot->eval_IMU(sample(5, 5, 20, 0, 0, 0), 0.0);
  console.stop();
  expect_pose(robot->get_pose(), Pose(0, -1, 1, 0, 0, 0));
  const Velocity v = robot->get_velocity();
  EXPECT_DOUBLE_EQ(v.vx, 0.3);
  EXPECT_DOUBLE_EQ(v.vy, -0.2);
  EXPECT_DOUBLE_EQ(v.vz, 0.1);
}

TEST_F(RobotModel, NonFiniteDeadReckoningIsDropped) {
  robot->set_velocity(Velocity(0.1, 0, 0, 0, 0, 0));
  ConsoleCapture console;
  // Finite inputs, but -1e308 * 10 s overflows the velocity.
  robot->eval_IMU(sample(1e308, 0, 9.8, 0, 0, 0), 10000.0);
  console.stop();
  EXPECT_EQ(console.errors(),
            err_text("<[MORSE ROBOT]> IMU sample gives a state that is not finite, sample dropped!"));
  expect_pose(robot->get_pose(), Pose(0, -1, 1, 0, 0, 0));
  EXPECT_DOUBLE_EQ(robot->get_velocity().vx, 0.1);
}

TEST_F(RobotModel, SeedUpdatePutsTheStartIntoTheTrail) {
  // The trail starts at row 1000, column 0 (2 000 000); the seed update at the
  // initial pose (0, -1) adds column 1000, row 1000 + 1 m * 100 px/m.
  auto* adapter = static_cast<BreezySLAM*>(robot->mapping());
  EXPECT_EQ(adapter->get_trail(), (std::vector<int32_t>{2000000, 2201000}));
  EXPECT_EQ(adapter->MAP_SIZE_PX, 2000u);
  EXPECT_EQ(adapter->MAP_SIZE_M, 20u);
}

std::string first_line_of(const std::string& path, size_t lines) {
  std::ifstream file(path);
  std::string text;
  std::string line;
  for (size_t i = 0; i < lines && std::getline(file, line); ++i) text += line + "\n";
  return text;
}

// A simulator whose only stream (real_pose) sends a pose, then ends after
// stream_ms; the robot's commands are answered with success.
class ControlRun : public testing::Test {
 protected:
  void fly(int stream_ms, std::vector<std::string> setvel_replies = {}) {
    pose_stream = std::make_unique<ScriptedStream>(
        std::vector<Chunk>{{"{\"x\": 0.0, \"y\": -1.0, \"z\": 1.0, \"yaw\": 0.0, \"pitch\": 0.0, \"roll\": 0.0}\n", 0},
                           {"", stream_ms}},
        ScriptedStream::End::CLOSE);
    simulator = std::make_unique<ScriptedMainPort>(
        simulator_answers({{"quad.real_pose"}, {{"quad.real_pose", pose_stream->port()}}, std::move(setvel_replies)}));
    ConsoleCapture console;
    robot = std::make_unique<RobotProbe>(write_robot_config(run.path(), SENSOR_COUNT, RING_CAPACITY),
                                         simulator->port());
    if (stream_ms == 0) {
      ASSERT_TRUE(wait_until([this] { return !robot->stream_client()->is_active(); }, WIRE_TIMEOUT_MS));
    }
    started = std::chrono::steady_clock::now();
    robot->start_controller();
    outcome = robot->outcome();
    robot.reset();
    console.stop();
    out = console.out();
    errors = console.errors();
  }

  RunDirectory run;
  std::unique_ptr<ScriptedStream> pose_stream;
  std::unique_ptr<ScriptedMainPort> simulator;
  std::unique_ptr<RobotProbe> robot;
  std::chrono::steady_clock::time_point started;
  std::string out;
  std::string errors;
  RunOutcome outcome = RunOutcome::flown;
};

const char* const HOLD = "id quad.ctrl setvel [0.000000, 0.000000, 0.000000, 0.000000, 0.001000]";

nlohmann::json run_record(const RunDirectory& run) {
  std::ifstream file(run.path() + "/log/run_record.json");
  return nlohmann::json::parse(file, nullptr, false);
}

TEST_F(ControlRun, InactiveAtTheFirstTickSendsNothingAndStillWritesTheMap) {
  fly(0);
  EXPECT_EQ(simulator->received().at(ROBOT_CONNECTION), "");
  EXPECT_EQ(first_line_of(run.path() + "/slam_map_test", 2), "P2\n2000 2000 255\n");
  EXPECT_TRUE(in_order(errors, {err_text("<[PARSER]>: Nothing arrived from stream!"),
                                err_text("<[MORSE ROBOT]> Inactive parser. Control stopped.")}));
  EXPECT_TRUE(in_order(out, {info_text("<[SIMPLE CONTROLLER]> Control started."),
                             info_text("<[PARSER]> All threads terminated."),
                             info_text("<[MORSE ROBOT]> Threads joined and map written to file."),
                             "MorseRobot destructor...\n", "MorseParser destructor.\n",
                             "AlphaController destructed.\n",
                             info_text("<[MORSE ROBOT]> Morse robot destructed.")}));
}

TEST_F(ControlRun, OneSetpointPerPeriodUntilTheStreamsEnd) {
  constexpr int STREAM_MS = 450;
  fly(STREAM_MS);
  std::vector<ScriptedMainPort::Request> commands = simulator->requests(ROBOT_CONNECTION);
  // The hold follows the last tick's set-point (EndsWithAnAcknowledgedHold).
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().line, HOLD);
  commands.pop_back();
  // About 450 ms / 100 ms ticks; the bounds leave room for a loaded machine.
  ASSERT_GE(commands.size(), 2u);
  EXPECT_LE(commands.size(), 5u);
  for (const ScriptedMainPort::Request& command : commands) {
    EXPECT_EQ(command.line.rfind("id quad.ctrl setvel [", 0), 0u) << command.line;
  }
  // The first tick starts a full period after the loop does, and each later
  // one a period after its predecessor, so command k (from 0) cannot arrive
  // before k + 1 periods have passed; how long each tick then takes varies.
  for (size_t k = 0; k < commands.size(); ++k) {
    EXPECT_GE(commands[k].arrived - started, std::chrono::milliseconds(NUM_MILISEC_PERIOD) * (k + 1)) << k;
  }
  EXPECT_TRUE(in_order(errors, {err_text("<[MORSE ROBOT]> Inactive parser. Control stopped.")}));
  EXPECT_EQ(out.find("Velocity not updated!"), std::string::npos);
}

// The run's last request is the hold, after the last tick's set-point and
// acknowledged; the run record counts the set-points and the hold apart.
TEST_F(ControlRun, EndsWithAnAcknowledgedHold) {
  constexpr int STREAM_MS = 450;
  fly(STREAM_MS);
  const std::vector<ScriptedMainPort::Request> requests = simulator->requests(ROBOT_CONNECTION);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back().line, HOLD);
  EXPECT_TRUE(in_order(out, {info_text("<[MORSE ROBOT]> Vehicle held: zero set-point acknowledged."),
                             info_text("<[PARSER]> All threads terminated.")}));
  const nlohmann::json record = run_record(run);
  EXPECT_EQ(record["commands"]["sent"], requests.size() - 1);
  EXPECT_EQ(record["commands"]["acknowledged"], requests.size() - 1);
  EXPECT_EQ(record["commands"]["hold"], nlohmann::json::parse(R"({"sent": 1, "acknowledged": true})"));
  EXPECT_EQ(outcome, RunOutcome::flown);
}

// A simulator that drops the robot's connection (evicts it, say) answers on
// a new one: velta opens it at once and flies on, acknowledged.
TEST_F(ControlRun, ClosedCommandConnectionIsOpenedAgain) {
  constexpr int STREAM_MS = 1000;
  fly(STREAM_MS, {"id SUCCESS true\n", HANG_UP_REPLY});
  const std::vector<std::string> connections = simulator->received();
  // The robot's, the stream client's, then the robot's new one.
  ASSERT_EQ(connections.size(), 3u);
  const std::vector<ScriptedMainPort::Request> before = simulator->requests(ROBOT_CONNECTION);
  const std::vector<ScriptedMainPort::Request> after = simulator->requests(2);
  // On a loaded machine the hang-up may come after the second command's
  // wait: the third then finds the connection closed.
  EXPECT_GE(before.size(), 2u);
  EXPECT_LE(before.size(), 3u);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.back().line, HOLD);
  EXPECT_TRUE(in_order(errors, {err_text("<[MORSE ROBOT]> No set-point acknowledged lately: opening the robot's "
                                         "connection again.")}));
  const nlohmann::json record = run_record(run);
  EXPECT_EQ(record["commands"]["reopened"], 1);
  EXPECT_EQ(record["commands"]["unanswered"], before.size() - 1);
  EXPECT_EQ(record["commands"]["sent"], before.size() + after.size() - 1);
  EXPECT_TRUE(record["commands"]["hold"]["acknowledged"]);
  EXPECT_EQ(outcome, RunOutcome::flown);
}

// Every set-point refused: the run is flown to its end, but fails.
TEST_F(ControlRun, MostlyRefusedSetpointsFailTheRun) {
  constexpr int STREAM_MS = 450;
  fly(STREAM_MS, std::vector<std::string>(20, "id FAILED \"refused\"\n"));
  EXPECT_EQ(outcome, RunOutcome::commands_unacknowledged);
  EXPECT_TRUE(in_order(errors, {err_text("<[MORSE ROBOT]> Most set-points were not acknowledged: the run failed!")}));
  const nlohmann::json record = run_record(run);
  EXPECT_EQ(record["commands"]["acknowledged"], 0);
  EXPECT_EQ(record["commands"]["refused"], record["commands"]["sent"]);
  EXPECT_EQ(record["commands"]["hold"]["sent"], HOLD_MAX_SENDS);
  EXPECT_FALSE(record["commands"]["hold"]["acknowledged"]);
}

}  // namespace

}  // namespace velta

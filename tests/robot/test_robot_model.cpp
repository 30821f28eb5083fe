// Robot: initial state, set-point rule, the reading path into sensors and
// (through the simulator link's reading feed) the mapping interface, the
// registry's refusals and the IMU timing.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "ReadingFeed.hpp"
#include "console_text.hpp"
#include "test_robot.hpp"

namespace velta {

using std::chrono::steady_clock;

namespace {

// A reading with a single range. num_of_measurements is set by hand and has to agree with the size
// of the vector.
Measurement range_reading(double timestamp, double range_m) {
  Measurement m;
  m.timestamp = timestamp;
  m.type = _SRF08;
  m.vect_measurements = {range_m};
  m.num_of_measurements = 1;
  return m;
}

// The order of the members matters: slam and feed are given the robot, so it must be constructed
// before them. The registry keeps the address of sensor1, and TearDown empties it before the
// members are destroyed.
class RobotTest : public ::testing::Test {
 protected:
  void SetUp() override { Robot::reset_sensor_registry(); }
  void TearDown() override { Robot::reset_sensor_registry(); }

  TestRobot robot;
  RecordingSlam slam{&robot};
  ReadingFeed feed{robot, &slam};
  Sensor sensor1{1, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 1};
};

// A new robot does not start at the origin: y is -1 and z is 1. get_info must report the same pose
// as get_pose.
TEST_F(RobotTest, StartsAtTheInitialPose) {
  EXPECT_EQ(robot.get_pose().to_string(), "0 -1 1 0 0 0");
  const Info info = robot.get_info();
  EXPECT_EQ(info.pose.to_string(), "0 -1 1 0 0 0");
  EXPECT_STREQ(info.description, "General Robot created");
  EXPECT_EQ(robot.get_velocity().to_string(), "0 0 0 0 0 0");
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), "0 0 0 0 0 0");
  EXPECT_EQ(robot.get_num_of_sensors(), 0);
}

TEST_F(RobotTest, PoseAndVelocityAreReplacedWhole) {
  robot.set_pose(Pose(1, 2, 3, 0.5, -0.25, 0.125));
  EXPECT_EQ(robot.get_pose().to_string(), "1 2 3 0.5 -0.25 0.125");
  EXPECT_EQ(robot.get_info().pose.to_string(), "1 2 3 0.5 -0.25 0.125");
  EXPECT_TRUE(robot.set_velocity(Velocity(0.1, 0.2, 0.3, 0.4, 0.5, 0.6)));
  EXPECT_EQ(robot.get_velocity().to_string(), "0.1 0.2 0.3 0.4 0.5 0.6");
}

TEST_F(RobotTest, PrintPosePrintsTheGivenPose) {
  ::testing::internal::CaptureStdout();
  // The values are chosen for the number format, six significant digits: 3.14159265 is cut to
  // 3.14159, and 1234567 changes to exponent form as 1.23457e+06.
  robot.print_pose(Pose(1.5, -2, 3.14159265, 0, 1e-05, 1234567));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "x=1.5, y=-2, z=3.14159, yaw=0, pitch=1e-05, roll=1.23457e+06\n");
}

TEST_F(RobotTest, AcceptedSetPointKeepsItsVerticalSpeed) {
  // Six different values show which field goes where. The command takes vx, vy, vz and vyaw; the
  // pitch and roll rates, 0.05 and 0.06, appear in the stored set-point alone.
  Velocity wanted(0.2, 0.1, 0.5, 0.3, 0.05, 0.06);
  robot.set_v_setpoint(&wanted);
  ASSERT_EQ(robot.commands.size(), 1u);
  // The command carries the wanted vz; only the stored set-point ignores it.
  EXPECT_EQ(robot.commands[0], (TestRobot::Command{0.2, 0.1, 0.5, 0.3}));
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), "0.2 0.1 0 0.3 0.05 0.06");
  // The stored vertical speed stays 0 even when vz is the one field that is not zero, and the
  // fields of the earlier set-point are replaced by zeros.
  Velocity next(0, 0, 0.7, 0, 0, 0);
  robot.set_v_setpoint(&next);
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), "0 0 0 0 0 0");
}

// The refusal is the return value of set_velocity_command, so the refused command is recorded as
// well and the count reaches 2. What must not change is the stored set-point, still that of the
// first call.
TEST_F(RobotTest, RefusedSetPointIsReportedAndLeftAsItWas) {
  Velocity first(0.2, 0, 0, 0.3, 0, 0);
  robot.set_v_setpoint(&first);
  robot.accept_commands = false;
  Velocity refused(1, 1, 1, 1, 1, 1);
  ::testing::internal::CaptureStdout();
  robot.set_v_setpoint(&refused);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Velocity not updated!\n");
  EXPECT_EQ(robot.commands.size(), 2u);
  EXPECT_EQ(robot.get_v_setpoint()->to_string(), "0.2 0 0 0.3 0 0");
}

TEST_F(RobotTest, ReadingsCarryTheirArrivalOnTheRobotsClock) {
  robot.add_sensor(&sensor1, 1);
  const std::chrono::steady_clock::time_point t0{std::chrono::seconds(42)};
  std::chrono::steady_clock::time_point now = t0;
  // The clock reads the local variable by reference, so the test moves time by changing now and
  // needs no sleeping.
  robot.set_clock([&now] { return now; });
  Measurement m = range_reading(1.0, 2.0);
  ASSERT_TRUE(robot.write_meas_to_sensor(1, &m));
  // Time moves on between writing and reading: the arrival must be the moment of the write, 42 s,
  // and not the moment of the query, 42.3 s.
  now += std::chrono::milliseconds(300);
  const std::optional<TimedMeasurement> first = robot.get_sensor_reading(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->arrived, t0);
  EXPECT_EQ(first->meas.vect_measurements, std::vector<double>{2.0});
  EXPECT_EQ(robot.now(), t0 + std::chrono::milliseconds(300));
  // The same reading with the same timestamp of 1.0 is written again. Its arrival is now 42.3 s,
  // so it comes from the robot's clock and not from the reading.
  ASSERT_TRUE(robot.write_meas_to_sensor(1, &m));
  EXPECT_EQ(robot.get_sensor_reading(1)->arrived, now);
}

TEST_F(RobotTest, GoodReadingIsStoredAndHandedToTheMapOnceWithThePoseOfThatMoment) {
  robot.add_sensor(&sensor1, 1);
  robot.set_pose(Pose(2, 3, 1, 0.5, 0, 0));
  Measurement m = range_reading(10.5, 2.25);
  EXPECT_TRUE(feed.deliver(1, &m));
  // Moved after the delivery, so an update that looked up the pose later, or kept a reference to
  // it, would show nines instead of 2 3 1 0.5.
  robot.set_pose(Pose(9, 9, 9, 9, 9, 9));

  const std::optional<Measurement> stored = robot.get_sensor_meas(1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->timestamp, 10.5);
  EXPECT_EQ(stored->vect_measurements, std::vector<double>{2.25});
  const std::vector<RecordingSlam::Update> updates = slam.updates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].id, 1);
  EXPECT_EQ(updates[0].meas.vect_measurements, std::vector<double>{2.25});
  EXPECT_EQ(updates[0].meas.timestamp, 10.5);
  EXPECT_EQ(updates[0].pose.to_string(), "2 3 1 0.5 0 0");
  EXPECT_TRUE(slam.locks_free_in_every_update()) << "the map update must run with no robot lock held";
}

// A delivery that must fail. with_reading chooses between a reading without values and a null
// pointer.
struct RefusedWrite {
  const char* name;
  int id;
  bool with_reading;
  std::string expected_err;
};
// Test names and failure messages show the case by its name.
void PrintTo(const RefusedWrite& c, std::ostream* out) { *out << c.name; }

// RobotTest takes no parameter itself, so the parameter interface is added here and its robot,
// slam and feed are reused.
class RefusedWriteTest : public RobotTest, public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(RefusedWriteTest, StoresNothingAndTellsTheMapNothing) {
  const RefusedWrite& c = GetParam();
  robot.add_sensor(&sensor1, 1);
  // Its vector of values is left empty, which is refused with the same message as a null pointer.
  // In the UnknownId case both the id and the reading are bad, and the message about the id must
  // come first.
  Measurement no_values;
  no_values.timestamp = 1.0;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(feed.deliver(c.id, c.with_reading ? &no_values : nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected_err);
  EXPECT_TRUE(slam.updates().empty());
  ::testing::internal::CaptureStdout();
  // The sensor is asked directly, past the robot. Reading an empty sensor prints a line to stdout,
  // so that output is captured and dropped.
  EXPECT_FALSE(sensor1.get_last_meas());
  ::testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, RefusedWriteTest,
    ::testing::Values(
        RefusedWrite{"UnknownId", 5, true, err_text("[Robot]", "Cannot write meas, sensor not found")},
        RefusedWrite{"NoValues", 1, true, err_text("[ROBOT]", "Cannot write meas with NULL data pointer!")},
        RefusedWrite{"NoReading", 1, false,
                     err_text("[ROBOT]", "Cannot write meas with NULL data pointer!")}),
    [](const ::testing::TestParamInfo<RefusedWrite>& case_info) { return case_info.param.name; });

TEST_F(RobotTest, UnknownIdUnderAnEmptyRegistryWinsOverAMissingReading) {
  ::testing::internal::CaptureStderr();
  // Nothing has been added since SetUp emptied the registry, so the id is unknown and the reading
  // is null at once; a single message, the one about the sensor, is expected.
  EXPECT_FALSE(robot.write_meas_to_sensor(1, nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            err_text("[Robot]", "Cannot write meas, sensor not found"));
}

// Five calls and three messages: the null sensor and the negative id share one text, the second
// sensor under id 1 gets another, and the remaining two calls succeed silently. other carries id 1
// itself but is found under 0, so the id passed to add_sensor is the one that counts.
TEST_F(RobotTest, AddSensorRefusals) {
  Sensor other{1, _SRF10, Pose(0, 0, 0, 0, 0, 0), 0.5, 1};
  ::testing::internal::CaptureStderr();
  robot.add_sensor(nullptr, 1);
  robot.add_sensor(&sensor1, -1);
  robot.add_sensor(&sensor1, 1);
  robot.add_sensor(&other, 1);
  robot.add_sensor(&other, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            err_text("[Robot:]", "Adding sensor failed. Invalid Sensor or ID!") +
                err_text("[Robot:]", "Adding sensor failed. Invalid Sensor or ID!") +
                err_text("[Robot:]", "Sensor with this ID allready exists!"));
  EXPECT_EQ(robot.get_sensor(1), &sensor1) << "the first sensor under an id stays";
  EXPECT_EQ(robot.get_sensor(0), &other) << "id 0 is allowed";
  EXPECT_EQ(robot.get_sensor(-1), nullptr);
}

TEST_F(RobotTest, UnknownSensorLookups) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(robot.get_sensor(4), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "get_sensor prints nothing";
  ::testing::internal::CaptureStderr();
  // Unlike get_sensor, asking for a reading under an unknown id reports the missing sensor on
  // stderr.
  EXPECT_FALSE(robot.get_sensor_meas(4));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            err_text("[Robot:]", "No sensor with this ID exists!"));
}

TEST_F(RobotTest, EmptySensorPrintsTwoLines) {
  Sensor sensor7{7, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 1};
  robot.add_sensor(&sensor7, 7);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The two lines go to different streams: the robot's error to stderr and the sensor's own note,
  // which carries the id, to stdout.
  EXPECT_FALSE(robot.get_sensor_meas(7));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), err_text("[Robot]", "Sensor Measurement is NULL!"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Measurement is empty (id = 7)!\n");
}

// Bounds from clock readings around construction and around each call; no
// speed is asserted, only that the difference is measured between the right
// moments.
TEST(RobotImu, FirstSampleIsTimedFromConstruction) {
  // The robot takes its starting time somewhere between these two clock readings, and each update
  // is bracketed in the same way. That gives limits for the measured difference however slowly the
  // machine runs.
  const auto before_construction = steady_clock::now();
  TestRobot robot;
  const auto after_construction = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  IMU sample{};
  sample.timestamp = 4.5;
  sample.az = -9.81;
  ::testing::internal::CaptureStdout();
  const auto before_update = steady_clock::now();
  robot.update_IMU(sample);
  const auto after_update = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  IMU second = sample;
  // The timestamps are 100 ms apart but the pause is 20 ms, so a difference computed from the
  // timestamps would normally break the upper bound.
  second.timestamp = 4.6;
  const auto before_second = steady_clock::now();
  robot.update_IMU(second);
  const auto after_second = steady_clock::now();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "update_IMU\nupdate_IMU\n");

  using ms = std::chrono::duration<double, std::milli>;
  ASSERT_EQ(robot.imu_time_diffs_ms.size(), 2u);
  // The shortest possible span runs from the end of construction to the start of the update, the
  // longest from the start of construction to the end of the update. With the pause of 30 ms the
  // first difference is at least 30.
  EXPECT_GE(robot.imu_time_diffs_ms[0], ms(before_update - after_construction).count());
  EXPECT_LE(robot.imu_time_diffs_ms[0], ms(after_update - before_construction).count());
  // The second difference must count from the first update. Counted from construction it would
  // include the 30 ms pause too, about 50 ms in place of 20.
  EXPECT_GE(robot.imu_time_diffs_ms[1], ms(before_second - after_update).count());
  EXPECT_LE(robot.imu_time_diffs_ms[1], ms(after_second - before_update).count());
  EXPECT_EQ(robot.imu_samples[0].timestamp, 4.5);
  EXPECT_EQ(robot.get_IMU().timestamp, 4.6);
  EXPECT_EQ(robot.get_IMU().az, -9.81);
  EXPECT_TRUE(robot.imu_lock_held_during_eval) << "eval_IMU must run under IMU_mutex";
}

}  // namespace

}  // namespace velta

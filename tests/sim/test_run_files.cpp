// The files a run writes and what reads them back: the writers' headers name
// the columns, the replay finds every value by its column's name, and the
// summary carries what the tools would otherwise restate.

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "ReplayRecord.hpp"
#include "ReplayRun.hpp"
#include "RunColumns.hpp"
#include "TestClient.hpp"
#include "TrajectoryWriter.hpp"

namespace quadsim {

namespace {

// Rounding to five decimals moves a value by at most 0.000005, half of this tolerance.
constexpr double VALUE_TOLERANCE = 1e-5;  // the writers' five decimals
// Six rows 0.04 s apart run from 0 to 0.20 s, the duration_s that SetUp() puts into the summary.
constexpr int ROWS = 6;
constexpr double ROW_STEP_S = 0.04;  // one view frame apart
constexpr int SENSOR_ID = 1;         // the scene's first range finder
constexpr double RANGE_M = 2.5;
// Differs from the 0.4 m that a scenario file without a hull radius gets.
constexpr double SMALL_HULL_M = 0.3;

// The vehicle state of trajectory row k: every column a different value.
VehicleState state_of(int k) {
  // Position and attitude change with k, velocity and yaw rate do not: row 3 is at (0.3, -0.15,
  // 1.03) with yaw 0.3 and still moves at (0.5, -0.25, 0.03).
  VehicleState s;
  s.position = {0.1 * k, -0.05 * k, 1.0 + 0.01 * k};
  s.yaw = 0.1 * k;
  s.pitch = 0.02 * k;
  s.roll = -0.02 * k;
  s.velocity = {0.5, -0.25, 0.03};
  s.angular_rate.z = 0.2;
  return s;
}
// Falls from 1.0 in row 0 to 0.5 in row 5, so a frame filled from the wrong row is off by at least
// 0.1.
double clearance_of(int k) { return 1.0 - 0.1 * k; }

// Gives each test its own run folder, holding only the summary at first. The test then adds the
// other files through record(), through write(), or through both, where write() replaces a
// recorded file.
class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X's, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/quadsim-run-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string scenario = std::string(QUADSIM_SCENARIO_DIR) + "/wall.ini";
    write(REPLAY_SUMMARY, "{\"scenario_file\": \"" + scenario + "\", \"robot_config\": \"" + QUADSIM_ROBOT_CONFIG +
                              "\", \"duration_s\": 0.2}");
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so a test that writes a file under another name must add
    // it to this list. Removing a file that the test never wrote fails without consequence.
    for (const char* name : {REPLAY_SUMMARY, REPLAY_TRAJECTORY, REPLAY_READINGS, REPLAY_COMMANDS}) {
      std::remove(path(name).c_str());
    }
    ::rmdir(dir_.c_str());
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // next call reads it. An existing file is replaced.
  void write(const char* name, const std::string& text) const { std::ofstream(path(name)) << text; }

  // The run's files as quadsim's writers write them.
  void record() const {
    // A failed ASSERT returns from record() alone; the test that called it carries on.
    std::string error;
    TrajectoryWriter trajectory;
    ASSERT_TRUE(trajectory.open(path(REPLAY_TRAJECTORY), &error)) << error;
    for (int k = 0; k < ROWS; ++k) trajectory.write(k * ROW_STEP_S, state_of(k), clearance_of(k));
    ReplayRecord record;
    ASSERT_TRUE(record.open(path(REPLAY_READINGS), path(REPLAY_COMMANDS), &error)) << error;
    // The reading falls on the time of row 1 (0.04 s) and the command on that of row 2 (0.08 s);
    // the read-back test looks for them in exactly these frames.
    record.reading(ROW_STEP_S, SENSOR_ID, RANGE_M);
    record.command(2 * ROW_STEP_S, FlightCommand{0.3, -0.1, 0.05, 0.4});
  }

  std::string dir_;
};

TEST_F(RunFiles, EachFileStartsWithTheNamesOfItsColumns) {
  record();
  // The headers are spelled out here rather than built from run_columns, so renaming a column
  // there fails this test.
  const struct {
    const char* file;
    std::string header;
  } files[] = {
      {REPLAY_TRAJECTORY, "t_s,x_m,y_m,z_m,yaw_rad,pitch_rad,roll_rad,vx_mps,vy_mps,vz_mps,yaw_rate_radps,clearance_m"},
      {REPLAY_READINGS, "t_s,sensor,range_m"},
      {REPLAY_COMMANDS, "t_s,vx_mps,vy_mps,vz_mps,yaw_rate_radps"},
  };
  for (const auto& f : files) {
    std::ifstream in(path(f.file));
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, f.header) << f.file;
  }
}

TEST_F(RunFiles, TheReplayReadsBackWhatTheWritersWrote) {
  record();
  std::string error;
  const std::optional<ReplayRun> run = load_replay(dir_, "", &error);
  ASSERT_TRUE(run) << error;
  // One frame per trajectory row. The ASSERT also protects the indexing below.
  ASSERT_EQ(run->frames.size(), static_cast<std::size_t>(ROWS));
  for (int k = 0; k < ROWS; ++k) {
    const ViewFrame& f = run->frames[static_cast<std::size_t>(k)];
    const VehicleState s = state_of(k);
    EXPECT_NEAR(f.position.x, s.position.x, VALUE_TOLERANCE) << k;
    EXPECT_NEAR(f.position.y, s.position.y, VALUE_TOLERANCE) << k;
    EXPECT_NEAR(f.yaw_rad, s.yaw, VALUE_TOLERANCE) << k;
    EXPECT_NEAR(f.velocity_mps.x, s.velocity.x, VALUE_TOLERANCE) << k;
    EXPECT_NEAR(f.velocity_mps.y, s.velocity.y, VALUE_TOLERANCE) << k;
    EXPECT_NEAR(f.clearance_m, clearance_of(k), VALUE_TOLERANCE) << k;
  }
  // Sensor 1 is at index 0. At frame 1 the reading has arrived but the command, one row later, has
  // not.
  EXPECT_NEAR(run->frames[1].range_m[0], RANGE_M, VALUE_TOLERANCE);
  EXPECT_FALSE(run->frames[1].commanded);
  const FlightCommand& c = run->frames[2].command;
  EXPECT_TRUE(run->frames[2].commanded);
  EXPECT_NEAR(c.vx_mps, 0.3, VALUE_TOLERANCE);
  EXPECT_NEAR(c.vy_mps, -0.1, VALUE_TOLERANCE);
  EXPECT_NEAR(c.vz_mps, 0.05, VALUE_TOLERANCE);
  EXPECT_NEAR(c.yaw_rate_radps, 0.4, VALUE_TOLERANCE);
}

TEST_F(RunFiles, TheReplayFindsColumnsByNameInAnyOrder) {
  // The trajectory's columns shuffled, one unknown added; the readings' too.
  namespace column = run_columns;
  // Height, pitch, roll, vertical speed and yaw rate are left out altogether, and the file must
  // still load.
  const std::array<const char*, 8> trajectory{column::CLEARANCE_M, "note",      column::VY_MPS, column::VX_MPS,
                                              column::YAW_RAD,     column::Y_M, column::X_M,    column::T_S};
  // The values follow the shuffled header: clearance first, time last. The rows differ only in
  // clearance, note and time, so 0.8 at 0.04 s identifies the second one.
  write(REPLAY_TRAJECTORY, column::header(trajectory) +
                               "\n"
                               "0.90000,a,-0.25000,0.50000,0.30000,-1.00000,2.00000,0.0000\n"
                               "0.80000,b,-0.25000,0.50000,0.30000,-1.00000,2.00000,0.0400\n");
  // The reading is taken at 0 s but checked in the frame at 0.04 s: a range stays in view until a
  // newer one replaces it.
  write(REPLAY_READINGS, column::header(std::array{column::RANGE_M, column::T_S, column::SENSOR}) +
                             "\n2.50000,0.0000,1\n");
  std::string error;
  const std::optional<ReplayRun> run = load_replay(dir_, "", &error);
  ASSERT_TRUE(run) << error;
  ASSERT_EQ(run->frames.size(), 2u);
  const ViewFrame& f = run->frames[1];
  EXPECT_NEAR(f.t_s, 0.04, VALUE_TOLERANCE);
  EXPECT_NEAR(f.position.x, 2.0, VALUE_TOLERANCE);
  EXPECT_NEAR(f.position.y, -1.0, VALUE_TOLERANCE);
  EXPECT_NEAR(f.yaw_rad, 0.3, VALUE_TOLERANCE);
  EXPECT_NEAR(f.velocity_mps.x, 0.5, VALUE_TOLERANCE);
  EXPECT_NEAR(f.velocity_mps.y, -0.25, VALUE_TOLERANCE);
  EXPECT_NEAR(f.clearance_m, 0.8, VALUE_TOLERANCE);
  EXPECT_NEAR(f.range_m[0], 2.5, VALUE_TOLERANCE);
}

TEST_F(RunFiles, AMissingColumnIsReportedByName) {
  record();
  namespace column = run_columns;
  // Replaces the good commands file that record() left, so the other files stay valid and the
  // missing vz_mps is the only thing to report.
  write(REPLAY_COMMANDS, column::header(std::array{column::T_S, column::VX_MPS, column::VY_MPS,
                                                   column::YAW_RATE_RADPS}) +
                             "\n0.0800,0.3,0,0\n");
  std::string error;
  EXPECT_FALSE(load_replay(dir_, "", &error));
  EXPECT_NE(error.find(path(REPLAY_COMMANDS) + ":1: no column '" + column::VZ_MPS + "'"), std::string::npos)
      << error;
}

TEST(RunSummary, CarriesTheHullRadiusAndTheServicePort) {
  Scenario scenario = shipped_scenario("wall");
  scenario.duration_s = 0.0;
  scenario.hull_radius_m = SMALL_HULL_M;
  RunningSim sim(scenario);
  // Connects and closes at once, without sending a call.
  TestClient(sim.service_port()).close();
  const nlohmann::ordered_json summary = sim.finish();
  EXPECT_EQ(summary["hull_radius_m"], SMALL_HULL_M);
  EXPECT_EQ(summary["service_port"], sim.service_port());
}

}  // namespace

}  // namespace quadsim

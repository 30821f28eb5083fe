// Scenario files, fault rules and the command line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "CommandLine.hpp"
#include "FaultRule.hpp"
#include "RobotConfig.hpp"
#include "Scenario.hpp"

namespace quadsim {

namespace {
// Gives each test a folder of its own for the scenario files it makes up. A test passes text to
// write() and hands the returned path to load_scenario(); TearDown() deletes the folder with
// whatever is in it.
class ScenarioFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests that run at the same time, in one
    // process or several, out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("quadsim_scenario_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Returns the full path, so a call can stand directly as the argument of load_scenario(). The
  // temporary stream closes before the return, which makes the file complete by then; a second
  // write under the same name replaces the first.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path folder_;
};

TEST(ShippedScenarios, EachLoadsWithTheRepositorysRobotConfiguration) {
  for (const char* name : {"wall", "corridor", "pillars", "room"}) {
    std::string error;
    const std::optional<Scenario> scenario =
        load_scenario(std::string(QUADSIM_SCENARIO_DIR) + "/" + name + ".ini", &error);
    ASSERT_TRUE(scenario) << error;
    // The shipped files' scenario names must equal their file names without the extension.
    EXPECT_EQ(scenario->name, name);
    EXPECT_FALSE(scenario->obstacles.empty()) << name;
    const std::optional<std::vector<RangeFinderMount>> mounts = load_robot_config(scenario->robot_config, &error);
    ASSERT_TRUE(mounts) << name << ": " << error;
    EXPECT_EQ(mounts->size(), 12u);
    // canonical() resolves "..", "." and symbolic links, so two spellings of one file compare
    // equal. It throws for a path that does not exist, but the configuration has already been read
    // at this point.
    EXPECT_EQ(std::filesystem::canonical(scenario->robot_config), std::filesystem::canonical(QUADSIM_ROBOT_CONFIG));
  }
}

TEST(ShippedScenarios, SensingWorldsLoadAndPutAnObstacleNearThePath) {
  int worlds = 0;
  // Goes by the folder's contents, so a world added there is checked without being listed here.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QUADSIM_SCENARIO_DIR) + "/sensing")) {
    std::string error;
    const std::optional<Scenario> scenario = load_scenario(entry.path().string(), &error);
    ASSERT_TRUE(scenario) << error;
    EXPECT_EQ(scenario->name, entry.path().stem().string());
    // Each puts something into or next to the band the hull sweeps flying
    // straight on along y = -1: 0.1 m at most beside it.
    const World world(scenario->bounds, scenario->obstacles);
    // The distance from the path less the hull's radius is the gap beside the hull. With a radius
    // of 0.4 m, an obstacle 0.45 m from the path leaves 0.05 m and passes; a negative gap means
    // that the hull would touch it.
    double nearest_m = std::numeric_limits<double>::infinity();
    // Samples the path every 0.05 m up to the map's edge. The smallest sampled gap is never below
    // the true one, so the step can make a fitting world fail but cannot let an unfitting one
    // pass.
    for (double x = scenario->start.position.x; x < MAP_HALF_SIZE_M; x += 0.05) {
      nearest_m = std::min(nearest_m, world.distance({x, -1.0}) - scenario->hull_radius_m);
    }
    EXPECT_LE(nearest_m, 0.1) << entry.path();
    ++worlds;
  }
  // Without this count an empty folder would pass, since the loop would have checked nothing.
  EXPECT_GE(worlds, 10);
}

TEST(ShippedScenarios, WallStandsAheadOfVeltasStartPose) {
  std::string error;
  const Scenario wall = *load_scenario(std::string(QUADSIM_SCENARIO_DIR) + "/wall.ini", &error);
  EXPECT_EQ(wall.start.position.x, 0.0);
  EXPECT_EQ(wall.start.position.y, -1.0);
  EXPECT_EQ(wall.start.position.z, 1.0);
  EXPECT_EQ(wall.start.yaw, 0.0);
  const World world(wall.bounds, wall.obstacles);
  // Casts from the start position checked above, along its yaw of 0 and over 10 m at most. The
  // wall has to be hit, and 4 to 5 m away.
  const std::optional<double> ahead = world.ray_cast({0.0, -1.0}, 0.0, 10.0);
  ASSERT_TRUE(ahead);
  EXPECT_GE(*ahead, 4.0);
  EXPECT_LE(*ahead, 5.0);
}

TEST(RobotConfig, MountsComeFromVeltasReader) {
  std::string error;
  const std::optional<std::vector<RangeFinderMount>> mounts = load_robot_config(QUADSIM_ROBOT_CONFIG, &error);
  ASSERT_TRUE(mounts) << error;
  // config/robot_init.ini: sensor k+1 looks along -k * 30 degrees, std_dev 0.01.
  for (std::size_t k = 0; k < mounts->size(); ++k) {
    // Ids count from 1 and the vector from 0, so the order in the vector matters as well. Index 3
    // is sensor 4 and looks along -90 degrees; the last of twelve, index 11, is expected at -330
    // degrees, not wrapped round to +30.
    EXPECT_EQ((*mounts)[k].id, static_cast<int>(k + 1));
    EXPECT_NEAR((*mounts)[k].yaw_rad, -static_cast<double>(k) * M_PI / 6.0, 1e-12);
    EXPECT_EQ((*mounts)[k].std_dev_m, 0.01);
  }
  // A file that cannot be read gives an empty result, and the message must contain its path.
  EXPECT_FALSE(load_robot_config("/nonexistent/robot_init.ini", &error));
  EXPECT_NE(error.find("/nonexistent/robot_init.ini"), std::string::npos);
}

TEST_F(ScenarioFile, RelativePathsAreRelativeToTheFile) {
  // No sub/robot.ini is ever created, yet the scenario loads: load_scenario() only works out the
  // path, from the scenario file's folder and not from the working directory. Opening the file is
  // left to load_robot_config().
  const std::string path = write("s.ini", "[scenario]\nrobot_config = sub/robot.ini\n");
  std::string error;
  const std::optional<Scenario> scenario = load_scenario(path, &error);
  ASSERT_TRUE(scenario) << error;
  EXPECT_EQ(scenario->robot_config, (folder_ / "sub/robot.ini").string());
}

TEST_F(ScenarioFile, RangeFinderRatesMayBeGivenOneByOne) {
  std::string error;
  const std::optional<Scenario> scenario =
      load_scenario(write("rates.ini", "[rates]\nrfinder = 10\nrfinder03 = 40\n"), &error);
  ASSERT_TRUE(scenario) << error;
  // The plain rfinder key sets the rate of the sensors without a key of their own. Sensor 1
  // therefore runs at 10 Hz, while rfinder03 lifts sensor 3 to 40 Hz.
  EXPECT_EQ(scenario->rates.rfinder_rate_hz(1), 10.0);
  EXPECT_EQ(scenario->rates.rfinder_rate_hz(3), 40.0);
  // The sensor number takes two digits in the key; with one digit it is an unknown key and not
  // another spelling of rfinder03.
  EXPECT_FALSE(load_scenario(write("bad.ini", "[rates]\nrfinder3 = 40\n"), &error));
  EXPECT_NE(error.find("2: [rates] unknown key 'rfinder3'"), std::string::npos) << error;
}

TEST_F(ScenarioFile, MinimalFileTakesTheDefaults) {
  std::string error;
  // A file with nothing but a comment is a valid scenario. Its name comes from the file's name,
  // hence "empty".
  const std::optional<Scenario> scenario = load_scenario(write("empty.ini", "; nothing\n"), &error);
  ASSERT_TRUE(scenario) << error;
  EXPECT_EQ(scenario->name, "empty");
  EXPECT_EQ(scenario->duration_s, 60.0);
  // Defaults compared with a number are pinned here and fail when changed; those compared with a
  // DEFAULT_ constant follow the constant.
  EXPECT_EQ(scenario->rates.rfinder_hz, 20.0);
  EXPECT_EQ(scenario->rates.real_pose_hz, 60.0);
  EXPECT_EQ(scenario->hull_radius_m, DEFAULT_HULL_RADIUS_M);
  EXPECT_EQ(scenario->start.position.z, 1.0);
  EXPECT_EQ(scenario->sensors.model, DEFAULT_RANGE_MODEL);
  EXPECT_EQ(scenario->sensors.cone_width_deg, DEFAULT_CONE_WIDTH_DEG);
  EXPECT_EQ(scenario->sensors.dropout, 0.0);
  EXPECT_EQ(scenario->sensors.latency_s, 0.0);
  EXPECT_EQ(scenario->vehicle.time_constant_s, DEFAULT_TIME_CONSTANT_S);
  EXPECT_EQ(scenario->vehicle.max_accel_mps2, DEFAULT_MAX_ACCEL_MPS2);
}

TEST_F(ScenarioFile, SensorAndVehicleSectionsAreRead) {
  std::string error;
  const std::optional<Scenario> scenario = load_scenario(
      write("heavy.ini",
            "[sensors]\nmodel = cone\ncone_width_deg = 40\ndropout = 0.05\nlatency_s = 0.065\n"
            "[vehicle]\ntime_constant_s = 2.5\nmax_accel_mps2 = 0.8\n"),
      &error);
  ASSERT_TRUE(scenario) << error;
  EXPECT_EQ(scenario->sensors.model, RangeModel::cone);
  // These comparisons are exact: a decimal read from the file must give the same double as the
  // literal in the source.
  EXPECT_EQ(scenario->sensors.cone_width_deg, 40.0);
  EXPECT_EQ(scenario->sensors.dropout, 0.05);
  EXPECT_EQ(scenario->sensors.latency_s, 0.065);
  EXPECT_EQ(scenario->vehicle.time_constant_s, 2.5);
  EXPECT_EQ(scenario->vehicle.max_accel_mps2, 0.8);
  // Loads the other model as well. Whichever of the two is the default, one of the files asks for
  // the one that is not, which shows that the key is read.
  const std::optional<Scenario> ray = load_scenario(write("ray.ini", "[sensors]\nmodel = ray\n"), &error);
  ASSERT_TRUE(ray) << error;
  EXPECT_EQ(ray->sensors.model, RangeModel::ray);
}

// A whole scenario file and the start of the refusal it must cause. The message begins with the
// line number, counted from 1.
struct BrokenCase {
  const char* text;
  const char* message;  // expected after "<file>:"
};

TEST_F(ScenarioFile, BrokenFilesNameFileLineAndKey) {
  const BrokenCase cases[] = {
      {"[scenario]\nduration = 3\n[start]\nx = abc\n", "4: [start] x: 'abc' is not a number"},
      {"[scenario]\nduration = -1\n", "2: [scenario] duration: must be above 0"},
      {"[scenario]\nduraton = 5\n", "2: [scenario] unknown key 'duraton'"},
      {"[scenery]\n", "1: unknown section [scenery]"},
      {"[start]\nx = 1\nx = 2\n", "3: [start] key 'x' given twice"},
      {"[scenario]\nthis line has no equals sign\n", "2: not a valid INI line"},
      {"[obstacle.a]\ntype = cone\n", "2: [obstacle.a] type: 'cone' is not wall, box or circle"},
      {"[obstacle.a]\nx = 1\n", "1: [obstacle.a] key 'type' is missing"},
      {"[obstacle.a]\ntype = circle\nx = 3\ny = 0\n", "1: [obstacle.a] key 'radius' is missing"},
      {"[obstacle.a]\ntype = circle\nx = 3\ny = 0\nradius = 0\n", "5: [obstacle.a] radius: must be above 0"},
      {"[obstacle.a]\ntype = circle\nx = 3\ny = 0\nradius = 1\nthickness = 2\n",
       "6: [obstacle.a] unknown key 'thickness' for a circle"},
      {"[obstacle.a]\ntype = box\nmin_x = 3\nmax_x = 2\nmin_y = 0\nmax_y = 1\n", "4: [obstacle.a] max_x: must be above min_x"},
      {"[obstacle.a]\ntype = wall\nx1 = 1\ny1 = 1\nx2 = 1\ny2 = 1\nthickness = 0.1\n",
       "5: [obstacle.a] x2: the wall's ends must differ"},
      {"[obstacle.far]\ntype = circle\nx = 9.8\ny = 0\nradius = 0.5\n", "1: [obstacle.far] reaches beyond the bounds"},
      {"[bounds]\nmin_x = -12\n", "1: [bounds] must lie within -10 .. 10 m"},
      {"[start]\nx = 0\ny = 0\n[obstacle.c]\ntype = circle\nx = 0.5\ny = 0\nradius = 0.2\n",
       "1: [start] the hull (radius 0.4 m) touches an obstacle"},
      {"[start]\nz = -1\n", "2: [start] z: must not be below the ground"},
      {"[rates]\nrfinder = 0\n", "2: [rates] rfinder: must be above 0"},
      {"[scenario]\nseed = -4\n", "2: [scenario] seed: '-4' is not a whole number"},
      {"[faults]\nf1 = explode:at=1\n", "2: [faults] f1: unknown fault 'explode'"},
      {"[faults]\nf1 = silent_stream:at=1\n", "2: [faults] f1: fault silent_stream needs stream=..."},
      {"duration = 5\n", "1: key 'duration' outside any section"},
      {"[sensors]\nmodel = sonar\n", "2: [sensors] model: 'sonar' is not ray or cone"},
      {"[sensors]\nmodel =\n", "2: [sensors] model: '' is not ray or cone"},
      {"[sensors]\ncone_width_deg = 0\n", "2: [sensors] cone_width_deg: a full width above 0 and at most 179 degrees"},
      {"[sensors]\ncone_width_deg = 180\n", "2: [sensors] cone_width_deg: a full width above 0"},
      {"[sensors]\ndropout = 1.01\n", "2: [sensors] dropout: a probability from 0 to 1 is needed"},
      {"[sensors]\ndropout = -0.1\n", "2: [sensors] dropout: a probability from 0 to 1 is needed"},
      {"[sensors]\nlatency_s = 6\n", "2: [sensors] latency_s: a latency from 0 to 5 s is needed"},
      {"[sensors]\nlatency = 0.1\n", "2: [sensors] unknown key 'latency'"},
      {"[vehicle]\ntime_constant_s = 0\n", "2: [vehicle] time_constant_s: a time constant (s) above 0 and at most 60"},
      {"[vehicle]\nmax_accel_mps2 = fast\n", "2: [vehicle] max_accel_mps2: 'fast' is not a number"},
      {"[vehicle]\nmax_accel_mps2 = -2\n", "2: [vehicle] max_accel_mps2: an acceleration limit (m/s^2) above 0"},
  };
  for (const BrokenCase& c : cases) {
    // Each case overwrites the same file, so the path in front of the message stays the same.
    const std::string path = write("broken.ini", c.text);
    std::string error;
    EXPECT_FALSE(load_scenario(path, &error)) << c.text;
    // rfind with position 0 tries a match only at the start, so 0 means that the error begins with
    // this text. What follows is free, which lets some cases give only the first part of a long
    // message.
    EXPECT_EQ(error.rfind(path + ":" + c.message, 0), 0u) << "got: " << error;
  }
  std::string error;
  // Failures before the first line is read carry the path but no line number.
  EXPECT_FALSE(load_scenario((folder_ / "missing.ini").string(), &error));
  EXPECT_NE(error.find("missing.ini: cannot open"), std::string::npos) << error;
  // A directory would read as an empty scenario.
  EXPECT_FALSE(load_scenario(folder_.string(), &error));
  EXPECT_EQ(error, folder_.string() + ": not a regular file");
}

// A scenario of count small circles in a grid ahead of the start.
std::string scenario_of_circles(std::size_t count) {
  // These five lines fix where the first obstacle's heading stands, which the line number expected
  // in the bound's test relies on. The start at (-5, -5) keeps the hull well clear of the circles,
  // which begin at x = 0.5.
  std::string text = "[scenario]\nduration = 5\n[start]\nx = -5\ny = -5\n";
  // Rounding down and adding 1 makes side * side larger than count, so each circle gets a grid
  // cell of its own. For 10000 circles side is 101.
  const std::size_t side = static_cast<std::size_t>(std::sqrt(static_cast<double>(count))) + 1;
  // A section takes about 70 characters at these sizes, well inside the buffer.
  char section[160];
  for (std::size_t i = 0; i < count; ++i) {
    // The remainder picks the column and the quotient the row. x stays from 0.5 to below 9.5 and y
    // from -9.5 to below 9.5, inside the default bounds of 10 m. With side 101 neighbours are
    // about 0.09 m apart in x and 0.19 m in y, far more than their radius of 0.001 m.
    const double x = 0.5 + 9.0 * static_cast<double>(i % side) / static_cast<double>(side);
    const double y = -9.5 + 19.0 * static_cast<double>(i / side) / static_cast<double>(side);
    std::snprintf(section, sizeof section, "[obstacle.c%zu]\ntype = circle\nx = %.4f\ny = %.4f\nradius = 0.001\n", i, x, y);
    text += section;
  }
  return text;
}

// Loading takes time in proportion to the file (it took the square of the
// obstacles: 10 000 of them 2.6 s, 100 000 of them 276 s); beyond the bound
// the file is refused at the first obstacle too many.
TEST_F(ScenarioFile, ObstaclesUpToTheBoundLoadAndOneMoreIsRefusedByLine) {
  std::string error;
  // Exactly the bound must load: the limit itself is allowed.
  const std::optional<Scenario> full = load_scenario(write("full.ini", scenario_of_circles(MAX_OBSTACLES)), &error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->obstacles.size(), MAX_OBSTACLES);
  const std::string over = write("over.ini", scenario_of_circles(MAX_OBSTACLES + 1));
  EXPECT_FALSE(load_scenario(over, &error));
  // Five lines of header, then five to each obstacle.
  const std::string line = std::to_string(6 + 5 * MAX_OBSTACLES);
  // The bound is spelled out in the text, so a change of MAX_OBSTACLES has to be made here too.
  EXPECT_EQ(error, over + ":" + line + ": more than 10000 obstacles; a scenario holds at most that many");
  // A file too large for them is refused before it is read.
  const std::string huge = write("huge.ini", std::string(MAX_SCENARIO_BYTES + 1, '#'));
  EXPECT_FALSE(load_scenario(huge, &error));
  EXPECT_EQ(error, huge + ": 4194305 bytes; a scenario file holds at most 4194304 (about 10000 obstacles)");
}

TEST(FaultRule, ReadsEveryKindAndRefusesBadSettings) {
  std::string error;
  const std::optional<FaultRule> malformed = parse_fault_rule("malformed_json:stream=imu,every=10,at=2", &error);
  ASSERT_TRUE(malformed) << error;
  EXPECT_EQ(malformed->kind, FaultKind::malformed_json);
  // A short stream name gets the robot's prefix. A name that already has it, like quad.real_pose
  // below, is accepted as well.
  EXPECT_EQ(malformed->stream, "quad.imu");
  EXPECT_EQ(malformed->every, 10);
  EXPECT_EQ(malformed->at_s, 2.0);

  const std::optional<FaultRule> stop = parse_fault_rule("rfinder_stop:sensor=3,at=1.5,for=2", &error);
  ASSERT_TRUE(stop) << error;
  // A sensor's number turns into its stream's name, padded to two digits.
  EXPECT_EQ(stop->stream, "quad.rfinder03");
  EXPECT_EQ(stop->for_s, 2.0);

  const std::optional<FaultRule> delay = parse_fault_rule("reply_delay:ms=250", &error);
  ASSERT_TRUE(delay) << error;
  // Given in milliseconds, kept in seconds: 250 becomes 0.25.
  EXPECT_EQ(delay->delay_s, 0.25);

  const std::optional<FaultRule> infinite = parse_fault_rule("non_finite:stream=quad.real_pose,value=-Infinity", &error);
  ASSERT_TRUE(infinite) << error;
  // isinf holds for both signs, so the sign needs its own check to tell -Infinity from Infinity.
  EXPECT_TRUE(std::isinf(infinite->value) && infinite->value < 0);

  // A kind without required settings may stand alone, without a colon.
  ASSERT_TRUE(parse_fault_rule("service_stops", &error)) << error;
  // 30000 is the deepest nesting allowed; the refused cases below try 30001.
  const std::optional<FaultRule> nested = parse_fault_rule("deep_nesting:stream=velocity,depth=30000", &error);
  ASSERT_TRUE(nested) << error;
  EXPECT_EQ(nested->depth, 30000);
  const std::optional<FaultRule> drip = parse_fault_rule("reply_drip:ms=450,for=3", &error);
  ASSERT_TRUE(drip) << error;
  EXPECT_EQ(drip->delay_s, 0.45);
  ASSERT_TRUE(parse_fault_rule("zero_byte:stream=imu,every=4", &error)) << error;
  ASSERT_TRUE(parse_fault_rule("service_flood:at=2,for=1", &error)) << error;

  // Reasons are compared whole. They quote the setting as it was written and state the range
  // allowed or, for a setting the kind does not have, list those it does.
  const struct {
    const char* text;
    const char* reason;
  } bad[] = {
      {"setvel_fail", "fault setvel_fail needs every=..."},
      {"setvel_fail:every=0", "fault setvel_fail: 'every=0': a whole number of 1 or more is needed"},
      {"long_line:stream=imu,bytes=100", "fault long_line: 'bytes=100': a length from 1025 to 60000 bytes is needed"},
      {"close_stream:stream=imu,every=3", "fault close_stream: 'every=3' is not one of its settings (at, stream)"},
      {"non_finite:stream=imu,value=nan", "fault non_finite: 'value=nan': NaN, Infinity or -Infinity is needed"},
      {"split_message:stream=imu,at=-1", "fault split_message: 'at=-1': a time of 0 s or more is needed"},
      {"deep_nesting:stream=imu,depth=30001", "fault deep_nesting: 'depth=30001': a depth from 1 to 30000 is needed"},
      {"reply_drip", "fault reply_drip needs ms=..."},
  };
  // error still holds the previous refusal on each round, so the comparison also shows that every
  // failure sets its own text.
  for (const auto& c : bad) {
    EXPECT_FALSE(parse_fault_rule(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.reason);
  }
}

TEST(CommandLine, ReadsEveryOptionAndRefusesBadOnes) {
  std::string error;
  // Puts nearly all options on one line, to show that they do not disturb each other; --speed
  // appears with a factor here and with max in a second parse, as one excludes the other.
  const std::optional<CommandLine> line = parse_command_line(
      {"wall.ini", "--duration", "5", "--port", "0", "--stream-port-base", "61000", "--seed", "9", "--summary",
       "s.json", "--trajectory", "t.csv", "--truth-map", "m.pgm", "--fault", "service_stops:at=1", "--fault",
       "setvel_fail:every=2", "--robot-config", "r.ini", "--quiet", "--rfinder-model", "cone", "--cone-width",
       "45", "--dropout", "0.1", "--latency", "0.05", "--time-constant", "3", "--max-accel", "0.5", "--readings",
       "r.csv", "--commands", "c.csv", "--view", "127.0.0.2:8000", "--speed", "2.5"},
      &error);
  ASSERT_TRUE(line) << error;
  // A factor leaves lockstep off; only the word max turns it on.
  EXPECT_EQ(*line->speed, 2.5);
  EXPECT_FALSE(line->lockstep);
  const std::optional<CommandLine> max = parse_command_line({"a.ini", "--speed=max"}, &error);
  ASSERT_TRUE(max) << error;
  EXPECT_TRUE(max->lockstep);
  EXPECT_EQ(line->scenario_file, "wall.ini");
  EXPECT_EQ(*line->duration_s, 5.0);
  // Port 0 is a value like any other. The field is optional so that a given 0 differs from an
  // option that was left out.
  EXPECT_EQ(*line->port, 0);
  EXPECT_EQ(*line->stream_port_base, 61000);
  EXPECT_EQ(*line->seed, 9u);
  EXPECT_EQ(line->summary_path, "s.json");
  EXPECT_EQ(line->trajectory_path, "t.csv");
  EXPECT_EQ(line->truth_map_path, "m.pgm");
  // --fault may be repeated, and each use adds a rule instead of replacing the last.
  EXPECT_EQ(line->faults.size(), 2u);
  EXPECT_EQ(*line->robot_config, "r.ini");
  EXPECT_TRUE(line->quiet);
  EXPECT_EQ(*line->rfinder_model, RangeModel::cone);
  EXPECT_EQ(*line->cone_width_deg, 45.0);
  EXPECT_EQ(*line->dropout, 0.1);
  EXPECT_EQ(*line->latency_s, 0.05);
  EXPECT_EQ(*line->time_constant_s, 3.0);
  EXPECT_EQ(*line->max_accel_mps2, 0.5);
  EXPECT_EQ(line->readings_path, "r.csv");
  EXPECT_EQ(line->commands_path, "c.csv");
  EXPECT_EQ(line->view->host, "127.0.0.2");
  EXPECT_EQ(line->view->port, 8000);
  EXPECT_TRUE(line->replay_dir.empty());
  // --view with a bare port takes the loopback address as its host; with a colon, as above, the
  // host is the part in front of it.
  const std::optional<CommandLine> replay = parse_command_line({"--view", "0", "--replay", "run"}, &error);
  ASSERT_TRUE(replay) << error << ": a replay needs no scenario file";
  EXPECT_EQ(replay->replay_dir, "run");
  EXPECT_EQ(replay->view->host, "127.0.0.1");

  // An unknown option is reported as unknown whether its value follows, is joined by an equals
  // sign or is missing; the name is checked before the value. Words are matched by case, so Cone
  // and Max are refused. NaN is turned down as not being a number, since it compares false with
  // both ends of a range.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } bad[] = {
      {{}, "a scenario file is needed"},
      {{"a.ini", "b.ini"}, "only one scenario file, please: 'b.ini'"},
      {{"a.ini", "--port"}, "option --port needs a value"},
      {{"a.ini", "--port", "70000"}, "option --port '70000': a port from 0 to 65535 is needed"},
      {{"a.ini", "--duration", "-1"}, "option --duration '-1': a duration of 0 s or more is needed"},
      {{"a.ini", "--seed", "-1"}, "option --seed '-1': a whole number of 0 or more is needed"},
      {{"a.ini", "--colour", "red"}, "unknown option --colour"},
      {{"a.ini", "--rfinder-model", "Cone"}, "option --rfinder-model 'Cone': ray or cone is needed"},
      {{"a.ini", "--cone-width", "200"},
       "option --cone-width '200': a full width above 0 and at most 179 degrees is needed"},
      {{"a.ini", "--dropout", "nan"}, "option --dropout 'nan': not a number"},
      {{"a.ini", "--dropout", "-0.5"}, "option --dropout '-0.5': a probability from 0 to 1 is needed"},
      {{"a.ini", "--latency", "10"}, "option --latency '10': a latency from 0 to 5 s is needed"},
      {{"a.ini", "--time-constant", "0"},
       "option --time-constant '0': a time constant (s) above 0 and at most 60 is needed"},
      {{"a.ini", "--max-accel", ""}, "option --max-accel '': not a number"},
      {{"a.ini", "--latency"}, "option --latency needs a value"},
      {{"a.ini", "--view", "99999"}, "option --view '99999': a port from 0 to 65535 is needed"},
      {{"a.ini", "--view", "nohost:80"}, "option --view 'nohost:80': 'nohost' is no IPv4 address"},
      {{"--replay", "run"}, "--replay needs --view"},
      {{"a.ini", "--colour"}, "unknown option --colour"},
      {{"a.ini", "--colour=red"}, "unknown option --colour"},
      {{"a.ini", "--duration=x"}, "option --duration 'x': a duration of 0 s or more is needed"},
      {{"a.ini", "--port="}, "option --port '': a port from 0 to 65535 is needed"},
      {{"a.ini", "--speed", "0"}, "option --speed '0': max, or a factor above 0 and at most 1000, is needed"},
      {{"a.ini", "--speed", "Max"}, "option --speed 'Max': max, or a factor above 0 and at most 1000, is needed"},
      {{"a.ini", "--speed", "1001"}, "option --speed '1001': max, or a factor above 0 and at most 1000, is needed"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(parse_command_line(c.args, &error));
    EXPECT_EQ(error, c.reason);
  }
  // Help and version do without the scenario file that is otherwise needed, and --version is also
  // accepted next to one.
  EXPECT_TRUE(parse_command_line({"--help"}, &error)->help);
  EXPECT_TRUE(parse_command_line({"--version"}, &error)->version);
  EXPECT_TRUE(parse_command_line({"a.ini", "--version"}, &error)->version);
}

TEST(CommandLine, AValueMayFollowItsOptionAfterAnEqualsSign) {
  std::string error;
  const std::optional<CommandLine> line = parse_command_line(
      {"a.ini", "--duration=30", "--view=127.0.0.2:8000", "--fault=malformed_json:stream=quad.imu,every=10",
       "--summary", "s=1.json"},
      &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(*line->duration_s, 30.0);
  EXPECT_EQ(line->view->host, "127.0.0.2");
  EXPECT_EQ(line->view->port, 8000);
  ASSERT_EQ(line->faults.size(), 1u);
  // The argument is split at its first equals sign only, so the ones inside the fault rule stay
  // part of the value.
  EXPECT_EQ(line->faults[0], "malformed_json:stream=quad.imu,every=10");
  // A value given as an argument of its own is not split at all.
  EXPECT_EQ(line->summary_path, "s=1.json");
}

TEST(CommandLine, OptionsOverrideTheScenarioAndAbsentOnesLeaveIt) {
  Scenario scenario;
  // In order: model, cone width in degrees, dropout, latency in seconds. The vehicle's pair below
  // is time constant, then acceleration limit.
  scenario.sensors = {RangeModel::cone, 20.0, 0.2, 0.1};
  scenario.vehicle = {2.0, 1.0};
  std::string error;
  // Only the scenario file is given, so each value set above must come through unchanged.
  apply_overrides(*parse_command_line({"a.ini"}, &error), scenario);
  EXPECT_EQ(scenario.sensors.model, RangeModel::cone);
  EXPECT_EQ(scenario.sensors.cone_width_deg, 20.0);
  EXPECT_EQ(scenario.sensors.dropout, 0.2);
  EXPECT_EQ(scenario.sensors.latency_s, 0.1);
  EXPECT_EQ(scenario.vehicle.time_constant_s, 2.0);
  EXPECT_EQ(scenario.vehicle.max_accel_mps2, 1.0);
  // Works on the same scenario, so every new value replaces one seen to survive the first pass.
  // The zeros for dropout and latency matter most: they must overwrite 0.2 and 0.1 and not count
  // as options left out.
  apply_overrides(*parse_command_line({"a.ini", "--rfinder-model", "ray", "--cone-width", "35", "--dropout", "0",
                                       "--latency", "0", "--time-constant", "4", "--max-accel", "0.6", "--seed",
                                       "5", "--duration", "7"},
                                      &error),
                  scenario);
  EXPECT_EQ(scenario.sensors.model, RangeModel::ray);
  EXPECT_EQ(scenario.sensors.cone_width_deg, 35.0);
  EXPECT_EQ(scenario.sensors.dropout, 0.0);
  EXPECT_EQ(scenario.sensors.latency_s, 0.0);
  EXPECT_EQ(scenario.vehicle.time_constant_s, 4.0);
  EXPECT_EQ(scenario.vehicle.max_accel_mps2, 0.6);
  EXPECT_EQ(scenario.seed, 5u);
  EXPECT_EQ(scenario.duration_s, 7.0);
}
}  // namespace

}  // namespace quadsim

// The range finders' model as a run uses it: ray against cone with the
// repository's sensor layout, dropouts, latency, and what the summary and
// the command line make of the settings.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.hpp"
#include "RangeFinderArray.hpp"
#include "Simulation.hpp"
#include "TestClient.hpp"

namespace quadsim {

namespace {
constexpr double DEG = M_PI / 180.0;

VehicleState at(double x, double y, double yaw = 0.0) {
  VehicleState state;
  state.position = {x, y, 1.0};
  state.yaw = yaw;
  return state;
}

std::vector<RangeFinderMount> repository_mounts() {
  std::string error;
  const std::optional<std::vector<RangeFinderMount>> mounts = load_robot_config(QUADSIM_ROBOT_CONFIG, &error);
  EXPECT_TRUE(mounts) << error;
  return mounts.value_or(std::vector<RangeFinderMount>{});
}

// Readings of every sensor, in order.
std::vector<double> sweep(RangeFinderArray& finders, const World& world, const VehicleState& state) {
  std::vector<double> readings;
  for (std::size_t i = 0; i < finders.count(); ++i) readings.push_back(finders.measure(i, world, state));
  return readings;
}

TEST(RangeModel, ConeSeesAPoleThatSlipsBetweenTwoBeams) {
  // A 1 cm pole 1.5 m away at -15 degrees, halfway between the beams of
  // sensors 1 (0 degrees) and 2 (-30 degrees).
  const World world({}, {Obstacle{"pole", Circle{1.5 * heading_vector(-15.0 * DEG), 0.005}}});
  RangeFinderArray rays(repository_mounts(), 1, SensorModel{RangeModel::ray});
  RangeFinderArray cones(repository_mounts(), 1, SensorModel{RangeModel::cone});
  for (double reading : sweep(rays, world, at(0, 0))) EXPECT_EQ(reading, RANGE_MAX_M);
  const std::vector<double> seen = sweep(cones, world, at(0, 0));
  // On the shared edge of the two cones: both see it, and only they.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i <= 1) {
      EXPECT_NEAR(seen[i], 1.495, 0.05) << "sensor " << i + 1;
    } else {
      EXPECT_EQ(seen[i], RANGE_MAX_M) << "sensor " << i + 1;
    }
  }
}

TEST(RangeModel, ConeWidthIsTheScenarios) {
  // A pillar 2 m away at 20 degrees: outside a 30 degree cone, inside a 50 degree one.
  const World world({}, {Obstacle{"pillar", Circle{2.0 * heading_vector(20.0 * DEG), 0.05}}});
  const std::vector<RangeFinderMount> ahead = {{1, 0, 0, 0.0, 0.0}};
  RangeFinderArray narrow(ahead, 1, SensorModel{RangeModel::cone, 30.0});
  RangeFinderArray wide(ahead, 1, SensorModel{RangeModel::cone, 50.0});
  EXPECT_EQ(narrow.measure(0, world, at(0, 0)), RANGE_MAX_M);
  EXPECT_NEAR(wide.measure(0, world, at(0, 0)), 1.95, 1e-6);
}

TEST(RangeModel, ASensorsOwnFieldOfViewIsItsConeWidth) {
  // The same pillar; the robot configuration gives sensor 2 a 50 degree
  // cone, sensor 1 none: the scenario's 30 degrees.
  const World world({}, {Obstacle{"pillar", Circle{2.0 * heading_vector(20.0 * DEG), 0.05}}});
  RangeFinderArray cone({{1, 0, 0, 0.0, 0.0}, {2, 0, 0, 0.0, 0.0, 50.0}}, 1, SensorModel{RangeModel::cone, 30.0});
  EXPECT_EQ(cone.measure(0, world, at(0, 0)), RANGE_MAX_M);
  EXPECT_NEAR(cone.measure(1, world, at(0, 0)), 1.95, 1e-6);
  // The ray model is a pencil beam whatever the configuration says.
  RangeFinderArray ray({{2, 0, 0, 0.0, 0.0, 50.0}}, 1, SensorModel{RangeModel::ray});
  EXPECT_EQ(ray.measure(0, world, at(0, 0)), RANGE_MAX_M);
}

TEST(RangeModel, ConeFollowsTheVehiclesPoseAndTheMount) {
  // Vehicle at (1, 1) heading +y; the sensor's mount looks 90 degrees to the
  // right, so along +x in the world; the wall's face is at x = 4.
  const World world({}, {Obstacle{"w", box_from_wall({4.1, -5}, {4.1, 5}, 0.2)}});
  RangeFinderArray cone({{1, 0, 0, -M_PI / 2, 0.0}}, 1, SensorModel{RangeModel::cone});
  EXPECT_NEAR(cone.measure(0, world, at(1, 1, M_PI / 2)), 3.0, 1e-6);
}

TEST(Dropout, LosesThatShareOfReadingsAndFollowsTheSeed) {
  const World world({}, {Obstacle{"w", box_from_wall({3.1, -1}, {3.1, 1}, 0.2)}});  // face at 3 m
  const std::vector<RangeFinderMount> ahead = {{1, 0, 0, 0.0, 0.01}};
  constexpr double DROPOUT = 0.3;
  constexpr int READINGS = 20000;
  SensorModel lossy;
  lossy.dropout = DROPOUT;
  RangeFinderArray finders(ahead, 42, lossy);
  RangeFinderArray same_seed(ahead, 42, lossy);
  RangeFinderArray other_seed(ahead, 43, lossy);
  RangeFinderArray without(ahead, 42, SensorModel{});
  int lost = 0, differing = 0, lost_in_a_row = 0, longest_run = 0;
  for (int i = 0; i < READINGS; ++i) {
    const double r = finders.measure(0, world, at(0, 0));
    const double clean = without.measure(0, world, at(0, 0));
    EXPECT_EQ(r, same_seed.measure(0, world, at(0, 0)));
    if ((r == RANGE_MAX_M) != (other_seed.measure(0, world, at(0, 0)) == RANGE_MAX_M)) ++differing;
    if (r == RANGE_MAX_M) {
      ++lost;
      longest_run = std::max(longest_run, ++lost_in_a_row);
    } else {
      lost_in_a_row = 0;
      EXPECT_EQ(r, clean) << "a reading that arrives is the one of the run without dropouts";
    }
  }
  // Standard error of the share: sqrt(0.3 * 0.7 / 20000) = 0.0032; 5 of them.
  EXPECT_NEAR(static_cast<double>(lost) / READINGS, DROPOUT, 0.016);
  // Independent draws: another seed loses other readings (2 p (1 - p) = 42 % of them).
  EXPECT_NEAR(static_cast<double>(differing) / READINGS, 2 * DROPOUT * (1 - DROPOUT), 0.02);
  EXPECT_LT(longest_run, 20);  // 0.3^20: never in a fair sequence

  SensorModel deaf;
  deaf.dropout = 1.0;
  RangeFinderArray never(ahead, 42, deaf);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(never.measure(0, world, at(0, 0)), RANGE_MAX_M);
}

// The wall scenario with one noiseless sensor ahead, flown towards the wall.
struct LatencyRun {
  explicit LatencyRun(double latency_s) : scenario(shipped_scenario("wall")) {
    scenario.sensors.latency_s = latency_s;
    sim = std::make_unique<Simulation>(scenario, std::vector<RangeFinderMount>{{1, 0, 0, 0.0, 0.0}});
    sim->vehicle().set_velocity({0.5, 0, 0, 0});
  }
  Scenario scenario;
  std::unique_ptr<Simulation> sim;
};

TEST(Latency, AReadingIsTheOneOfLatencyAgo) {
  constexpr double LATENCY_S = 0.25;
  LatencyRun prompt(0.0);
  LatencyRun late(LATENCY_S);
  const long delay_steps = std::lround(LATENCY_S * prompt.scenario.rates.physics_hz);
  std::vector<double> prompt_readings;
  for (int step = 0; step < 600; ++step) {
    prompt_readings.push_back(prompt.sim->measure_range(0));
    const double reading = late.sim->measure_range(0);
    // Before the latency has passed, the sensor reports the start pose's distance.
    const long seen_step = std::max(0L, step - delay_steps);
    ASSERT_EQ(reading, prompt_readings[static_cast<std::size_t>(seen_step)]) << "step " << step;
    prompt.sim->step();
    late.sim->step();
  }
  // The vehicle moved on meanwhile: the late reading is farther than the prompt one.
  EXPECT_GT(late.sim->measure_range(0), prompt.sim->measure_range(0) + 0.1);
}

TEST(RunSummary, ReportsTheSensorAndVehicleSettingsAndRunsWithThem) {
  Scenario scenario = shipped_scenario("wall");
  scenario.duration_s = 30;
  scenario.sensors = {RangeModel::cone, 25.0, 1.0, 0.1};
  scenario.vehicle = {2.5, 0.8};
  RunningSim sim(scenario);
  {
    TestClient rfinder(sim.stream_port("quad.rfinder01"));
    for (int i = 0; i < 5; ++i) {
      const std::optional<std::string> line = rfinder.read_line();
      ASSERT_TRUE(line);
      EXPECT_NE(line->find("\"range\": 6.0}"), std::string::npos) << "every echo is lost: " << *line;
    }
  }
  TestClient client(sim.service_port());
  EXPECT_EQ(client.call("q simulation quit"), "q SUCCESS\n");
  client.close();
  const nlohmann::ordered_json summary = sim.finish();
  EXPECT_EQ(summary["sensors"],
            nlohmann::ordered_json({{"model", "cone"}, {"cone_width_deg", 25.0}, {"dropout", 1.0}, {"latency_s", 0.1}}));
  EXPECT_EQ(summary["vehicle"], nlohmann::ordered_json({{"time_constant_s", 2.5}, {"max_accel_mps2", 0.8}}));
}

TEST(RunSummary, DefaultsAreReportedToo) {
  Scenario scenario = shipped_scenario("wall");
  scenario.duration_s = 0;
  RunningSim sim(scenario);
  {
    TestClient client(sim.service_port());
    EXPECT_EQ(client.call("a simulation list_robots"), "a SUCCESS [\"quad\"]\n");
  }
  const nlohmann::ordered_json summary = sim.finish();
  EXPECT_EQ(summary["sensors"]["model"], range_model_name(DEFAULT_RANGE_MODEL));
  EXPECT_EQ(summary["sensors"]["cone_width_deg"], DEFAULT_CONE_WIDTH_DEG);
  EXPECT_EQ(summary["sensors"]["dropout"], 0.0);
  EXPECT_EQ(summary["sensors"]["latency_s"], 0.0);
  EXPECT_EQ(summary["vehicle"]["time_constant_s"], DEFAULT_TIME_CONSTANT_S);
  EXPECT_EQ(summary["vehicle"]["max_accel_mps2"], DEFAULT_MAX_ACCEL_MPS2);
}

// Runs quadsim with args, bounded in time (an accepted value would have it
// wait for a client); returns its exit status, its standard error in *err.
int run_quadsim(const std::string& args, std::string* err) {
  const std::string command = "timeout 20 " + std::string(QUADSIM_EXECUTABLE) + " " + args + " 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) err->append(buffer, n);
  const int raw = ::pclose(pipe);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(QuadsimProgram, RefusesBadSensorAndVehicleValuesWithStatus2) {
  const std::string wall = std::string(QUADSIM_SCENARIO_DIR) + "/wall.ini";
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--rfinder-model sonar", "option --rfinder-model 'sonar': ray or cone is needed"},
      {"--dropout 1.5", "option --dropout '1.5': a probability from 0 to 1 is needed"},
      {"--cone-width 0", "option --cone-width '0': a full width above 0 and at most 179 degrees is needed"},
      {"--latency -0.1", "option --latency '-0.1': a latency from 0 to 5 s is needed"},
      {"--time-constant x", "option --time-constant 'x': not a number"},
      {"--max-accel 0", "option --max-accel '0': an acceleration limit (m/s^2) above 0 and at most 100 is needed"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(run_quadsim(wall + " --port 0 --stream-port-base 0 " + c.args, &err), 2) << c.args;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}
}  // namespace

}  // namespace quadsim

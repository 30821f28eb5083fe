// quadsim's hot paths: one physics step, one sweep of the twelve range
// finders (pencil beams and cones), one stream line.

#include <benchmark/benchmark.h>

#include <string>

#include "RobotConfig.hpp"
#include "Scenario.hpp"
#include "Simulation.hpp"
#include "StreamMessage.hpp"

namespace {
Scenario room() {
  std::string error;
  return *load_scenario(std::string(QUADSIM_SCENARIO_DIR) + "/room.ini", &error);
}

void BM_SimPhysicsStep(benchmark::State& state) {
  const Scenario scenario = room();
  std::string error;
  Simulation sim(scenario, *load_robot_config(scenario.robot_config, &error));
  sim.vehicle().set_velocity({0.2, 0.05, 0.0, 0.1});
  for (auto _ : state) sim.step();
}
BENCHMARK(BM_SimPhysicsStep);

// One reading of every range finder of the repository's configuration in
// the room (five obstacles), with the given model.
void sweep_range_finders(benchmark::State& state, RangeModel model) {
  Scenario scenario = room();
  scenario.sensors.model = model;
  std::string error;
  Simulation sim(scenario, *load_robot_config(scenario.robot_config, &error));
  for (auto _ : state) {
    for (std::size_t i = 0; i < sim.range_finders().count(); ++i) benchmark::DoNotOptimize(sim.measure_range(i));
  }
}

void BM_SimRangeFinderSweep(benchmark::State& state) { sweep_range_finders(state, RangeModel::ray); }
BENCHMARK(BM_SimRangeFinderSweep);

void BM_SimRangeFinderSweepCone(benchmark::State& state) { sweep_range_finders(state, RangeModel::cone); }
BENCHMARK(BM_SimRangeFinderSweepCone);

void BM_SimPoseLine(benchmark::State& state) {
  VehicleState vehicle;
  vehicle.position = {1.2345, -0.98765, 1.0};
  vehicle.yaw = 0.3;
  std::string line;
  for (auto _ : state) {
    line.clear();
    append_message_line(line, pose_message(12.345, vehicle));
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_SimPoseLine);
}  // namespace

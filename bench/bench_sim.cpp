// quadsim's hot paths: one physics step, one sweep of the twelve range
// finders (pencil beams and cones), one stream line.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "QuadSim.hpp"
#include "RobotConfig.hpp"
#include "Scenario.hpp"
#include "Simulation.hpp"
#include "StreamMessage.hpp"
#include "ViewFrame.hpp"
#include "ViewHub.hpp"

namespace quadsim {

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

// What the live view costs the physics loop each view period: the frame
// taken from the run and handed to the hub, with range(0) viewers taking
// frames on threads of their own, as the server's do (they look every
// VIEW_POLL; frames come far faster here, so they lose most of them).
void BM_SimViewFrame(benchmark::State& state) {
  const Scenario scenario = room();
  std::string error;
  ViewHub hub;
  RunOptions options;
  options.view = &hub;
  QuadSim sim(scenario, *load_robot_config(scenario.robot_config, &error), options);
  std::atomic<bool> done{false};
  std::vector<std::thread> viewers;
  for (long i = 0; i < state.range(0); ++i) {
    const ViewHub::ViewerId id = *hub.join();
    viewers.emplace_back([&hub, &done, id] {
      while (!done) benchmark::DoNotOptimize(hub.next(id, VIEW_POLL, VIEW_QUEUE_FRAMES));
    });
  }
  for (auto _ : state) hub.publish(sim.view_frame());
  done = true;
  hub.finish();
  for (std::thread& viewer : viewers) viewer.join();
  state.counters["dropped"] = static_cast<double>(hub.stats().frames_dropped);
}
BENCHMARK(BM_SimViewFrame)->Arg(0)->Arg(4)->Arg(static_cast<long>(VIEW_MAX_VIEWERS))->UseRealTime();

// A viewer's own cost per frame: the frame as JSON text (twelve beams).
void BM_SimViewFrameJson(benchmark::State& state) {
  const Scenario scenario = room();
  std::string error;
  const std::vector<RangeFinderMount> mounts = *load_robot_config(scenario.robot_config, &error);
  const ViewScene scene = make_view_scene(scenario, mounts);
  ViewFrame frame;
  frame.sensor_count = mounts.size();
  for (std::size_t i = 0; i < mounts.size(); ++i) frame.range_m[i] = 0.5f + 0.4f * static_cast<float>(i);
  frame.commanded = true;
  frame.command = {0.2, 0.0, 0.0, 0.0};
  for (auto _ : state) benchmark::DoNotOptimize(frame_json(scene, frame));
}
BENCHMARK(BM_SimViewFrameJson);
// Loading a scenario file of state.range(0) small circles: in time linear in
// the file (it was quadratic: 10 000 obstacles took 2.6 s). Up to
// MAX_OBSTACLES the file loads; beyond, it is refused (by its size before it
// is read, or at the obstacle over the bound), which the label says.
void BM_SimScenarioLoad(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string path = "/tmp/velta-bench-obstacles-" + std::to_string(count) + ".ini";
  {
    std::ofstream out(path);
    out << "[scenario]\nduration = 5\n[start]\nx = -5\ny = -5\n";
    const std::size_t side = static_cast<std::size_t>(std::sqrt(static_cast<double>(count))) + 1;
    for (std::size_t i = 0; i < count; ++i) {
      out << "[obstacle.c" << i << "]\ntype = circle\nx = " << 0.5 + 9.0 * static_cast<double>(i % side) / static_cast<double>(side)
          << "\ny = " << -9.5 + 19.0 * static_cast<double>(i / side) / static_cast<double>(side) << "\nradius = 0.001\n";
    }
  }
  bool loaded = false;
  for (auto _ : state) {
    std::string error;
    loaded = load_scenario(path, &error).has_value();
  }
  state.SetLabel(loaded ? "loaded" : "refused: over the bound");
  state.counters["obstacles"] = static_cast<double>(count);
  std::remove(path.c_str());
}
BENCHMARK(BM_SimScenarioLoad)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

}  // namespace quadsim

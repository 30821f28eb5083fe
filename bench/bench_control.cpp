// The control tick: the sector controller's update + eval as the control loop
// runs them every 100 ms, and the avoidance law alone.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <streambuf>
#include <vector>

#include "AlphaController.hpp"
#include "Robot.hpp"
#include "Sensor.hpp"
#include "sector_law.hpp"

namespace velta {

namespace fs = std::filesystem;

namespace {

constexpr double RANGE_STD_DEV_M = 0.01;
constexpr int RING_CAPACITY = 3;
constexpr double QUAD_SIZE_M = 0.4;  // the controller's hull offset
constexpr double FREE_DIST_M = 2.0;

// Ranges of a busy scene: sector 3 critical, sectors 2 and 4 near, the wanted
// sector 0 free, so the repulsion runs and both band kinds are traced.
constexpr double SCENE_RANGES_M[sector_law::NUM_OF_SECTORS] = {2.5, 2.0, 1.5, 0.8, 1.4, 2.2,
                                                                3.0, 3.5, 4.0, 2.8, 2.6, 2.4};

// Swallows the console trace so the terminal is not what gets measured.
class DiscardBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A working directory of its own with a "log" folder, standard output discarded.
class Sandbox {
 public:
  Sandbox() : saved_dir(fs::current_path()), saved_out(std::cout.rdbuf(&discard)) {
    char dir_template[] = "/tmp/velta-bench-control-XXXXXX";
    if (mkdtemp(dir_template) != nullptr) {
      dir = dir_template;
      fs::create_directory(dir / "log");
      fs::current_path(dir);
    }
  }
  ~Sandbox() {
    std::cout.rdbuf(saved_out);
    fs::current_path(saved_dir);
    if (!dir.empty()) fs::remove_all(dir);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  bool ready() const { return !dir.empty(); }

 private:
  DiscardBuf discard;
  fs::path dir;
  fs::path saved_dir;
  std::streambuf* saved_out;
};

// Twelve range finders holding the scene's readings; no vehicle behind it.
class SceneRobot : public Robot {
 public:
  SceneRobot() : Robot("") {
    Robot::reset_sensor_registry();
    // A clock that stands still keeps the readings fresh through every
    // iteration, so each tick runs the whole law.
    set_clock([] { return std::chrono::steady_clock::time_point{}; });
    num_of_sensors = sector_law::NUM_OF_SECTORS;
    for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) {
      sensors.push_back(std::make_unique<Sensor>(k + 1, _SRF08, Pose(), RANGE_STD_DEV_M, RING_CAPACITY));
      add_sensor(sensors.back().get(), k + 1);
      Measurement m;
      m.type = _SRF08;
      m.vect_measurements = {SCENE_RANGES_M[k]};
      m.num_of_measurements = 1;
      write_meas_to_sensor(k + 1, &m);
    }
  }
  ~SceneRobot() override { Robot::reset_sensor_registry(); }
  void start_controller() override {}
  bool set_velocity_command(double, double, double, double) override { return true; }
  void eval_IMU(IMU, double) override {}

 private:
  std::vector<std::unique_ptr<Sensor>> sensors;
};

const Velocity FORWARD(0.2, 0.0, 0.0, 0.0, 0.0, 0.0);

void BM_ControlTick(benchmark::State& state) {
  Sandbox sandbox;
  if (!sandbox.ready()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  SceneRobot robot;
  AlphaController controller(&robot, nullptr);
  for (auto _ : state) {
    controller.update();
    benchmark::DoNotOptimize(controller.eval(FORWARD));
  }
}
BENCHMARK(BM_ControlTick)->Repetitions(5)->ReportAggregatesOnly(true);

// The controller's constants (critical 0.7 m, near 1.3 m, release 0.15 m,
// sector width, T_c, T_n, P, I, D gains).
const sector_law::LawParams PARAMS{0.7, 1.3, 0.15, 0.5235987755983333, 1.5, 3.0, 0.3, 0.15, 0.01};

// Arg 0: all free; 1: wanted sector near; 2: the scene above (repulsion);
// 3: wanted sector critical with the PID engaged.
void BM_ControlLaw(benchmark::State& state) {
  sector_law::SectorArray dists;
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) dists[k] = SCENE_RANGES_M[k] - QUAD_SIZE_M;
  bool pid_active = false;
  switch (state.range(0)) {
    case 0:
      dists.fill(FREE_DIST_M);
      break;
    case 1:
      dists.fill(FREE_DIST_M);
      dists[0] = 1.0;
      break;
    case 2:
      break;
    default:
      dists[0] = 0.5;
      pid_active = true;
      break;
  }
  const sector_law::LawInput input{dists, {0.2, 0.0}, -0.0, 0, false, 100.0, pid_active, {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(sector_law::decide(input, PARAMS));
  }
}
BENCHMARK(BM_ControlLaw)->DenseRange(0, 3);

}  // namespace

}  // namespace velta

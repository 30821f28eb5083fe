// The mapping hot paths: one reading through the adapter into the engine,
// copying the map out, and writing the map file against the raw write speed
// of the same directory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BreezySLAM.hpp"
#include "MapCheckpointWriter.hpp"
#include "greymap.hpp"

namespace velta {

namespace fs = std::filesystem;

namespace {

constexpr int DEFAULT_MAP_PX = 2000;
constexpr double DEFAULT_MAP_M = 20.0;
constexpr int CELLS_PER_M = 100;  // 1 cm cells

// A robot configuration of one range finder at the robot's centre, pointing
// mount_yaw_rad off its heading.
RobotConfig one_range_finder(double mount_yaw_rad) {
  RobotConfig config;
  config.complete = true;
  config.num_of_sensors = 1;
  SensorDescription sensor;
  sensor.id = 1;
  sensor.type = _SRF08;
  sensor.mount = Pose(0, 0, 0, mount_yaw_rad, 0, 0);
  config.sensors.push_back(sensor);
  return config;
}

// Keeps what the adapter prints (its start-up notice, a line break per map file) off the
// benchmark's report while it lives.
class SilentStdout {
 public:
  SilentStdout() : saved(std::cout.rdbuf(sink.rdbuf())) {}
  ~SilentStdout() { std::cout.rdbuf(saved); }

 private:
  std::ostringstream sink;
  std::streambuf* saved;
};

// One update_map of a range of range_mm along mount_deg, on a map of map_px
// cells over map_px / CELLS_PER_M metres.
void run_update_map(benchmark::State& state, int map_px, int range_mm, double mount_deg) {
  const SilentStdout silent;
  BreezySLAM slam(one_range_finder(deg2rad(mount_deg)), map_px, static_cast<double>(map_px) / CELLS_PER_M);
  slam.init();
  Measurement meas;
  meas.type = _SRF08;
  meas.vect_measurements = {range_mm / M_TO_MM};
  meas.num_of_measurements = 1;
  // 4 m from the map's low x and y edges (mid-cell), so a 6 m beam along x
  // or y stays inside even the 10 m map.
  const Pose pose(-3.995, -3.995, 1.0, 0.0, 0.0, 0.0);
  for (auto _ : state) slam.update_map(&meas, 1, pose);
}

// Args: range in mm, beam direction in degrees (0: along the map's rows,
// 90: across them, one row per cell). Each beam also marks the 600 mm
// obstacle band behind its end (60 cells).
void BM_UpdateMap(benchmark::State& state) {
  run_update_map(state, DEFAULT_MAP_PX, static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
}
BENCHMARK(BM_UpdateMap)
    ->ArgNames({"range_mm", "deg"})
    ->Args({1000, 0})
    ->Args({5999, 0})
    ->Args({5999, 90})
    ->Args({5999, 30});

// Args: map side in cells (1 cm each), beam direction in degrees; a 6 m beam.
void BM_UpdateMapSize(benchmark::State& state) {
  run_update_map(state, static_cast<int>(state.range(0)), 5999, static_cast<double>(state.range(1)));
}
BENCHMARK(BM_UpdateMapSize)
    ->ArgNames({"map_px", "deg"})
    ->ArgsProduct({{1000, 2000, 4000}, {0, 90}});

// The default map: all unknown but the initial trail cell.
struct DefaultMap {
  DefaultMap() { slam.init(); }
  BreezySLAM slam{one_range_finder(0.0), DEFAULT_MAP_PX, DEFAULT_MAP_M};
};

void BM_GetMap(benchmark::State& state) {
  const SilentStdout silent;
  DefaultMap map;
  for (auto _ : state) benchmark::DoNotOptimize(map.slam.get_map());
  state.SetBytesProcessed(state.iterations() * DEFAULT_MAP_PX * DEFAULT_MAP_PX);
}
BENCHMARK(BM_GetMap)->Unit(benchmark::kMillisecond);

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velta_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    if (!path.empty()) fs::remove_all(path);
  }
  fs::path path;
};

void BM_WriteMapFile(benchmark::State& state) {
  const TempDir dir;
  const std::string path = (dir.path / "slam_map_test").string();
  const SilentStdout silent;
  DefaultMap map;
  for (auto _ : state) map.slam.write_map_to_file(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(BM_WriteMapFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a map checkpoint costs the control loop at the default map size: the
// map copied out of the engine, the trail drawn in and the copy handed to
// the checkpoint writer. The writer's own work, on its thread, is
// BM_WriteMapFile's; it is waited for outside the timing.
void BM_CheckpointHandOff(benchmark::State& state) {
  const TempDir dir;
  const SilentStdout silent;
  DefaultMap map;
  MapCheckpointWriter writer((dir.path / "slam_map_test").string(), DEFAULT_MAP_PX);
  for (auto _ : state) {
    const unsigned char* grey = map.slam.get_map();
    map.slam.write_positions_to_map();
    benchmark::DoNotOptimize(writer.offer(grey));
    state.PauseTiming();
    writer.finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CheckpointHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing as many bytes as BM_WriteMapFile's file holds, ready-made, into a
// file of the same directory: the limit the map file can approach.
void BM_RawWrite(benchmark::State& state) {
  const TempDir dir;
  const fs::path map_path = dir.path / "slam_map_test";
  {
    const SilentStdout silent;
    DefaultMap map;
    map.slam.write_map_to_file(map_path.c_str());
  }
  const std::vector<char> bytes(fs::file_size(map_path), '7');
  const std::string path = (dir.path / "raw").string();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
    if (fd >= 0) ::close(fd);
    if (done != bytes.size()) state.SkipWithError("raw write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The map file's worst case: no two neighbouring values alike, so no run of
// equal values is copied whole.
void BM_WriteGreymapNoise(benchmark::State& state) {
  const TempDir dir;
  std::vector<unsigned char> grey(static_cast<size_t>(DEFAULT_MAP_PX) * DEFAULT_MAP_PX);
  std::minstd_rand random(1);
  for (unsigned char& value : grey) value = static_cast<unsigned char>(random());
  const std::string path = (dir.path / "noise").string();
  for (auto _ : state) benchmark::DoNotOptimize(write_greymap_file(path, grey.data(), DEFAULT_MAP_PX));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(BM_WriteGreymapNoise)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace velta

// The stream readers' hot path, one message at a time: decoding a range-finder
// and a pose line, the bare JSON parse of the same range-finder line as the
// anchor, and the whole ingest of a range-finder line (framing, decoding,
// storing the reading and the map update it triggers).

#include <benchmark/benchmark.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "BreezySLAM.hpp"
#include "LineFramer.hpp"
#include "ReadingFeed.hpp"
#include "Robot.hpp"
#include "Sensor.hpp"
#include "morse_protocol.hpp"

namespace velta {

namespace {

// Lines as the simulator sends them. The range is just below the 6 m
// no-detection distance, so the map update traces a full beam.
const std::string RFINDER_LINE = "{\"timestamp\": 12.5, \"range\": 5.999}\n";
const std::string POSE_LINE =
    "{\"timestamp\": 12.5, \"x\": 1.0, \"y\": -1.0, \"z\": 1.0, \"yaw\": 0.0, \"pitch\": 0.0, \"roll\": 0.0}\n";

constexpr int MAP_PX = 2000;
constexpr double MAP_M = 20.0;
constexpr int SENSOR_ID = 1;

void BM_DecodeRfinder(benchmark::State& state) {
  Measurement meas;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_rfinder(RFINDER_LINE, meas));
    benchmark::DoNotOptimize(meas);
  }
}
BENCHMARK(BM_DecodeRfinder);

void BM_DecodePose(benchmark::State& state) {
  Pose pose;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_pose(POSE_LINE, pose));
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_DecodePose);

void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(RFINDER_LINE));
}
BENCHMARK(BM_ParseOnly);

// A robot with one range finder looking straight ahead, mapped by the real
// adapter; it empties the class-wide sensor registry when it goes.
class IngestRobot : public Robot {
 public:
  IngestRobot() : Robot("unused.ini"), sensor(SENSOR_ID, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.0, 1) {
    Robot::reset_sensor_registry();
    add_sensor(&sensor, SENSOR_ID);
    num_of_sensors = 1;
  }
  ~IngestRobot() override { Robot::reset_sensor_registry(); }
  void start_controller() override {}
  bool set_velocity_command(double, double, double, double) override { return true; }
  void eval_IMU(IMU, double) override {}

 private:
  Sensor sensor;
};

// One range-finder line from the read to the map, as its reader thread
// handles it. Comparable with BM_UpdateMap at 5999 mm along the rows: the same
// map, pose and beam.
void BM_Ingest(benchmark::State& state) {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  IngestRobot robot;
  RobotConfig straight_ahead;
  straight_ahead.complete = true;
  straight_ahead.num_of_sensors = 1;
  straight_ahead.sensors.push_back(SensorDescription{SENSOR_ID, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.0, 1, std::nullopt});
  BreezySLAM adapter(straight_ahead, MAP_PX, MAP_M);
  adapter.init();
  ReadingFeed feed(robot, &adapter);
  robot.set_pose(Pose(-3.995, -3.995, 1.0, 0.0, 0.0, 0.0));
  LineFramer framer;
  Measurement meas;
  for (auto _ : state) {
    framer.feed(RFINDER_LINE.data(), RFINDER_LINE.size());
    const std::optional<std::string_view> line = framer.next_line();
    meas.vect_measurements.clear();
    decode_rfinder(*line, meas);
    benchmark::DoNotOptimize(feed.deliver(SENSOR_ID, &meas));
  }
  std::cout.rdbuf(saved);
}
BENCHMARK(BM_Ingest);

}  // namespace

}  // namespace velta

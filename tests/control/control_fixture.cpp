/*
 * Feeds hand-set ranges to a controller and runs it on a fake clock inside a temporary directory.
 * Ranges go in through the robot, then one cycle steps the clock, updates the controller and
 * evaluates the wanted velocity. Console text is caught by swapping a stream's buffer for the
 * lifetime of a capture.
 */
#include "control_fixture.hpp"

#include <unistd.h>

#include <fstream>

namespace velta {

namespace fs = std::filesystem;

namespace {
constexpr int RING_CAPACITY = 1;
constexpr double RANGE_STD_DEV_M = 0.01;
constexpr double PI = 3.14159265358979323846;
constexpr double HALF_SECTOR_RAD = PI / 12;  // 15 degrees
}  // namespace

std::vector<double> paired_yaws() {
  std::vector<double> yaws;
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) {
    yaws.push_back(-k * PI / 6);
    // For k = 1 the pair is -30 and -15 degrees; for k = 0 it is 0 and +15.
    yaws.push_back(-(k * PI / 6 - HALF_SECTOR_RAD));
  }
  return yaws;
}

std::vector<double> twelve_yaws() {
  std::vector<double> yaws;
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) yaws.push_back(-k * PI / 6);
  return yaws;
}

RangeRobot::RangeRobot(int n, const std::vector<double>& yaws_rad) : Robot("") {
  Robot::reset_sensor_registry();
  num_of_sensors = n;
  for (int id = 1; id <= n; ++id) {
    // A non-empty yaws_rad needs at least n entries, as the index is not checked.
    const double yaw = yaws_rad.empty() ? 0.0 : yaws_rad[static_cast<size_t>(id - 1)];
    sensors.push_back(
        std::make_unique<Sensor>(id, _SRF08, Pose(0, 0, 0, yaw, 0, 0), RANGE_STD_DEV_M, RING_CAPACITY));
    add_sensor(sensors.back().get(), id);
  }
}

RangeRobot::~RangeRobot() { Robot::reset_sensor_registry(); }

void RangeRobot::set_range(int id, double range_m) {
  Measurement m;
  m.type = _SRF08;
  m.vect_measurements = {range_m};
  m.num_of_measurements = 1;
  write_meas_to_sensor(id, &m);
}

void RangeRobot::set_ranges(const sector_law::SectorArray& ranges_m) {
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) set_range(k + 1, ranges_m[k]);
}

sector_law::SectorArray ranges_free_but(int sector, double range_m) {
  sector_law::SectorArray ranges;
  ranges.fill(FREE_RANGE_M);
  ranges[sector] = range_m;
  return ranges;
}

int CaptureBuf::sync() {
  // Stores the total length so far, not the length since the last flush: "ab", flush, "c", flush
  // gives 2 and 3.
  flushes.push_back(str().size());
  return 0;
}

// Captures nested on one stream must end in reverse order, since each restores the buffer it
// found.
Capture::Capture(std::ostream& captured) : stream(captured), saved(captured.rdbuf(&buf)) {}
Capture::~Capture() { stream.rdbuf(saved); }

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

void ControllerTest::SetUp() {
  // A writable array, because mkdtemp fills in the X's in place.
  char dir_template[] = "/tmp/velta-control-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  work_dir = dir_template;
  fs::create_directory(work_dir / "log");
  saved_dir = fs::current_path();
  fs::current_path(work_dir);
}

void ControllerTest::TearDown() {
  // Leave the directory before deleting it.
  fs::current_path(saved_dir);
  fs::remove_all(work_dir);
}

Velocity ControllerTest::cycle(Controller& c, Velocity wanted) {
  // Time moves first, so ranges set just before the call are 100 ms old when update reads them.
  now += CYCLE;
  c.update();
  return c.eval(wanted);
}

}  // namespace velta

#ifndef VELTA_TESTS_CONTROL_FIXTURE_HPP
#define VELTA_TESTS_CONTROL_FIXTURE_HPP

// What the controller tests share: a robot whose range finders a test feeds
// by hand, console capture, and a fixture with a fresh working directory and
// a fake steady clock at 100 ms per cycle.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Controller.hpp"
#include "Robot.hpp"
#include "Sensor.hpp"
#include "avoidance_bands.hpp"
#include "sector_law.hpp"

namespace velta {

constexpr double QUAD_SIZE_M = avoidance_bands::HULL_M;
constexpr double FREE_RANGE_M = 2.4;  // a free distance of 2.0 m
constexpr std::chrono::milliseconds CYCLE(100);

// A robot with n range finders (ids 1 .. n) and no link to a vehicle; range
// finder id is mounted at yaws_rad[id - 1] (radians, counter-clockwise), or
// at 0 when no yaws are given.
class RangeRobot : public Robot {
 public:
  explicit RangeRobot(int n, const std::vector<double>& yaws_rad = {});
  ~RangeRobot() override;

  void start_controller() override {}
  bool set_velocity_command(double, double, double, double) override { return true; }
  void eval_IMU(IMU, double) override {}
  void set_stale_after(double seconds) { stale_after_s = seconds; }

  void set_range(int id, double range_m);
  // Range finder k + 1 reads ranges_m[k].
  void set_ranges(const sector_law::SectorArray& ranges_m);

 private:
  std::vector<std::unique_ptr<Sensor>> sensors;
};

constexpr int PAIRED_SENSORS = 24;
// Two range finders per sector, as in config/robot_init_24.ini: id 2k + 1 on
// sector k's centre line, id 2k + 2 15 degrees to its left, on its edge.
std::vector<double> paired_yaws();
// One range finder per sector, id k + 1 on sector k's centre line.
std::vector<double> twelve_yaws();

// Every range FREE_RANGE_M but one.
sector_law::SectorArray ranges_free_but(int sector, double range_m);

// Collects what a stream writes, and where it was flushed.
class CaptureBuf : public std::stringbuf {
 public:
  std::vector<size_t> flushes;

 protected:
  int sync() override;
};

class Capture {
 public:
  explicit Capture(std::ostream& stream);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const { return buf.str(); }
  const std::vector<size_t>& flushes() const { return buf.flushes; }

 private:
  CaptureBuf buf;
  std::ostream& stream;
  std::streambuf* saved;
};

std::vector<std::string> read_lines(const std::string& path);
size_t count(const std::string& text, const std::string& what);

const Velocity FORWARD(0.2, 0.0, 0.0, 0.0, 0.0, 0.0);

// Each test runs in a fresh working directory with an empty "log" folder.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A controller of type C on robot, both on the fake clock.
  template <class C>
  std::unique_ptr<C> make(Robot* robot) {
    robot->set_clock([this] { return now; });
    return std::make_unique<C>(robot, nullptr, [this] { return now; });
  }
  // One control cycle as the loop runs it, 100 ms after the previous one.
  Velocity cycle(Controller& c, Velocity wanted = FORWARD);

  std::filesystem::path work_dir;
  std::filesystem::path saved_dir;
  std::chrono::steady_clock::time_point now{};
};

}  // namespace velta

#endif

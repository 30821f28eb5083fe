// The live view: what a frame says about a known state, how the hub hands
// frames to viewers, and the HTTP server on loopback during real runs.

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "AlphaController.hpp"
#include "Robot.hpp"
#include "ReplayRun.hpp"
#include "TestClient.hpp"
#include "ViewAddress.hpp"
#include "ViewFrame.hpp"
#include "ViewHub.hpp"
#include "ViewServer.hpp"
#include "sector_law.hpp"

namespace quadsim {

namespace {

using velta::AlphaController;
using velta::IMU;
using velta::Robot;
namespace sector_law = velta::sector_law;
using Clock = std::chrono::steady_clock;
// Builds scenes and frames by hand and checks what the view makes of them, without running a
// simulation. known_scene holds what stays fixed in a run and known_frame what changes; frame_json
// needs both, because the readings in a frame mean something only with the mounts of the scene,
// matched by position. The JSON is parsed back and compared by value, so its layout as text is
// free to change. The hub tests use frames that carry just a time, which serves as a serial number
// to show order and loss.
constexpr double PI = 3.14159265358979323846;
// Stands for a sensor that has delivered nothing. NaN is unequal even to itself, so it has to be
// recognised with std::isnan.
constexpr double NO_READING = std::numeric_limits<double>::quiet_NaN();
// Far wider than the rounding of readings to float in a frame, which is about 3e-8 m for 0.69 m.
constexpr double TOLERANCE = 1e-3;

// Three obstacles of each shape and three sensors: ahead, to the right
// (mounted 0.1 m right of the centre), to the left.
ViewScene known_scene() {
  ViewScene scene;
  scene.name = "known";
  scene.duration_s = 10.0;
  // The tests pick obstacles by index, so the order wall, crate, pillar has to stay.
  scene.obstacles = {{"wall", box_from_wall({2.0, -1.0}, {2.0, 1.0}, 0.2)},
                     {"crate", box_from_corners({-3.0, 1.0}, {-2.0, 2.0})},
                     {"pillar", Circle{{0.0, 3.0}, 0.5}}};
  // Body y points left, so the right-hand mount has y = -0.1 and looks along -PI/2. This order is
  // also the order of range_m in a frame and of the beams in its JSON.
  scene.sensors = {{1, 0.0, 0.0, 0.0, "ray", 0.0}, {2, 0.0, -0.1, -PI / 2, "cone", 0.3}, {3, 0.0, 0.0, PI / 2, "ray", 0.0}};
  // Filled in by hand instead of parsed, so text and fields must be kept in agreement. The window
  // runs from 1 s to 1 + 2 = 3 s, and known_frame's 1.5 s falls inside it.
  FaultRule stop;
  stop.kind = FaultKind::rfinder_stop;
  stop.text = "rfinder_stop:sensor=2,at=1,for=2";
  stop.at_s = 1.0;
  stop.for_s = 2.0;
  scene.faults = {stop};
  return scene;
}

// The vehicle at (1, 0) heading +y (a quarter turn left).
ViewFrame known_frame(double ahead_m, double right_m, double left_m) {
  ViewFrame f;
  f.t_s = 1.5;
  f.position = {1.0, 0.0};
  f.yaw_rad = PI / 2;
  f.velocity_mps = {0.0, 0.3};
  f.clearance_m = 0.45;
  f.min_clearance_m = 0.4;
  f.collisions = 1;
  f.contact = false;
  f.commanded = true;
  f.command = {0.2, 0.1, 0.0, 0.0};
  f.commands = 15;
  f.lines_sent = 300;
  f.lines_dropped = 2;
  // Derived from the scene's rules at this frame's time, so t_s has to be set before this line.
  f.active_faults = active_fault_bits(known_scene().faults, f.t_s);
  f.sensor_count = 3;
  f.range_m = {static_cast<float>(ahead_m), static_cast<float>(right_m), static_cast<float>(left_m)};
  return f;
}

// The ASSERT leaves this helper but not the test that called it; what tells the many points apart
// in a failure message.
void expect_point(const nlohmann::json& p, double x, double y, const std::string& what) {
  ASSERT_TRUE(p.is_array()) << what;
  EXPECT_NEAR(p[0].get<double>(), x, TOLERANCE) << what;
  EXPECT_NEAR(p[1].get<double>(), y, TOLERANCE) << what;
}

// A robot for the controller alone: nothing reads its sensors here.
class BandRobot : public Robot {
 public:
  BandRobot() : Robot("unused.ini") {}
  void start_controller() override {}
  bool set_velocity_command(double, double, double, double) override { return true; }
  void eval_IMU(IMU, double) override {}
};

TEST(ViewFrame, ReadingBandsAreTheBandsTheControllerPutsTheFreeDistanceIn) {
  // The controller takes the hull off each reading and classifies what is
  // left with the law's bands; the page's colour must say the same, on
  // either side of every edge.
  BandRobot robot;
  // The controller is here for its distance constants. It gets a pointer to robot, which is
  // declared first and so outlives it.
  const AlphaController controller(&robot, nullptr);
  sector_law::LawParams params{};
  params.critical_dist_m = controller.CRITICAL_DIST_M;
  params.near_dist_m = controller.NEAR_DIST_M;
  const auto controller_band = [&](double range_m) {
    // Without a default case the compiler can warn when a band is added to the law. The law's free
    // band leaves the switch and becomes the page's far.
    switch (sector_law::classify(range_m - controller.QUAD_SIZE, params)) {
      case sector_law::Band::critical:
        return ReadingBand::critical;
      case sector_law::Band::near:
        return ReadingBand::near;
      case sector_law::Band::free:
        break;
    }
    return ReadingBand::far;
  };
  const double edges_m[] = {controller.QUAD_SIZE, controller.QUAD_SIZE + controller.CRITICAL_DIST_M,
                            controller.QUAD_SIZE + controller.NEAR_DIST_M};
  // Spread over the span of real readings; 5.99 stays just under the 6 m that stands for no echo.
  std::vector<double> ranges_m = {0.03, 0.5, 1.0, 1.5, 2.0, 5.99};
  for (const double edge : edges_m) {
    // The zero offset tests the edge itself, where one side using < and the other <= would
    // disagree.
    for (const double offset : {-1e-3, 0.0, 1e-3}) ranges_m.push_back(edge + offset);
  }
  for (const double range_m : ranges_m) {
    EXPECT_EQ(band_name(reading_band(range_m)), band_name(controller_band(range_m))) << range_m;
  }
  // A 1.0 m reading leaves 0.6 m of free distance: critical, not near.
  EXPECT_EQ(reading_band(1.0), ReadingBand::critical);
  // These two bands have no counterpart in the law, so they are checked apart from the comparison
  // above.
  EXPECT_EQ(reading_band(RANGE_MAX_M), ReadingBand::no_echo);
  EXPECT_EQ(reading_band(NO_READING), ReadingBand::silent);
}

TEST(ViewFrame, BeamsEndAtTheirReadingsInTheWorldFrameColouredByBand) {
  const ViewScene scene = known_scene();
  // With the vehicle at (1, 0) turned a quarter left, the right mount's body offset (0, -0.1)
  // becomes (0.1, 0) in the world. A 1.5 m reading from there ends at x = 1.1 + 1.5 = 2.6. A beam
  // without echo is drawn at its full 6 m, and a silent one ends where it starts.
  const struct {
    double ahead_m, right_m, left_m;
    const char* bands[3];
    // End points: ahead is +y, right is +x (the right mount sits at (1.1, 0)), left is -x.
    double ends[3][2];
  } cases[] = {
      {0.5, 1.5, 2.0, {"critical", "near", "far"}, {{1.0, 0.5}, {2.6, 0.0}, {-1.0, 0.0}}},
      {6.0, 0.69, NO_READING, {"no_echo", "critical", "silent"}, {{1.0, 6.0}, {1.79, 0.0}, {1.0, 0.0}}},
  };
  for (const auto& c : cases) {
    const nlohmann::json f = nlohmann::json::parse(frame_json(scene, known_frame(c.ahead_m, c.right_m, c.left_m)));
    ASSERT_EQ(f["beams"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // A beam is an array: reading, band name, origin, end point.
      const nlohmann::json& beam = f["beams"][i];
      const std::string what = "case " + std::to_string(c.ahead_m) + ", beam " + std::to_string(i);
      EXPECT_EQ(beam[1], c.bands[i]) << what;
      expect_point(beam[3], c.ends[i][0], c.ends[i][1], what);
    }
    expect_point(f["beams"][1][2], 1.1, 0.0, "the right mount's origin");
    // JSON has no NaN, so a silent sensor's reading must arrive as null, and a real reading must
    // not.
    EXPECT_TRUE(f["beams"][2][0].is_null() == std::isnan(c.left_m));
  }
}

TEST(ViewFrame, CarriesTheCommandAsAWorldArrowAndThePanelsFigures) {
  const nlohmann::json f = nlohmann::json::parse(frame_json(known_scene(), known_frame(1, 1, 1)));
  // Body (0.2 forward, 0.1 left) on a vehicle heading +y: 0.2 along +y, 0.1 along -x.
  expect_point(f["cmd"], -0.1, 0.2, "command");
  expect_point(f["pos"], 1.0, 0.0, "position");
  EXPECT_NEAR(f["yaw"].get<double>(), PI / 2, TOLERANCE);
  EXPECT_NEAR(f["speed"].get<double>(), 0.3, TOLERANCE);
  EXPECT_NEAR(f["clear"].get<double>(), 0.45, TOLERANCE);
  EXPECT_NEAR(f["min_clear"].get<double>(), 0.4, TOLERANCE);
  EXPECT_EQ(f["collisions"], 1);
  EXPECT_EQ(f["commands"], 15);
  EXPECT_EQ(f["sent"], 300);
  EXPECT_EQ(f["dropped"], 2);
  // Lists the indices of active rules in the scene's fault list, not their texts: rule 0 is active
  // at 1.5 s.
  EXPECT_EQ(f["faults"], nlohmann::json::array({0}));

  ViewFrame idle = known_frame(1, 1, 1);
  // The command's numbers stay in the frame; the flag alone must make the arrow disappear.
  idle.commanded = false;
  // A negative count means there is no figure to show, which differs from zero lines sent.
  idle.lines_sent = idle.lines_dropped = -1;
  idle.clearance_m = std::numeric_limits<double>::infinity();
  const nlohmann::json g = nlohmann::json::parse(frame_json(known_scene(), idle));
  EXPECT_TRUE(g["cmd"].is_null());
  EXPECT_TRUE(g["sent"].is_null());
  EXPECT_TRUE(g["clear"].is_null()) << "no obstacles: no clearance";
}

TEST(ViewFrame, SceneHasEveryObstacleTheSensorModelsAndTheFaults) {
  const nlohmann::json s = nlohmann::json::parse(scene_json(known_scene()));
  ASSERT_EQ(s["obstacles"].size(), 3u);
  const nlohmann::json& wall = s["obstacles"][0]["polygon"];
  // Checked fatally because the loop below indexes four corners, and reading past the end of a
  // const JSON array is undefined.
  ASSERT_EQ(wall.size(), 4u);
  // The wall from (2, -1) to (2, 1), 0.2 thick: x from 1.9 to 2.1.
  const double corners[4][2] = {{2.1, -1.0}, {2.1, 1.0}, {1.9, 1.0}, {1.9, -1.0}};
  for (std::size_t i = 0; i < 4; ++i) expect_point(wall[i], corners[i][0], corners[i][1], "wall corner");
  // Corners 0 and 2 are opposite each other, so together they fix the whole box.
  expect_point(s["obstacles"][1]["polygon"][0], -3.0, 1.0, "crate corner");
  expect_point(s["obstacles"][1]["polygon"][2], -2.0, 2.0, "crate corner");
  expect_point(s["obstacles"][2]["circle"], 0.0, 3.0, "pillar");
  EXPECT_NEAR(s["obstacles"][2]["r"].get<double>(), 0.5, TOLERANCE);
  EXPECT_EQ(s["sensors"][1]["model"], "cone");
  EXPECT_NEAR(s["sensors"][1]["width"].get<double>(), 0.3, TOLERANCE);
  EXPECT_EQ(s["faults"], nlohmann::json::array({"rfinder_stop:sensor=2,at=1,for=2"}));
  EXPECT_NEAR(s["hull"].get<double>(), DEFAULT_HULL_RADIUS_M, TOLERANCE);
}

TEST(ViewFrame, FaultsAreActiveInTheirWindowAndOnceOnlyOnesBriefly) {
  // Dereferences the parser's result unchecked, so the table below may hold valid rules only.
  const auto rule = [](const std::string& text) {
    std::string error;
    return *parse_fault_rule(text, &error);
  };
  // A window includes its start and excludes its end: at=1 with for=2 is over at 3.0. A closed
  // stream has no end and still counts at 500 s. A fault that strikes once at 2 s shows at 2.5 s
  // and is gone by 3.5 s, while a repeating one stays active.
  const struct {
    const char* fault;
    double t_s;
    bool active;
  } cases[] = {
      {"rfinder_stop:sensor=2,at=1,for=2", 0.99, false}, {"rfinder_stop:sensor=2,at=1,for=2", 2.9, true},
      {"rfinder_stop:sensor=2,at=1,for=2", 3.0, false},  {"close_stream:stream=imu,at=5", 500.0, true},
      {"malformed_json:stream=imu,at=2", 2.5, true},     {"malformed_json:stream=imu,at=2", 3.5, false},
      {"malformed_json:stream=imu,every=5", 100.0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_active(rule(c.fault), c.t_s), c.active) << c.fault << " at " << c.t_s;
}

ViewFrame frame_at(double t_s) {
  ViewFrame f;
  f.t_s = t_s;
  return f;
}

TEST(ViewHub, NewcomerGetsTheFlightSoFarThenLiveFrames) {
  ViewHub hub;
  // Published before anyone joins, and three times what a queue holds, so the queue's limit would
  // show if it were applied to the history.
  for (int i = 0; i < 3 * static_cast<int>(VIEW_QUEUE_FRAMES); ++i) hub.publish(frame_at(i));
  const auto viewer = hub.join();
  ASSERT_TRUE(viewer);
  std::vector<ViewFrame> got;
  // Three full batches are enough; the cap of ten rounds ends the loop if frames fail to come.
  for (int i = 0; i < 10 && got.size() < 3 * VIEW_QUEUE_FRAMES; ++i) {
    for (const ViewFrame& f : hub.next(*viewer, std::chrono::milliseconds(0), VIEW_QUEUE_FRAMES)) got.push_back(f);
  }
  ASSERT_EQ(got.size(), 3 * VIEW_QUEUE_FRAMES) << "history is owed, not dropped";
  EXPECT_EQ(got.back().t_s, 3 * VIEW_QUEUE_FRAMES - 1);
  hub.publish(frame_at(1000));
  const std::vector<ViewFrame> live = hub.next(*viewer, std::chrono::milliseconds(100), VIEW_FRAMES_PER_WRITE);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].t_s, 1000);
  // Having read everything is not the end: done turns true once the hub is finished and nothing is
  // left for this viewer.
  EXPECT_FALSE(hub.done(*viewer));
  hub.finish();
  EXPECT_TRUE(hub.next(*viewer, std::chrono::milliseconds(100), VIEW_FRAMES_PER_WRITE).empty());
  EXPECT_TRUE(hub.done(*viewer));
  EXPECT_EQ(hub.stats().frames_dropped, 0);
}

TEST(ViewHub, ALaggingViewerLosesItsOldestFramesAndTheOthersNothing) {
  ViewHub hub;
  // Both join before the first frame, so neither is owed any history and what slow misses counts
  // as dropped.
  const auto slow = hub.join();
  const auto keen = hub.join();
  ASSERT_TRUE(slow && keen);
  const long extra = 30;
  for (long i = 0; i < static_cast<long>(VIEW_QUEUE_FRAMES) + extra; ++i) {
    hub.publish(frame_at(static_cast<double>(i)));
    EXPECT_EQ(hub.next(*keen, std::chrono::milliseconds(0), VIEW_FRAMES_PER_WRITE).size(), 1u);
  }
  // The slow viewer's queue is full after VIEW_QUEUE_FRAMES frames, and each of the 30 after that
  // pushes out the oldest. Frames 0 to 29 are lost, so the first one left carries time 30.
  EXPECT_EQ(hub.stats().frames_dropped, extra);
  const std::vector<ViewFrame> late = hub.next(*slow, std::chrono::milliseconds(0), VIEW_FRAMES_PER_WRITE);
  ASSERT_EQ(late.size(), VIEW_QUEUE_FRAMES);
  EXPECT_EQ(late.front().t_s, extra) << "the newest frames are kept";
}

TEST(ViewHub, TurnsAwayViewersBeyondTheLimitAndTakesThemAgainAfterOneLeaves) {
  ViewHub hub;
  std::vector<ViewHub::ViewerId> viewers;
  for (std::size_t i = 0; i < VIEW_MAX_VIEWERS; ++i) viewers.push_back(*hub.join());
  EXPECT_FALSE(hub.join());
  hub.leave(viewers[3]);
  EXPECT_TRUE(hub.join());
  // Counts viewers admitted over the hub's life, not those present: the full house plus the one
  // who took the freed place.
  EXPECT_EQ(hub.stats().viewers, static_cast<long>(VIEW_MAX_VIEWERS) + 1);
  EXPECT_EQ(hub.stats().refused, 1);
}

TEST(ViewAddress, ReadsPortOrAddressAndPort) {
  std::string error;
  // A bare port means loopback, and port 0 is accepted. 65536 is one above the largest port, and a
  // host name other than localhost is refused.
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"8080", true, "127.0.0.1", 8080},    {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:80", true, "0.0.0.0", 80},  {"localhost:9000", true, "127.0.0.1", 9000},
      {"127.0.0.2:1", true, "127.0.0.2", 1}, {"", false, "", 0},
      {"65536", false, "", 0},               {"example.org:80", false, "", 0},
      {"12ab", false, "", 0},                {"127.0.0.1:", false, "", 0},
  };
  for (const auto& c : cases) {
    const std::optional<ViewAddress> a = parse_view_address(c.text, &error);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    // Refused texts yield no address to look into; their host and port columns are fillers.
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
}
}  // namespace

}  // namespace quadsim

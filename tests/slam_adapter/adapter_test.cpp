#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "BreezySLAM.hpp"
#include "range_finders.hpp"

namespace velta {

namespace {

constexpr int MAP_PX = 2000;
constexpr double MAP_M = 20.0;
constexpr unsigned char UNKNOWN_GREY = 128;
const Pose START_POSE(0.0, -1.0, 1.0, 0.0, 0.0, 0.0);  // the robot's initial estimate
constexpr int32_t INITIAL_TRAIL_CELL = 1000 * MAP_PX;   // row 1000, column 0

int cell(int row, int column) { return row * MAP_PX + column; }

Measurement reading(double range_m) {
  Measurement meas;
  meas.type = _SRF08;
  meas.vect_measurements = {range_m};
  meas.num_of_measurements = 1;
  return meas;
}

long count_below(const unsigned char* map, unsigned char grey) {
  return std::count_if(map, map + MAP_PX * MAP_PX, [grey](unsigned char b) { return b < grey; });
}

// The darkest cell: a beam's end cell.
int darkest(const unsigned char* map) {
  return static_cast<int>(std::min_element(map, map + MAP_PX * MAP_PX) - map);
}

// The default map over a robot with one range finder, mounted at its centre
// looking ahead.
class OneSensorAdapter : public testing::Test {
 protected:
  OneSensorAdapter() { slam.init(); }

  BreezySLAM slam{range_finders_at({Pose()}), MAP_PX, MAP_M};
};

TEST(ConeSensorAdapter, ASensorWithAFieldOfViewIsMappedOverItsCone) {
  // Two robots, one range finder each looking ahead: a pencil beam and a
  // 30 degree cone. 2 m ahead, 0.3 m to the side is inside the cone only
  // (column 1150, row 970 for y = +0.3 m).
  for (const std::optional<double> field_of_view : {std::optional<double>{}, std::optional<double>{30.0}}) {
    BreezySLAM slam(range_finders_at({Pose()}, field_of_view), MAP_PX, MAP_M);
    slam.init();
    const Measurement ahead = reading(2.0);
    slam.update_map(&ahead, 1, Pose());
    const unsigned char grey = slam.get_map()[cell(970, 1150)];
    if (field_of_view) {
      EXPECT_GT(grey, UNKNOWN_GREY);
    } else {
      EXPECT_EQ(grey, UNKNOWN_GREY);
    }
  }
}

TEST_F(OneSensorAdapter, SeedUpdateAddsTheStartCellAfterTheInitialEntry) {
  EXPECT_EQ(slam.get_location(), INITIAL_TRAIL_CELL);
  const Measurement seed = reading(0.0);
  slam.update_map(&seed, 1, START_POSE);
  EXPECT_EQ(slam.get_location(), cell(1100, 1000));
  EXPECT_EQ(slam.get_trail(), (std::vector<int32_t>{INITIAL_TRAIL_CELL, 2201000}));
  EXPECT_DOUBLE_EQ(slam.location->x, 0.0);
  EXPECT_DOUBLE_EQ(slam.location->y, 1.0);
  // A range of 0 mm carries nothing: the map stays unknown.
  EXPECT_EQ(count_below(slam.get_map(), UNKNOWN_GREY), 0);
  EXPECT_EQ(std::count(slam.get_map(), slam.get_map() + MAP_PX * MAP_PX, UNKNOWN_GREY),
            static_cast<long>(MAP_PX) * MAP_PX);
}

TEST_F(OneSensorAdapter, TwoUpdatesInOneCellAppendNothing) {
  const Measurement meas = reading(2.0);
  slam.update_map(&meas, 1, Pose(1.0, 1.0, 1.0, 0.0, 0.0, 0.0));
  // 2 mm further: still row 900, column 1100.
  slam.update_map(&meas, 1, Pose(1.002, 1.002, 1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(slam.get_location(), cell(900, 1100));
  EXPECT_EQ(slam.get_trail(), (std::vector<int32_t>{INITIAL_TRAIL_CELL, cell(900, 1100)}));
}

TEST_F(OneSensorAdapter, MirroredPositionsFallIntoTheirOwnCells) {
  const Measurement meas = reading(1.0);
  slam.update_map(&meas, 1, Pose(3.0, 0.0, 1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(slam.get_location(), cell(1000, 1300));
  slam.update_map(&meas, 1, Pose(-3.0, 0.0, 1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(slam.get_location(), cell(1000, 700));
  slam.update_map(&meas, 1, Pose(0.0, 3.0, 1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(slam.get_location(), cell(700, 1000));
  slam.update_map(&meas, 1, Pose(0.0, -3.0, 1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(slam.get_location(), cell(1300, 1000));
}

TEST_F(OneSensorAdapter, PositionsOutsideTheMapStayOffTheTrail) {
  const Measurement meas = reading(1.0);
  slam.update_map(&meas, 1, Pose(2.0, 0.0, 1.0, 0.0, 0.0, 0.0));
  slam.update_map(&meas, 1, Pose(10.0, 0.0, 1.0, 0.0, 0.0, 0.0));   // column 2000
  slam.update_map(&meas, 1, Pose(0.0, -12.0, 1.0, 0.0, 0.0, 0.0));  // row 2200
  EXPECT_EQ(slam.get_trail(), (std::vector<int32_t>{INITIAL_TRAIL_CELL, cell(1000, 1200)}));
  // Drawing the trail writes only map cells (the sanitizer build checks the bounds).
  slam.get_map();
  slam.write_positions_to_map();
}

TEST_F(OneSensorAdapter, SixMetresIsNoDetectionAndJustBelowIsAnObstacle) {
  // x = 5 mm, y = -5 mm: the beam starts in the middle of cell (1000, 1000).
  const Pose pose(0.005, -0.005, 1.0, 0.0, 0.0, 0.0);
  const Measurement six = reading(6.0);
  slam.update_map(&six, 1, pose);
  const unsigned char* map = slam.get_map();
  EXPECT_EQ(count_below(map, UNKNOWN_GREY), 0);
  // Cleared out to 10005 + 6000 mm: column 1600.
  EXPECT_GT(map[cell(1000, 1600)], UNKNOWN_GREY);
  EXPECT_EQ(map[cell(1000, 1601)], UNKNOWN_GREY);

  const Measurement just_below = reading(5.999);
  slam.update_map(&just_below, 1, pose);
  map = slam.get_map();
  // 10005 + 5999 mm = 16004 mm: the obstacle is drawn around column 1600
  // (freed by the first reading, that cell is now back below unknown).
  EXPECT_LT(map[cell(1000, 1600)], UNKNOWN_GREY);
  EXPECT_LT(map[cell(1000, 1601)], UNKNOWN_GREY);
  EXPECT_EQ(map[cell(1000, 1630)], UNKNOWN_GREY);
}

TEST_F(OneSensorAdapter, TheEngineDrawsTheObstacleOverTheHoleWidth) {
  // A 1 m reading from the middle of cell (1000, 1000) ends in column 1100;
  // the engine draws the obstacle over the 600 mm hole width centred there:
  // darkest at the end, lighter towards the band's edges 30 cells away.
  const Measurement meas = reading(1.0);
  slam.update_map(&meas, 1, Pose(0.005, -0.005, 1.0, 0.0, 0.0, 0.0));
  const unsigned char* map = slam.get_map();
  EXPECT_EQ(darkest(map), cell(1000, 1100));
  EXPECT_LT(map[cell(1000, 1090)], UNKNOWN_GREY);
  EXPECT_GT(map[cell(1000, 1075)], UNKNOWN_GREY);
  EXPECT_LT(map[cell(1000, 1125)], UNKNOWN_GREY);
  EXPECT_EQ(map[cell(1000, 1130)], UNKNOWN_GREY);
}

struct FrameCase {
  Pose pose;         // the robot, world frame
  Pose mount;        // the sensor on the robot
  double range_m;
  int row;           // the map cell of the world point the beam ends on
  int column;
};

TEST(BreezySLAM, ReadingsLandWhereTheyWereMeasuredInTheWorld) {
  // The world end point is pose + mount turned by yaw + range along
  // (yaw + mount yaw); its cell is column floor((x + 10) * 100), row
  // floor((10 - y) * 100). Poses sit in the middle of cells (x.5 cm) so no
  // end point falls on a cell border.
  const double quarter = deg2rad(90.0);
  const FrameCase cases[] = {
      // Along world x: end (1.005, -0.005).
      {Pose(0.005, -0.005, 1, 0, 0, 0), Pose(), 1.0, 1000, 1100},
      // Mounted 0.1 m ahead and 0.2 m to the left, looking left: end (0.105, 1.195).
      {Pose(0.005, -0.005, 1, 0, 0, 0), Pose(0.1, 0.2, 0, quarter, 0, 0), 1.0, 880, 1010},
      // Robot facing world +y, sensor 0.1 m ahead: end (0.005, 1.095).
      {Pose(0.005, -0.005, 1, quarter, 0, 0), Pose(0.1, 0, 0, 0, 0, 0), 1.0, 890, 1000},
      // Robot facing world -x, sensor looking back: end (2.505, 3.005).
      {Pose(2.005, 3.005, 1, 2 * quarter, 0, 0), Pose(0, 0, 0, 2 * quarter, 0, 0), 0.5, 699, 1250},
  };
  for (const FrameCase& c : cases) {
    BreezySLAM slam(range_finders_at({c.mount}), MAP_PX, MAP_M);
    slam.init();
    const Measurement meas = reading(c.range_m);
    slam.update_map(&meas, 1, c.pose);
    EXPECT_EQ(darkest(slam.get_map()), cell(c.row, c.column)) << "row " << c.row << " column " << c.column;
  }
}

TEST(BreezySLAM, AnUnknownSensorIsReportedOnceAndNeverReachesTheEngine) {
  RobotConfig config = range_finders_at({Pose()});
  config.num_of_sensors = 2;  // sensor 2 is missing
  BreezySLAM slam(config, MAP_PX, MAP_M);
  testing::internal::CaptureStderr();
  slam.init();
  const Measurement meas = reading(1.0);
  for (int i = 0; i < 3; ++i) slam.update_map(&meas, 2, Pose(0.5, 0.0, 1, 0, 0, 0));
  slam.update_map(&meas, 7, Pose(0.7, 0.0, 1, 0, 0, 0));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[BREEZY_SLAM]"), std::string::npos);
  EXPECT_NE(errors.find("Sensor not found!"), std::string::npos);
  const auto count = [&errors](const std::string& what) {
    size_t n = 0;
    for (size_t at = errors.find(what); at != std::string::npos; at = errors.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("sensor 2,"), 1u);
  EXPECT_EQ(count("sensor 7,"), 1u);
  // The trail followed the robot; the map did not change.
  EXPECT_EQ(slam.get_location(), cell(1000, 1070));
  EXPECT_EQ(count_below(slam.get_map(), UNKNOWN_GREY), 0);
  EXPECT_EQ(slam.get_map()[cell(1000, 1060)], UNKNOWN_GREY);
}

TEST(BreezySLAM, StreamThreadsAndTheMainThreadShareTheAdapter) {
  BreezySLAM slam(range_finders_at({Pose(), Pose(0, 0, 0, deg2rad(180.0), 0, 0)}), MAP_PX, MAP_M);
  slam.init();
  constexpr int READINGS = 500;
  const auto stream = [&slam](int id) {
    const Measurement meas = reading(2.5);
    for (int i = 0; i < READINGS; ++i) {
      slam.update_map(&meas, id, Pose(0.004 * i, 0.0, 1.0, 0.0, 0.0, 0.0));
    }
  };
  std::thread first(stream, 1);
  std::thread second(stream, 2);
  for (int i = 0; i < 5; ++i) {
    slam.get_map();
    slam.write_positions_to_map();
    slam.get_location();
  }
  first.join();
  second.join();
  // Both threads ended at x = 1.996 m: column 1200.
  EXPECT_EQ(slam.get_location(), cell(1000, 1200));
}

}  // namespace

}  // namespace velta

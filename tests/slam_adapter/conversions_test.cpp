#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BreezySLAM.hpp"
#include "BreezySLAM/cpp/Laser.hpp"

namespace velta {

namespace {

constexpr double NO_DETECTION_MM = 6000.0;
constexpr uint32_t DEFAULT_PX = 2000;
constexpr double DEFAULT_PX_PER_M = 100.0;  // 2000 px / 20 m
constexpr uint32_t DEFAULT_HALF_M = 10;

struct RangeCase {
  double range_m;
  std::optional<int> sent_mm;
};

TEST(SlamConversions, RangesAreTruncatedMillimetresAndSixMetresIsNoDetection) {
  const RangeCase cases[] = {
      {0.0, 0},
      {1.0, 1000},
      {0.0019, 1},        // truncated, not rounded
      {5.999, 5999},      // just below the no-detection distance
      {6.0, SCAN_NO_DETECTION_MM},
      {6.0009, SCAN_NO_DETECTION_MM},  // still truncates to 6000
      {6.001, 6001},
      {-0.5, -500},
      {std::nan(""), std::nullopt},
      {1e12, std::nullopt},            // beyond an int
      {-INFINITY, std::nullopt},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(scan_range_mm(c.range_m, NO_DETECTION_MM), c.sent_mm) << c.range_m;
  }
}

TEST(SlamConversions, SeedPoseGivesTheMapPositionAndOdometryOfTheExample) {
  // The robot's initial pose (0, -1, 1, 0, 0, 0): y is mirrored into the
  // map and shifted by half its 20 m.
  const Pose start(0.0, -1.0, 1.0, 0.0, 0.0, 0.0);
  const Position position = map_position(start, DEFAULT_HALF_M);
  EXPECT_DOUBLE_EQ(position.x_mm, 10000.0);
  EXPECT_DOUBLE_EQ(position.y_mm, 11000.0);
  EXPECT_DOUBLE_EQ(position.theta_degrees, 0.0);

  // The location (x, mirrored y) against the zero previous pose: 1000 mm
  // at 90 degrees.
  const Pose location(0.0, 1.0, 0.0, 0.0, 0.0, 0.0);
  const Velocities seed = odometry(location, Pose());
  EXPECT_DOUBLE_EQ(seed.dxy_mm, 1000.0);
  EXPECT_DOUBLE_EQ(seed.dtheta_degrees, 90.0);
  EXPECT_DOUBLE_EQ(seed.dt_seconds, 1.0);
}

TEST(SlamConversions, HeadingIsMirroredIntoTheMap) {
  const Position turned = map_position(Pose(1.5, 2.0, 0.0, deg2rad(30.0), 0.0, 0.0), DEFAULT_HALF_M);
  EXPECT_DOUBLE_EQ(turned.x_mm, 11500.0);
  EXPECT_DOUBLE_EQ(turned.y_mm, 8000.0);
  EXPECT_NEAR(turned.theta_degrees, -30.0, 1e-12);
  EXPECT_NEAR(rad2deg(deg2rad(123.0)), 123.0, 1e-12);
  EXPECT_DOUBLE_EQ(deg2rad(180.0), 3.141592653589793);
}

struct TrailCase {
  double x;
  double y;
  std::optional<int32_t> cell;  // row * 2000 + column
};

TEST(SlamConversions, TrailCellUsesTheSignedPosition) {
  const TrailCase cases[] = {
      {0.0, -1.0, 1100 * 2000 + 1000},  // the seed pose: row 1100, column 1000
      {3.0, 0.0, 1000 * 2000 + 1300},
      {-3.0, 0.0, 1000 * 2000 + 700},   // mirrored x: another column
      {0.0, 3.0, 700 * 2000 + 1000},
      {0.0, -3.0, 1300 * 2000 + 1000},
      {0.004, 0.006, 999 * 2000 + 1000},  // 0.4 px rounds down, 0.6 px up
      {0.005, 0.0, 1000 * 2000 + 1001},   // a half rounds away from zero
      {-10.0, 10.0, 0},                   // the map's corner cell
      {9.994, -9.994, 1999 * 2000 + 1999},
      {10.0, 0.0, std::nullopt},          // column 2000: outside
      {-10.006, 0.0, std::nullopt},       // column -1
      {0.0, 10.0, 0 * 2000 + 1000},       // row 0
      {0.0, -10.0, std::nullopt},         // row 2000
      {std::nan(""), 0.0, std::nullopt},
  };
  for (const TrailCase& c : cases) {
    EXPECT_EQ(trail_cell(c.x, c.y, DEFAULT_PX, DEFAULT_PX_PER_M), c.cell) << c.x << ", " << c.y;
  }
}

}  // namespace

}  // namespace velta

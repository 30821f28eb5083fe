#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "BreezySLAM/cpp/Laser.hpp"
#include "BreezySLAM/cpp/Position.hpp"
#include "BreezySLAM/cpp/Velocities.hpp"
#include "BreezySLAM/cpp/algorithms.hpp"

namespace {

// The engine as velta builds it: 2000 cells over 20 m (1 cm cells), a 600 mm
// hole width.
constexpr int MAP_SIZE_PX = 2000;
constexpr double MAP_SIZE_M = 20.0;
constexpr unsigned HOLE_WIDTH_MM = 600;
constexpr double SEED = 999.0;
constexpr float NO_DETECTION_MM = 6000.0f;
constexpr unsigned char UNKNOWN_GREY = 128;

lRFinder range_finder(float offset_mm, float offset_y_mm, float offset_angle_deg) {
  return lRFinder(1, 10.0f, 30.0f, NO_DETECTION_MM, 0, offset_mm, offset_y_mm, offset_angle_deg, 30);
}

struct Map {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(MAP_SIZE_PX * MAP_SIZE_PX);
  unsigned char at(int column, int row) const { return bytes[row * MAP_SIZE_PX + column]; }
  long count_below(unsigned char grey) const {
    return std::count_if(bytes.begin(), bytes.end(), [grey](unsigned char b) { return b < grey; });
  }
};

Map map_of(const CoreSLAM& slam) {
  Map map;
  slam.getmap(map.bytes.data());
  return map;
}

struct EndCellCase {
  Position position;
  float offset_mm;
  float offset_y_mm;
  float offset_angle_deg;
  int range_mm;
  int column;  // expected end cell, worked out from the beam's geometry
  int row;
};

TEST(CoreSLAM, ABeamEndsInTheCellItsGeometryGives) {
  // A 4 m map of 1 cm cells keeps the table quick. Positions lie in the
  // middle of a cell (x.5 cm) so that no end point falls on a cell border.
  // The beam starts at the position plus the offsets turned by theta and
  // points along theta + offset_angle.
  constexpr int SMALL_PX = 400;
  constexpr double SMALL_M = 4.0;
  const EndCellCase cases[] = {
      {{2005, 2005, 0}, 0, 0, 0, 1000, 300, 200},
      {{2005, 2005, 90}, 0, 0, 0, 1000, 200, 300},
      {{2005, 2005, 180}, 0, 0, 0, 1000, 100, 200},
      {{2005, 2005, -90}, 0, 0, 0, 1000, 200, 100},
      {{2005, 2005, 0}, 0, 0, 90, 1000, 200, 300},
      {{2005, 2005, 30}, 0, 0, 15, 1000, 271, 271},  // 2005 + 1000 cos 45 = 2712.1
      // Offset 200 mm along x turned by 90 degrees: the start is 200 mm up y.
      {{2005, 2005, 90}, 200, 0, 0, 1000, 200, 320},
      // Offset 300 mm along y: start (2005, 2305), end x 2505.
      {{2005, 2005, 0}, 0, 300, 0, 500, 250, 230},
      // Both offsets turned by 180 degrees: start (1905, 1805), end x 1405.
      {{2005, 2005, 180}, 100, 200, 0, 500, 140, 180},
      {{405, 3405, 0}, 0, 0, 0, 250, 65, 340},
  };
  for (const EndCellCase& c : cases) {
    RMHC_SLAM slam(SMALL_PX, SMALL_M, HOLE_WIDTH_MM, SEED);
    const lRFinder laser = range_finder(c.offset_mm, c.offset_y_mm, c.offset_angle_deg);
    int scan[] = {c.range_mm};
    slam.update(scan, &laser, Velocities(), c.position);
    std::vector<unsigned char> map(SMALL_PX * SMALL_PX);
    slam.getmap(map.data());
    const size_t darkest = std::min_element(map.begin(), map.end()) - map.begin();
    EXPECT_EQ(darkest % SMALL_PX, static_cast<size_t>(c.column))
        << "theta " << c.position.theta_degrees << " offset angle " << c.offset_angle_deg;
    EXPECT_EQ(darkest / SMALL_PX, static_cast<size_t>(c.row))
        << "theta " << c.position.theta_degrees << " offset angle " << c.offset_angle_deg;
    EXPECT_LT(map[darkest], UNKNOWN_GREY);
  }
}

TEST(CoreSLAM, NoDetectionClearsUpToTheLasersDistanceAndMarksNothing) {
  RMHC_SLAM slam(MAP_SIZE_PX, MAP_SIZE_M, HOLE_WIDTH_MM, SEED);
  const lRFinder laser = range_finder(0, 0, 0);
  int scan[] = {SCAN_NO_DETECTION_MM};
  slam.update(scan, &laser, Velocities(), Position(10005, 10005, 0));
  const Map map = map_of(slam);
  EXPECT_EQ(map.count_below(UNKNOWN_GREY), 0);
  // 10005 + 6000 mm: the last cleared column is 1600.
  EXPECT_GT(map.at(1600, 1000), UNKNOWN_GREY);
  EXPECT_EQ(map.at(1601, 1000), UNKNOWN_GREY);
}

TEST(CoreSLAM, ARangeOfZeroOrLessChangesNothing) {
  RMHC_SLAM slam(MAP_SIZE_PX, MAP_SIZE_M, HOLE_WIDTH_MM, SEED);
  const lRFinder laser = range_finder(0, 0, 0);
  for (int range_mm : {0, -1, -6000}) {
    int scan[] = {range_mm};
    slam.update(scan, &laser, Velocities(), Position(10005, 10005, 0));
  }
  const Map map = map_of(slam);
  EXPECT_EQ(std::count(map.bytes.begin(), map.bytes.end(), UNKNOWN_GREY),
            static_cast<long>(map.bytes.size()));
}

TEST(CoreSLAM, TheBeamsOfAScanSplitTheDetectionAngle) {
  // Four beams over 360 degrees point along the middles of four quarters:
  // -135, -45, 45 and 135 degrees. 707 mm at 45 degrees is 500 mm along
  // each axis: end cells 50 cells away diagonally.
  RMHC_SLAM slam(MAP_SIZE_PX, MAP_SIZE_M, HOLE_WIDTH_MM, SEED);
  const Laser laser(4, 10.0f, 360.0f, NO_DETECTION_MM, 0, 0, 0, 0, 0);
  int scan[] = {707, 707, 707, 707};
  slam.update(scan, &laser, Velocities(), Position(10005, 10005, 0));
  const Map map = map_of(slam);
  for (const auto& end : {std::make_pair(950, 950), std::make_pair(1050, 950),
                          std::make_pair(1050, 1050), std::make_pair(950, 1050)}) {
    EXPECT_LT(map.at(end.first, end.second), UNKNOWN_GREY) << end.first << "," << end.second;
  }
  EXPECT_GT(map.at(1025, 1025), UNKNOWN_GREY);
}

TEST(CoreSLAM, TheEstimateIsTheLastPositionGiven) {
  RMHC_SLAM slam(MAP_SIZE_PX, MAP_SIZE_M, HOLE_WIDTH_MM, SEED);
  const lRFinder laser = range_finder(0, 0, 0);
  int scan[] = {1000};
  slam.update(scan, &laser, Velocities(), Position(1234, 5678, 42));
  const Position estimate = slam.getpos();
  EXPECT_DOUBLE_EQ(estimate.x_mm, 1234);
  EXPECT_DOUBLE_EQ(estimate.y_mm, 5678);
  EXPECT_DOUBLE_EQ(estimate.theta_degrees, 42);
}

TEST(CoreSLAM, AConeLaserIsIntegratedAsACone) {
  // The same reading as a pencil beam and as a 30 degree cone: the cone
  // clears cells off the beam's axis too.
  RMHC_SLAM pencil(MAP_SIZE_PX, MAP_SIZE_M, HOLE_WIDTH_MM, SEED);
  RMHC_SLAM cone(MAP_SIZE_PX, MAP_SIZE_M, HOLE_WIDTH_MM, SEED);
  const lRFinder beam = range_finder(0, 0, 0);
  lRFinder sonar = range_finder(0, 0, 0);
  sonar.beam_width_deg = 30.0;
  int scan[] = {2000};
  pencil.update(scan, &beam, Velocities(), Position(10005, 10005, 0));
  cone.update(scan, &sonar, Velocities(), Position(10005, 10005, 0));
  // 1.5 m out, 0.3 m off the axis (11 degrees): inside the cone only.
  EXPECT_EQ(map_of(pencil).at(1150, 1030), UNKNOWN_GREY);
  EXPECT_GT(map_of(cone).at(1150, 1030), UNKNOWN_GREY);
  EXPECT_EQ(map_of(cone).at(1150, 1060), UNKNOWN_GREY) << "22 degrees off the axis: outside";
}

TEST(CoreSLAM, AHoveringConeCountsItsEchoOnce) {
  // A sonar that sees a wall from one place reads the same range again and
  // again; without more views its arc stays as ambiguous as after the
  // first echo, however long it hovers. A view from elsewhere counts anew.
  // A narrow cone has a short arc, on which one echo weighs much.
  lRFinder sonar = range_finder(0, 0, 0);
  sonar.beam_width_deg = 1.0;
  RMHC_SLAM once(MAP_SIZE_PX, MAP_SIZE_M, HOLE_WIDTH_MM, SEED);
  RMHC_SLAM hovering(MAP_SIZE_PX, MAP_SIZE_M, HOLE_WIDTH_MM, SEED);
  int scan[] = {1100};
  once.update(scan, &sonar, Velocities(), Position(10005, 10005, 0));
  for (int i = 0; i < 500; ++i) {
    // Jitter of a hovering vehicle, well within the arc's thickness.
    const double wobble_mm = (i % 3) * 2.0;
    int jittered[] = {1100 + i % 5};
    hovering.update(jittered, &sonar, Velocities(), Position(10005 + wobble_mm, 10005 - wobble_mm, 0.5 * (i % 2)));
  }
  const Map first = map_of(once);
  EXPECT_GT(first.count_below(UNKNOWN_GREY - 8), 0) << "one echo on a short arc weighs";
  EXPECT_EQ(first.count_below(64), 0);
  const Map hovered = map_of(hovering);
  EXPECT_EQ(hovered.count_below(64), 0) << "500 repeats of one view are still one view";
  EXPECT_GE(*std::min_element(hovered.bytes.begin(), hovered.bytes.end()),
            *std::min_element(first.bytes.begin(), first.bytes.end()));

  // A reading from 10 cm nearer is a new view.
  int nearer[] = {1000};
  hovering.update(nearer, &sonar, Velocities(), Position(10105, 10005, 0));
  int far_scan[] = {1100};
  hovering.update(far_scan, &sonar, Velocities(), Position(10005, 10005, 0));
  EXPECT_LT(map_of(hovering).at(1110, 1000), map_of(once).at(1110, 1000));
}

// The range a cone sensor reads off the wall x = wall_x: the distance to
// the wall's nearest point within the cone, none when the cone faces away.
std::optional<double> cone_range_to_wall(double x, double axis_deg, double width_deg, double wall_x) {
  const double gap = wall_x - x;
  const double low = axis_deg - width_deg / 2;
  const double high = axis_deg + width_deg / 2;
  if (low <= 0.0 && high >= 0.0) return gap;
  const double nearest_deg = low > 0.0 ? low : high;
  if (std::fabs(nearest_deg) >= 90.0) return std::nullopt;
  return gap / std::cos(beam_math::deg_to_rad(nearest_deg));
}

TEST(OccupancyGrid, SeveralConeViewsSharpenASurface) {
  // Twelve 30 degree cones around a vehicle that approaches the face x =
  // 3500 mm of a solid block head on, then moves along it, as a flight
  // would, reading the nearest point of the face within each cone. The grid
  // holds every arc whole.
  constexpr int SIZE_PX = 800;
  constexpr double SIZE_M = 8.0;
  constexpr double WALL_MM = 3500.0;
  constexpr double WIDTH_DEG = 30.0;
  constexpr double TOLERANCE_MM = 50.0;
  constexpr float REACH_MM = 2500.0f;
  RMHC_SLAM slam(SIZE_PX, SIZE_M, HOLE_WIDTH_MM, SEED);
  std::vector<lRFinder> sonars;
  for (int k = 0; k < 12; ++k) {
    sonars.emplace_back(1, 10.0f, 30.0f, REACH_MM, 0, 0.0f, 0.0f, static_cast<float>(k * 30), 30);
    sonars.back().beam_width_deg = WIDTH_DEG;
  }
  const auto view = [&](double x, double y) {
    for (int k = 0; k < 12; ++k) {
      const std::optional<double> range = cone_range_to_wall(x, std::remainder(k * 30.0, 360.0), WIDTH_DEG, WALL_MM);
      int scan[] = {range && *range < REACH_MM ? static_cast<int>(*range) : SCAN_NO_DETECTION_MM};
      slam.update(scan, &sonars[static_cast<size_t>(k)], Velocities(), Position(x, y, 0));
    }
  };
  for (double x = 1005.0; x <= 2400.0; x += 10.0) view(x, 3005.0);
  for (double y = 3005.0; y <= 4000.0; y += 10.0) view(2400.0, y);

  // As the map is scored: occupied cells (grey below 64) within 5 cm of the
  // block, of all occupied cells. Far off to the side, where the cones only
  // ever saw the face at a slant, a few arcs stay dark before it.
  std::vector<unsigned char> map(static_cast<size_t>(SIZE_PX) * SIZE_PX);
  slam.getmap(map.data());
  size_t occupied = 0;
  size_t on_the_block = 0;
  size_t surface_rows_seen = 0;
  for (int row = 0; row < SIZE_PX; ++row) {
    bool row_has_surface = false;
    for (int column = 0; column < SIZE_PX; ++column) {
      if (map[static_cast<size_t>(row) * SIZE_PX + static_cast<size_t>(column)] >= 64) continue;
      ++occupied;
      const double x_mm = (column + 0.5) * 10.0;
      if (x_mm > WALL_MM - TOLERANCE_MM) {
        ++on_the_block;
        row_has_surface = true;
      }
    }
    surface_rows_seen += row_has_surface;
  }
  ASSERT_GT(occupied, 0u);
  EXPECT_GT(static_cast<double>(on_the_block) / static_cast<double>(occupied), 0.9);
  // The wall between the rows the vehicle passed, give or take the cones.
  EXPECT_GT(surface_rows_seen, 80u);
}

TEST(Laser, StoresItsDescriptionWidenedToDouble) {
  const lRFinder laser(1, 10.0f, 30.0f, 6000.0f, 0, 100.0f, -200.0f, -90.0f, 30);
  EXPECT_EQ(laser.scan_size, 1);
  EXPECT_DOUBLE_EQ(laser.scan_rate_hz, 10.0);
  EXPECT_DOUBLE_EQ(laser.detection_angle_degrees, 30.0);
  EXPECT_DOUBLE_EQ(laser.get_distance_no_detection_mm(), 6000.0);
  EXPECT_DOUBLE_EQ(laser.offset_mm, 100.0);
  EXPECT_DOUBLE_EQ(laser.offset_y_mm, -200.0);
  EXPECT_DOUBLE_EQ(laser.offset_angle_deg, -90.0);
  EXPECT_EQ(laser.span, 30);
}

}  // namespace

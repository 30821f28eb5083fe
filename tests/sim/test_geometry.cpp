// Ray casts, closest points, the range finders' reading rules and the
// number format of the streams.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Geometry.hpp"
#include "PythonJson.hpp"
#include "RangeFinderArray.hpp"
#include "TestName.hpp"
#include "World.hpp"

namespace quadsim {

namespace {
constexpr double EXACT_M = 1e-9;

struct RayCase {
  const char* what;
  Obstacle obstacle;
  Vec2 origin;
  double heading_rad;
  std::optional<double> expected_m;  // none: a miss
};

void PrintTo(const RayCase& c, std::ostream* os) { *os << c.what; }

class RayCastTable : public ::testing::TestWithParam<RayCase> {};

TEST_P(RayCastTable, MatchesTheAnalyticDistance) {
  const RayCase& c = GetParam();
  const World world({}, {c.obstacle});
  const std::optional<double> hit = world.ray_cast(c.origin, c.heading_rad, 100.0);
  ASSERT_EQ(hit.has_value(), c.expected_m.has_value()) << c.what;
  if (hit) {
    EXPECT_NEAR(*hit, *c.expected_m, EXACT_M) << c.what;
  }
}

const Obstacle WALL_X4{"wall", box_from_wall({4, -2}, {4, 2}, 0.2)};
const Obstacle BOX{"box", box_from_corners({2, -1}, {3, 1})};

INSTANTIATE_TEST_SUITE_P(
    Shapes, RayCastTable,
    ::testing::Values(
        // Circle of radius 1 at (5, 0): the near side is at x = 4.
        RayCase{"circle ahead", {"c", Circle{{5, 0}, 1}}, {0, 0}, 0.0, 4.0},
        RayCase{"circle beside the ray", {"c", Circle{{5, 0}, 1}}, {0, 0}, M_PI / 2, std::nullopt},
        RayCase{"circle behind the ray", {"c", Circle{{-5, 0}, 1}}, {0, 0}, 0.0, std::nullopt},
        RayCase{"origin inside the circle", {"c", Circle{{0.2, 0}, 1}}, {0, 0}, 1.0, 0.0},
        // Tangent: the ray y = 0 touches the circle at (5, 0).
        RayCase{"ray grazing the circle", {"c", Circle{{5, 1}, 1}}, {0, 0}, 0.0, 5.0},
        // Centre at distance sqrt(18) along 45 degrees, less the radius.
        RayCase{"circle along the diagonal", {"c", Circle{{3, 3}, 1}}, {0, 0}, M_PI / 4, std::sqrt(18.0) - 1.0},
        // Wall face at x = 4 - 0.1.
        RayCase{"wall ahead", WALL_X4, {0, 0}, 0.0, 3.9},
        // Face x = 3.9 reached at 20 degrees: 3.9 / cos 20, at y = 1.42 < 2.
        RayCase{"wall at a slant", WALL_X4, {0, 0}, 20.0 * M_PI / 180.0, 3.9 / std::cos(20.0 * M_PI / 180.0)},
        // At 30 degrees the ray passes the wall's end (y = 2.25 > 2).
        RayCase{"past the wall's end", WALL_X4, {0, 0}, 30.0 * M_PI / 180.0, std::nullopt},
        RayCase{"wall behind", WALL_X4, {0, 0}, M_PI, std::nullopt},
        // The line x + y = 4 lies 4 / sqrt 2 from the origin; its face 0.1 nearer.
        RayCase{"diagonal wall", {"d", box_from_wall({4, 0}, {0, 4}, 0.2)}, {0, 0}, M_PI / 4,
                4.0 / std::sqrt(2.0) - 0.1},
        RayCase{"box ahead", BOX, {0, 0}, 0.0, 2.0},
        RayCase{"box behind", BOX, {0, 0}, M_PI, std::nullopt},
        RayCase{"origin inside the box", BOX, {2.5, 0}, 0.3, 0.0},
        // The corner (2, 2) lies 2 sqrt 2 along 45 degrees.
        RayCase{"box corner", {"b", box_from_corners({2, 2}, {3, 3})}, {0, 0}, M_PI / 4, 2.0 * std::sqrt(2.0)},
        // A ray along the box's edge y = 1 touches it: the boundary counts.
        RayCase{"along the box's edge", BOX, {0, 1}, 0.0, 2.0}),
    [](const ::testing::TestParamInfo<RayCase>& case_info) { return test_name(case_info.param.what); });

constexpr double DEG = M_PI / 180.0;
// The SRF08's cone: 30 degrees full width.
constexpr double HALF_WIDTH_RAD = 15.0 * DEG;
// A 1 cm pole.
constexpr double POLE_RADIUS_M = 0.005;

Vec2 polar(double distance_m, double angle_rad) { return distance_m * heading_vector(angle_rad); }

// Distance along the ray from the origin at angle_rad to a circle of radius r
// whose centre lies at distance d along the ray turned by off_rad.
double chord_entry(double d, double off_rad, double r) {
  return d * std::cos(off_rad) - std::sqrt(r * r - d * d * std::sin(off_rad) * std::sin(off_rad));
}

struct ConeCase {
  const char* what;
  std::vector<Obstacle> obstacles;
  std::optional<double> expected_m;  // none: nothing in the cone within 6 m
};

void PrintTo(const ConeCase& c, std::ostream* os) { *os << c.what; }

class ConeCastTable : public ::testing::TestWithParam<ConeCase> {};

// The cone from the origin along +x, 15 degrees either side, out to 6 m.
TEST_P(ConeCastTable, FindsTheNearestSurfaceInTheCone) {
  const ConeCase& c = GetParam();
  const World world({}, c.obstacles);
  const std::optional<double> hit = world.cone_cast(make_cone({0, 0}, 0.0, HALF_WIDTH_RAD), 6.0);
  ASSERT_EQ(hit.has_value(), c.expected_m.has_value()) << c.what << (hit ? *hit : -1.0);
  if (hit) {
    EXPECT_NEAR(*hit, *c.expected_m, EXACT_M) << c.what;
  }
}

Obstacle pole(double distance_m, double angle_rad, double radius_m = POLE_RADIUS_M) {
  return {"pole", Circle{polar(distance_m, angle_rad), radius_m}};
}

// The face of a thin wall along the line x - y = 3, 1 cm towards the origin:
// its perpendicular foot (-45 degrees) lies outside the cone, so the nearest
// point seen is where the right edge (-15 degrees) meets the face.
const double SLANTED_FACE_M = 3.0 - 0.01 * std::sqrt(2.0);

INSTANTIATE_TEST_SUITE_P(
    Shapes, ConeCastTable,
    ::testing::Values(
        ConeCase{"pole on the axis", {pole(3, 0)}, 3 - POLE_RADIUS_M},
        // Its centre's direction is inside: the nearest point is straight at it.
        ConeCase{"pole just inside the edge", {pole(3, 14.9 * DEG)}, 3 - POLE_RADIUS_M},
        ConeCase{"pole just inside the other edge", {pole(3, -14.9 * DEG)}, 3 - POLE_RADIUS_M},
        // The pole subtends asin(0.005 / 3) = 0.095 degrees: at 15.2 it lies
        // wholly outside.
        ConeCase{"pole just outside the edge", {pole(3, 15.2 * DEG)}, std::nullopt},
        ConeCase{"pole just outside the other edge", {pole(3, -15.2 * DEG)}, std::nullopt},
        // Centre outside by 0.05 degrees, rim inside: seen where the edge enters it.
        ConeCase{"pole straddling the edge", {pole(3, 15.05 * DEG)}, chord_entry(3, 0.05 * DEG, POLE_RADIUS_M)},
        // Beams 30 degrees apart pass at 0 and -30; a 1 cm pole between them.
        ConeCase{"1 cm pole between two beams", {pole(2, -10 * DEG)}, 2 - POLE_RADIUS_M},
        ConeCase{"pole behind", {pole(3, M_PI)}, std::nullopt},
        ConeCase{"pole beyond the range", {pole(6.5, 0)}, std::nullopt},
        ConeCase{"apex inside a pillar", {{"c", Circle{{0.1, 0}, 0.5}}}, 0.0},
        ConeCase{"wall face-on", {{"w", box_from_wall({4, -3}, {4, 3}, 0.2)}}, 3.9},
        // The face x = 3.9 with its near end at y = 2: the end's corner at
        // 27 degrees lies outside, so the left edge is where it is seen.
        ConeCase{"wall face-on, its end beside the cone", {{"w", box_from_wall({4, 2}, {4, 6}, 0.2)}},
                 std::nullopt},
        ConeCase{"wall end reaching into the cone", {{"w", box_from_wall({4, 0.5}, {4, 6}, 0.2)}},
                 std::hypot(3.9, 0.5)},
        ConeCase{"wall at an angle", {{"w", box_from_wall({1, -2}, {6, 3}, 0.02)}},
                 SLANTED_FACE_M / (std::cos(15 * DEG) + std::sin(15 * DEG))},
        // A box turned 45 degrees, its corner pointing back at the sensor at 2 m.
        ConeCase{"box corner pointing at the sensor",
                 {{"b", OrientedBox{{2 + 0.5 * std::sqrt(2.0), 0}, 0.5, 0.5, M_PI / 4}}}, 2.0},
        ConeCase{"nearest of several",
                 {pole(5, 0), pole(1, 40 * DEG, 0.2), pole(2.5, -12 * DEG, 0.05),
                  {"w", box_from_wall({4, -3}, {4, 3}, 0.2)}},
                 2.5 - 0.05},
        ConeCase{"nothing", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<ConeCase>& case_info) { return test_name(case_info.param.what); });

// Against a fine fan of rays over the cone: the exact cast is never farther
// than any ray of the fan and never much nearer than the nearest of them.
TEST(ConeCast, AgreesWithAFineFanOfRays) {
  std::mt19937_64 random(2024);
  std::uniform_real_distribution<double> coordinate(-5.0, 5.0);
  std::uniform_real_distribution<double> size(0.005, 1.0);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  constexpr int WORLDS = 300;
  constexpr int RAYS = 4001;
  // The fan's rays lie 0.0075 degrees apart: at 6 m the gap is below 1 mm.
  constexpr double FAN_TOLERANCE_M = 2e-3;
  int seen = 0;
  for (int w = 0; w < WORLDS; ++w) {
    std::vector<Obstacle> obstacles;
    if (w % 2 == 0) {
      obstacles.push_back({"c", Circle{{coordinate(random), coordinate(random)}, size(random)}});
    } else {
      obstacles.push_back({"b", OrientedBox{{coordinate(random), coordinate(random)}, size(random), size(random),
                                            angle(random)}});
    }
    const World world({}, obstacles);
    const Vec2 apex{0.3 * coordinate(random), 0.3 * coordinate(random)};
    if (world.occupied(apex)) continue;
    // Aimed near the obstacle, so most casts see some of it, many only at an edge.
    const Vec2 to_centre = std::visit([](const auto& shape) { return shape.centre; }, obstacles[0].shape) - apex;
    const double heading = std::atan2(to_centre.y, to_centre.x) + 0.3 * angle(random);
    const std::optional<double> exact = world.cone_cast(make_cone(apex, heading, HALF_WIDTH_RAD), 6.0);
    std::optional<double> fan;
    for (int i = 0; i < RAYS; ++i) {
      const double off = -HALF_WIDTH_RAD + 2.0 * HALF_WIDTH_RAD * i / (RAYS - 1);
      const std::optional<double> hit = world.ray_cast(apex, heading + off, 6.0);
      if (hit && (!fan || *hit < *fan)) fan = hit;
    }
    if (fan) {
      ASSERT_TRUE(exact) << "world " << w << ": the fan sees " << *fan;
      EXPECT_LE(*exact, *fan + EXACT_M) << "world " << w;
      EXPECT_GE(*exact, *fan - FAN_TOLERANCE_M) << "world " << w;
      ++seen;
    } else if (exact) {
      // Only a sliver the fan slips past: within the fan's angular gap.
      EXPECT_GT(*exact, 5.9) << "world " << w;
    }
  }
  EXPECT_GT(seen, WORLDS / 3);
}

TEST(World, RayCastTakesTheNearestObstacleWithinRange) {
  const World world({}, {Obstacle{"far", Circle{{8, 0}, 1}}, Obstacle{"near", Circle{{4, 0}, 1}}});
  EXPECT_NEAR(*world.ray_cast({0, 0}, 0.0, 6.0), 3.0, EXACT_M);
  // Nothing within 2.5 m: the near circle's surface is at 3 m.
  EXPECT_FALSE(world.ray_cast({0, 0}, 0.0, 2.5));
}

TEST(World, DistanceAndNormalPointAwayFromTheNearestSurface) {
  const World world({}, {WALL_X4, Obstacle{"c", Circle{{-5, 0}, 1}}});
  EXPECT_NEAR(world.distance({0, 0}), 3.9, EXACT_M);  // the wall's face, not the circle at 4
  const Vec2 away = *world.away_normal({0, 0});
  EXPECT_NEAR(away.x, -1.0, EXACT_M);
  EXPECT_NEAR(away.y, 0.0, EXACT_M);
  EXPECT_EQ(world.distance({4, 0}), 0.0);  // inside the wall
  EXPECT_FALSE(world.away_normal({4, 0}));
  EXPECT_EQ(World().distance({0, 0}), std::numeric_limits<double>::infinity());
}

// A vehicle at the origin, 1 m up, heading +x.
VehicleState at_origin() {
  VehicleState state;
  state.position = {0, 0, 1};
  return state;
}

TEST(RangeFinder, NothingWithinRangeReadsExactlyTheMaximumWithoutNoise) {
  // Wall faces at 5.9 m (inside) and 7.9 m (outside the 6 m range).
  const World world({}, {Obstacle{"near", box_from_wall({6, -1}, {6, 1}, 0.2)},
                         Obstacle{"far", box_from_wall({-8, -1}, {-8, 1}, 0.2)}});
  // Ahead the near wall, behind the far one, to the left nothing at all.
  RangeFinderArray finders({{1, 0, 0, 0.0, 0.5}, {2, 0, 0, M_PI, 0.5}, {3, 0, 0, M_PI / 2, 0.5}}, 7, SensorModel{RangeModel::ray});
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(finders.measure(1, world, at_origin()), RANGE_MAX_M);
    EXPECT_EQ(finders.measure(2, world, at_origin()), RANGE_MAX_M);
    // With noise of 0.5 m the near wall sometimes reads beyond 6 m: clamped below it.
    const double near = finders.measure(0, world, at_origin());
    EXPECT_LT(near, RANGE_MAX_M);
    EXPECT_GE(near, RANGE_MIN_M);
  }
}

TEST(RangeFinder, ReadingsAreClampedAndSinglePrecision) {
  EXPECT_EQ(noisy_range(0.01, 0.0), static_cast<double>(static_cast<float>(RANGE_MIN_M)));
  EXPECT_EQ(noisy_range(5.99, 0.5), static_cast<double>(std::nextafter(6.0f, 0.0f)));
  EXPECT_EQ(noisy_range(2.0, 0.2), static_cast<double>(2.2f));
}

TEST(RangeFinder, MountOffsetAndYawAreApplied) {
  // Beam from the mount 0.1 m ahead and 0.2 m left, looking left, with the
  // vehicle turned to heading pi/2: in the world it starts at (-0.2, 0.1)
  // and looks along -x towards the wall face at x = -3.9.
  const World world({}, {Obstacle{"w", box_from_wall({-4, -2}, {-4, 2}, 0.2)}});
  RangeFinderArray finders({{1, 0.1, 0.2, M_PI / 2, 0.0}}, 1, SensorModel{RangeModel::ray});
  VehicleState state = at_origin();
  state.yaw = M_PI / 2;
  EXPECT_NEAR(finders.measure(0, world, state), 3.7, 1e-6);  // single precision
}

TEST(RangeFinder, NoiseHasTheConfiguredSpreadAndFollowsTheSeed) {
  const World world({}, {Obstacle{"w", box_from_wall({3.1, -1}, {3.1, 1}, 0.2)}});  // face at 3 m
  constexpr double STD_DEV_M = 0.05;
  constexpr int SAMPLES = 20000;
  RangeFinderArray finders({{1, 0, 0, 0, STD_DEV_M}}, 42, SensorModel{});
  RangeFinderArray same_seed({{1, 0, 0, 0, STD_DEV_M}}, 42, SensorModel{});
  RangeFinderArray other_seed({{1, 0, 0, 0, STD_DEV_M}}, 43, SensorModel{});
  double sum = 0.0, sum_sq = 0.0;
  int differing = 0;
  for (int i = 0; i < SAMPLES; ++i) {
    const double r = finders.measure(0, world, at_origin());
    EXPECT_EQ(r, same_seed.measure(0, world, at_origin()));
    if (r != other_seed.measure(0, world, at_origin())) ++differing;
    sum += r;
    sum_sq += r * r;
  }
  const double mean = sum / SAMPLES;
  const double spread = std::sqrt(sum_sq / SAMPLES - mean * mean);
  // Standard error of the mean: 0.05 / sqrt(20000) = 0.00035 m; of the
  // spread: 0.05 / sqrt(40000) = 0.00025 m. Tolerances about 5 of them.
  EXPECT_NEAR(mean, 3.0, 0.002);
  EXPECT_NEAR(spread, STD_DEV_M, 0.0015);
  EXPECT_GT(differing, SAMPLES * 9 / 10);
}

struct FloatCase {
  double value;
  const char* python;  // Python 3's repr of the value
};

TEST(PythonFloat, WritesWhatPythonsReprWrites) {
  const FloatCase cases[] = {
      {static_cast<double>(0.2f), "0.20000000298023224"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.5, "12.5"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {123456789.0, "123456789.0"},
      {1.5e-7, "1.5e-07"},
      {9999999999999998.0, "9999999999999998.0"},
      {static_cast<double>(std::nextafter(6.0f, 0.0f)), "5.999999523162842"},
      {1797904486.2372718, "1797904486.2372718"},
      {1e22, "1e+22"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.5e-300, "2.5e-300"},
      {-123.456, "-123.456"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const FloatCase& c : cases) EXPECT_EQ(python_float(c.value), c.python);
}

TEST(PythonJson, UsesPythonsSeparatorsAndKeepsKeyOrder) {
  const nlohmann::ordered_json value = {{"b", {1, 2.5, "x"}}, {"a", {{"k", nullptr}, {"t", true}}}};
  EXPECT_EQ(python_json(value), R"({"b": [1, 2.5, "x"], "a": {"k": null, "t": true}})");
}
}  // namespace

}  // namespace quadsim

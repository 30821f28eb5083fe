// The preconditions the simulator's headers state are checked in the test
// builds: breaking one aborts with its place and condition instead of
// reading past a ring or stepping a model backwards.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Geometry.hpp"
#include "RangeFinderArray.hpp"
#include "SensorModel.hpp"
#include "StateHistory.hpp"
#include "TestName.hpp"
#include "Vehicle.hpp"
#include "World.hpp"

namespace quadsim {

namespace {
// The history case asks for HISTORY_DEPTH + 1, here 4 steps back, the first value out of range.
constexpr std::size_t HISTORY_DEPTH = 3;
constexpr double HULL_M = 0.4;
constexpr std::uint64_t SEED = 7;

// The call is kept as a function so that nothing breaks while the table is built; it runs only
// inside the death test.
struct BrokenCall {
  const char* what;
  std::function<void()> call;
  const char* condition;  // a pattern of the check's text in the abort message
};
// GoogleTest finds this by argument-dependent lookup and prints the description instead of the
// struct's raw bytes.
void PrintTo(const BrokenCall& broken, std::ostream* out) { *out << broken.what; }

const World EMPTY_WORLD;
const World POST_AT_ORIGIN({}, {Obstacle{"post", Circle{{0.0, 0.0}, 0.3}}});

std::vector<RangeFinderMount> one_mount() { return {RangeFinderMount{1, 0.0, 0.0, 0.0, 0.0}}; }

// Each condition is a regular expression, which is why the dots in the last entry are escaped. The
// lambdas can use the worlds above without capturing them because those have static storage.
const BrokenCall BROKEN_CALLS[] = {
    {"history asked beyond its depth",
     [] { StateHistory(HISTORY_DEPTH, VehicleState{}).ago(HISTORY_DEPTH + 1); }, "steps_ago <= depth"},
    {"vehicle without a hull", [] { Vehicle(EMPTY_WORLD, VehicleState{}, 0.0); }, "hull_radius_m > 0"},
    {"vehicle started in an obstacle", [] { Vehicle(POST_AT_ORIGIN, VehicleState{}, HULL_M); },
     "world.distance"},
    {"vehicle with a negative time constant",
     [] { Vehicle(EMPTY_WORLD, VehicleState{}, HULL_M, VehicleDynamics{-1.0, DEFAULT_MAX_ACCEL_MPS2}); },
     "check_time_constant_s"},
    {"vehicle stepped by zero",
     [] { Vehicle(EMPTY_WORLD, VehicleState{}, HULL_M).step(0.0); }, "dt_s > 0"},
    {"range finder index past the last",
     [] {
       // With one mount only index 0 exists, so 1 is the first index past the end.
       RangeFinderArray array(one_mount(), SEED, SensorModel{});
       array.measure(1, EMPTY_WORLD, VehicleState{});
     },
     "index < count"},
    {"dropout probability above one",
     [] { RangeFinderArray(one_mount(), SEED, SensorModel{RangeModel::ray, DEFAULT_CONE_WIDTH_DEG, 2.0, 0.0}); },
     "check_dropout"},
    {"box with its corners swapped", [] { box_from_corners({1.0, 1.0}, {0.0, 0.0}); },
     "low\\.x <= high\\.x"},
};

class BrokenPrecondition : public ::testing::TestWithParam<BrokenCall> {};

TEST_P(BrokenPrecondition, AbortsNamingTheCondition) {
#ifndef VELTA_CHECKS
  // The skip returns from the test body; without it the broken calls would really be carried out.
  GTEST_SKIP() << "preconditions are not checked in this build";
#endif
  // This style starts the test binary afresh for the child process instead of only forking, which
  // matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The call runs in a child process, so its abort does not end the test program. The ".*" lets
  // the place of the check stand between the fixed text and the condition.
  EXPECT_DEATH(GetParam().call(), std::string("precondition failed: .*") + GetParam().condition);
}

// The generated names come from the descriptions, so these must stay distinct: GoogleTest rejects
// duplicate parameter names.
INSTANTIATE_TEST_SUITE_P(Simulator, BrokenPrecondition, ::testing::ValuesIn(BROKEN_CALLS),
                         [](const auto& param_info) { return test_name(param_info.param.what); });

}  // namespace

}  // namespace quadsim

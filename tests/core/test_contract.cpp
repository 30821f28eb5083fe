// A broken precondition aborts with its file, line and condition in the test
// builds; a kept one costs nothing but its check.

#include <gtest/gtest.h>

#include <string>

#include "Sensor.hpp"
#include "contract.hpp"

namespace velta {

namespace {

class Precondition : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VELTA_CHECKS
    GTEST_SKIP() << "preconditions are not checked in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

int evaluations = 0;
bool counted(bool value) {
  ++evaluations;
  return value;
}

TEST_F(Precondition, BrokenOneAbortsWithFileLineAndCondition) {
  const int line = __LINE__ + 1;
  EXPECT_DEATH(VELTA_EXPECTS(1 + 1 == 3), "test_contract\\.cpp:" + std::to_string(line) +
                                              ": precondition failed: 1 \\+ 1 == 3");
}

TEST_F(Precondition, KeptOneEvaluatesItsConditionOnce) {
  evaluations = 0;
  VELTA_EXPECTS(counted(true));
  EXPECT_EQ(evaluations, 1);
}

TEST_F(Precondition, SensorWithoutRoomForAReadingIsRefused) {
  EXPECT_DEATH(Sensor(1, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 0),
               "Sensor\\.cpp:[0-9]+: precondition failed: num_of_saved_measurements >= 1");
}

}  // namespace

}  // namespace velta

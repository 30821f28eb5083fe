// The map's checkpoints: when they fall and how the main configuration asks
// for them (map_file_test.cpp: how they are written).

#include <gtest/gtest.h>

#include <string>

#include "CheckpointSchedule.hpp"
#include "slam_options.hpp"

namespace velta {

namespace {

TEST(CheckpointSchedule, FallsOnMultiplesOfTheIntervalAndSkipsWhatWasMissed) {
  CheckpointSchedule schedule(10.0);
  EXPECT_FALSE(schedule.due(0.0));
  EXPECT_FALSE(schedule.due(9.99));
  EXPECT_TRUE(schedule.due(10.0));
  schedule.passed(10.05);  // a tick late: the next still falls at 20 s
  EXPECT_EQ(schedule.next_due_s(), 20.0);
  EXPECT_FALSE(schedule.due(19.9));
  // A checkpoint taken 35 s in (the loop stalled): the ones due at 20 and 30
  // are not made up for.
  schedule.passed(35.0);
  EXPECT_EQ(schedule.next_due_s(), 40.0);
}

TEST(SlamOptions, CheckpointsNeedAPositiveNumberOfSeconds) {
  const struct {
    const char* text;
    std::optional<double> checkpoint_s;
    bool complaint;
  } cases[] = {
      {"", std::nullopt, false},
      {"[slam]\ncheckpoint_s = 10\n", 10.0, false},
      {"[SLAM]\nCheckpoint_S = 0.5\n", 0.5, false},
      {"[slam]\ncheckpoint_s = 0\n", std::nullopt, true},
      {"[slam]\ncheckpoint_s = -3\n", std::nullopt, true},
      {"[slam]\ncheckpoint_s = nan\n", std::nullopt, true},
      {"[slam]\ncheckpoint_s = inf\n", std::nullopt, true},
      {"[slam]\ncheckpoint_s = often\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    const INIReader reader(text.c_str(), text.size());
    ::testing::internal::CaptureStderr();
    const SlamOptions options = slam_options_from(reader);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(options.checkpoint_s, c.checkpoint_s);
    EXPECT_EQ(printed.find("checkpoint_s") != std::string::npos, c.complaint) << printed;
  }
}

}  // namespace

}  // namespace velta

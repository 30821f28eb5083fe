// The run record: its figures, its JSON form and its atomic write.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "RunRecord.hpp"

namespace velta {

namespace fs = std::filesystem;

namespace {

// One set of tick periods with the figures expected from it. They are compared exactly, which
// works because each figure is one of the periods themselves and not a value interpolated between
// two.
struct FiguresCase {
  std::vector<double> periods_ms;
  double median_ms;
  double p99_ms;
  double max_ms;
};

TEST(TickFigures, AreNearestRanksOfTheSortedPeriods) {
  std::vector<double> hundred;
  // The descending order makes a missing sort visible: rank 50 of the unsorted list holds 50,
  // while rank 50 of the sorted one holds 51.
  for (int i = 100; i >= 1; --i) hundred.push_back(i);  // 100 .. 1, unsorted
  const FiguresCase cases[] = {
      {{100.0}, 100.0, 100.0, 100.0},
      {{101.0, 99.0}, 101.0, 101.0, 101.0},  // round(0.5) is 1: the upper one
      {{99.0, 250.0, 100.0}, 100.0, 250.0, 250.0},
      {hundred, 51.0, 99.0, 100.0},  // ranks round(49.5) = 50 and round(98.01) = 98
  };
  for (const FiguresCase& c : cases) {
    const TickFigures f = tick_figures(c.periods_ms);
    EXPECT_EQ(f.count, c.periods_ms.size());
    EXPECT_EQ(f.median_ms, c.median_ms) << c.periods_ms.size();
    EXPECT_EQ(f.p99_ms, c.p99_ms) << c.periods_ms.size();
    EXPECT_EQ(f.max_ms, c.max_ms) << c.periods_ms.size();
  }
  // With no periods there is no rank to pick, so only the count is checked here.
  EXPECT_EQ(tick_figures({}).count, 0u);
}

TEST(RunRecordJson, HoldsStreamsTicksAndTheExitReason) {
  RunRecord record;
  record.add_stream("rfinder01", 182, 0);
  // The quotes inside the name must be escaped in the JSON text, or the parse below would throw.
  record.add_stream("real_pose \"x\"", 600, 3);
  record.add_tick_period(100.5);
  record.add_tick_period(99.5);
  // JSON has no NaN. The period must still keep its place as null and count as a tick, hence the
  // count of 3 below.
  record.add_tick_period(std::numeric_limits<double>::quiet_NaN());
  record.set_exit_reason("streams ended");
  const nlohmann::json j = nlohmann::json::parse(record.to_json());
  EXPECT_EQ(j["exit"], "streams ended");
  ASSERT_EQ(j["streams"].size(), 2u);
  // Comparing the whole object also catches a missing or an extra key.
  EXPECT_EQ(j["streams"][0], nlohmann::json({{"stream", "rfinder01"}, {"decoded", 182}, {"bad", 0}}));
  EXPECT_EQ(j["streams"][1]["stream"], "real_pose \"x\"");
  EXPECT_EQ(j["streams"][1]["bad"], 3);
  EXPECT_EQ(j["ticks"]["count"], 3);
  EXPECT_EQ(j["ticks"]["periods_ms"], nlohmann::json::parse("[100.5, 99.5, null]"));
}

TEST(RunRecordJson, HoldsTheSignalTheStreamEndsAndTheCommands) {
  RunRecord record;
  record.set_exit_reason("stream ended early");
  record.set_stream_ends({"rfinder04"}, {"rfinder01", "real_pose"});
  RunRecord::Commands commands;
  // The six numbers all differ, so two fields swapped in the JSON would show.
  commands.sent = 40;
  commands.acknowledged = 30;
  commands.refused = 4;
  commands.unanswered = 6;
  commands.reopened = 1;
  commands.hold_sent = 2;
  commands.hold_acknowledged = true;
  record.set_commands(commands);
  nlohmann::json j = nlohmann::json::parse(record.to_json());
  // No signal has been set yet, and that must read as null, not as an empty string.
  EXPECT_TRUE(j["signal"].is_null());
  EXPECT_EQ(j["ended_streams"], nlohmann::json::parse(R"(["rfinder04"])"));
  EXPECT_EQ(j["open_streams"], nlohmann::json::parse(R"(["rfinder01", "real_pose"])"));
  EXPECT_EQ(j["commands"], nlohmann::json::parse(R"({"sent": 40, "acknowledged": 30, "refused": 4,
      "unanswered": 6, "reopened": 1, "hold": {"sent": 2, "acknowledged": true}})"));
  record.set_signal("SIGTERM");
  // Setting the commands again replaces the earlier ones, so the two holds sent before must not
  // show up in the second text.
  record.set_commands(RunRecord::Commands{});
  j = nlohmann::json::parse(record.to_json());
  EXPECT_EQ(j["signal"], "SIGTERM");
  // A run that sent no set-point sent no hold.
  EXPECT_TRUE(j["commands"]["hold"].is_null());
}

// The count is a real 0, but the figures are null, so that no ticks cannot be mistaken for periods
// of 0 ms.
TEST(RunRecordJson, WithoutTicksTheFiguresAreNull) {
  const nlohmann::json j = nlohmann::json::parse(RunRecord().to_json());
  EXPECT_EQ(j["ticks"]["count"], 0);
  EXPECT_TRUE(j["ticks"]["median_ms"].is_null());
  EXPECT_TRUE(j["ticks"]["max_ms"].is_null());
  EXPECT_TRUE(j["streams"].empty());
}

// Gives each test a fresh directory, so that counting its entries shows exactly what a write left
// behind.
class RunRecordWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velta-runrecord-XXXXXX";
    // mkdtemp puts the final name into the array itself, so the pattern must be writable and is
    // read only afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(RunRecordWrite, ReplacesTheFileWholeAndLeavesNoTemporary) {
  const fs::path path = dir / RunRecord::FILE_NAME;
  // The unnamed stream closes at the end of this statement, so the old text is on disk before the
  // record is written.
  std::ofstream(path) << "an older record, longer than the new one ..............................";
  RunRecord record;
  record.add_tick_period(100.0);
  ASSERT_TRUE(record.write(path.string()));
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), record.to_json());
  // One entry means just the record: a temporary file left beside it would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(RunRecordWrite, AMissingDirectoryIsReportedAndLeavesNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(RunRecord().write((dir / "no_such_dir" / RunRecord::FILE_NAME).string()));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Cannot write the run record!"), std::string::npos);
  // Also shows that the failed write did not create the missing directory.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace

}  // namespace velta

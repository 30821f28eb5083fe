#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BreezySLAM.hpp"
#include "MapCheckpointWriter.hpp"
#include "greymap.hpp"
#include "range_finders.hpp"

namespace velta {

namespace fs = std::filesystem;

namespace {

constexpr int MAP_PX = 2000;
constexpr double MAP_M = 20.0;

class MapFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velta_map_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir;
};

TEST_F(MapFile, DefaultMapHasTheHeaderTheShapeAndTheTrail) {
  BreezySLAM slam(range_finders_at({Pose()}), MAP_PX, MAP_M);
  slam.init();
  const Measurement seed{0.0, _UNKNOWN, {0.0}, 0};
  slam.update_map(&seed, 1, Pose(0.0, -1.0, 1.0, 0.0, 0.0, 0.0));
  const fs::path path = dir / "slam_map_test";
  slam.write_map_to_file(path.c_str());

  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "P2");
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "2000 2000 255");
  int rows = 0;
  std::vector<int> black;  // cell indices of the 0 values
  while (std::getline(in, line)) {
    ASSERT_EQ(line.back(), ' ') << "row " << rows;
    std::istringstream values(line);
    int columns = 0;
    for (int value; values >> value; ++columns) {
      if (value == 0) {
        black.push_back(rows * MAP_PX + columns);
      } else {
        ASSERT_EQ(value, 128) << "row " << rows << " column " << columns;
      }
    }
    ASSERT_EQ(columns, MAP_PX) << "row " << rows;
    ++rows;
  }
  EXPECT_EQ(rows, MAP_PX);
  // The trail: the initial entry (row 1000, column 0) and the seed pose
  // (row 1100, column 1000); a 0 mm reading marks nothing else.
  EXPECT_EQ(black, (std::vector<int>{1000 * MAP_PX, 1100 * MAP_PX + 1000}));
  // Nothing but the map is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The file as per-value printf "%d " would write it.
std::string printf_greymap(const std::vector<unsigned char>& grey, uint32_t side) {
  std::string text = "P2\n" + std::to_string(side) + " " + std::to_string(side) + " 255\n";
  for (size_t i = 0; i < grey.size(); ++i) {
    char value[8];
    std::snprintf(value, sizeof value, "%d ", grey[i]);
    text += value;
    if (i % side == side - 1) text += '\n';
  }
  return text;
}

TEST_F(MapFile, EveryGreyLevelAndEveryRunIsWrittenAsPrintfWould) {
  // Every level once, then runs of one level of every length from 1 to 19
  // (the writer copies runs of 8 equal values whole), for levels of one, two
  // and three digits (all of it fits the two larger sides), on sides that are
  // and are not a multiple of 8.
  for (const uint32_t side : {45u, 40u, 8u, 1u}) {
    std::vector<unsigned char> grey;
    for (int level = 255; level >= 0; --level) grey.push_back(static_cast<unsigned char>(level));
    for (const int level : {0, 7, 42, 128, 255}) {
      for (size_t run = 1; run < 20; ++run) grey.insert(grey.end(), run, static_cast<unsigned char>(level));
    }
    grey.resize(static_cast<size_t>(side) * side, 128);
    const fs::path path = dir / ("levels" + std::to_string(side));
    EXPECT_EQ(write_greymap_file(path.string(), grey.data(), side), std::nullopt);
    EXPECT_EQ(read_all(path), printf_greymap(grey, side)) << "side " << side;
  }
}

TEST_F(MapFile, AnOldFileIsReplacedWhole) {
  const fs::path path = dir / "map";
  std::ofstream(path) << std::string(100000, 'x');
  const std::vector<unsigned char> grey = {0, 7, 42, 255};
  EXPECT_EQ(write_greymap_file(path.string(), grey.data(), 2), std::nullopt);
  EXPECT_EQ(read_all(path), "P2\n2 2 255\n0 7 \n42 255 \n");
}

TEST_F(MapFile, AMapFileThatCannotBeCreatedIsReportedByName) {
  BreezySLAM slam(range_finders_at({Pose()}), MAP_PX, MAP_M);
  slam.init();
  const fs::path path = dir / "missing" / "slam_map_test";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(slam.write_map_to_file(path.c_str()));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[BREEZY_SLAM]"), std::string::npos) << errors;
  EXPECT_NE(errors.find(path.string()), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(path));
  // The adapter goes on: the next write to a good place succeeds.
  EXPECT_TRUE(slam.write_map_to_file((dir / "slam_map_test").c_str()));
  EXPECT_TRUE(fs::exists(dir / "slam_map_test"));
}

TEST_F(MapFile, CheckpointWritesEachOfferedMapWholeAndTheCallerMayReuseItsBuffer) {
  const fs::path path = dir / "map";
  MapCheckpointWriter writer(path.string(), 3);
  std::vector<unsigned char> map = {0, 1, 2, 3, 4, 5, 6, 7, 255};
  ASSERT_TRUE(writer.offer(map.data()));
  map.assign(map.size(), 9);  // the writer has its own copy
  writer.finish();
  EXPECT_EQ(read_all(path), "P2\n3 3 255\n0 1 2 \n3 4 5 \n6 7 255 \n");
  ASSERT_TRUE(writer.offer(map.data()));
  writer.finish();
  EXPECT_EQ(read_all(path), "P2\n3 3 255\n9 9 9 \n9 9 9 \n9 9 9 \n");
  EXPECT_EQ(writer.written(), 2);
  EXPECT_FALSE(writer.failed());
  EXPECT_FALSE(fs::exists(dir / "map.tmp"));
}

TEST_F(MapFile, CheckpointAFailureIsSaidOnceAndTheWriterTriesAgain) {
  // The temporary file's place is taken by a directory: no checkpoint can
  // be written until it goes.
  const fs::path path = dir / "map";
  fs::create_directory(dir / "map.tmp");
  MapCheckpointWriter writer(path.string(), 2);
  const std::vector<unsigned char> map = {10, 20, 30, 40};
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(writer.offer(map.data()));
    writer.finish();
  }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(writer.written(), 0);
  size_t reports = 0;
  for (size_t at = printed.find("Map checkpoint not written"); at != std::string::npos;
       at = printed.find("Map checkpoint not written", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << printed;
  EXPECT_NE(printed.find(path.string()), std::string::npos) << printed;

  fs::remove(dir / "map.tmp");
  ASSERT_TRUE(writer.offer(map.data()));
  writer.finish();
  EXPECT_EQ(read_all(path), "P2\n2 2 255\n10 20 \n30 40 \n");
  EXPECT_EQ(writer.written(), 1);
  EXPECT_TRUE(writer.failed()) << "the run's end still hears of the failure";
}

}  // namespace

}  // namespace velta

// Where quadsim finds its scenarios and default robot configuration: beside
// an installed executable, else in the source tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ShippedFiles.hpp"

namespace quadsim {

namespace fs = std::filesystem;

namespace {

// Runs the lookup of shipped data and scenario names against a throwaway tree laid out like an
// install prefix. The tree has usr/bin and usr/share/velta/scenarios but no robot_init.ini, so a
// test that wants a complete data folder adds that file itself. The program's path goes in as a
// plain string and no program is put there; what decides is the path and the files around it.
// Results come back as a ShippedFiles: two paths, whether they were found, and the places
// searched.
class ShippedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array, and
    // root is set from it after the call.
    char pattern[] = "/tmp/quadsim-shipped-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "usr" / "bin");
    fs::create_directories(root / "usr" / "share" / "velta" / "scenarios");
  }
  void TearDown() override { fs::remove_all(root); }
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  // The parent folder must exist already, since a stream that fails to open reports nothing here.
  static void touch(const fs::path& path) { std::ofstream(path) << "[scenario]\n"; }
  fs::path root;
};

TEST_F(ShippedFilesTest, AnInstalledExecutableTakesTheDataFolderBesideIt) {
  touch(root / "usr" / "share" / "velta" / "robot_init.ini");
  const ShippedFiles files = shipped_files_beside((root / "usr" / "bin" / "quadsim").string());
  EXPECT_TRUE(files.found);
  EXPECT_EQ(files.robot_config, (root / "usr" / "share" / "velta" / "robot_init.ini").string());
  EXPECT_EQ(files.scenario_dir, (root / "usr" / "share" / "velta" / "scenarios").string());
}

TEST_F(ShippedFilesTest, WithoutADataFolderABuildTreeProgramTakesTheSourceTree) {
  const fs::path exe = root / "build" / "sim" / "quadsim";
  // The braces hold the source tree to fall back on: scenario folder, robot configuration, found,
  // looked_in. The last argument is the build folder; exe lies under it, which allows the
  // fallback.
  const ShippedFiles files = shipped_files_beside(exe.string(), {QUADSIM_SCENARIO_DIR, QUADSIM_ROBOT_CONFIG, true, ""},
                                                  (root / "build").string());
  EXPECT_TRUE(files.found);
  EXPECT_EQ(files.robot_config, QUADSIM_ROBOT_CONFIG);
  EXPECT_EQ(files.scenario_dir, QUADSIM_SCENARIO_DIR);
  // As the tests run from the build tree.
  EXPECT_EQ(shipped_files().robot_config, QUADSIM_ROBOT_CONFIG);
}

TEST_F(ShippedFilesTest, AnInstalledProgramWithoutItsDataFolderNamesWhereItLooked) {
  // The build machine's source tree is there, but an installed quadsim must
  // not take it.
  const fs::path exe = root / "usr" / "bin" / "quadsim";
  // Same fallback and build folder as in the test above; what differs is that exe lies outside
  // root/build. The scenarios folder exists here, but without robot_init.ini it does not count as
  // found.
  const ShippedFiles files = shipped_files_beside(exe.string(), {QUADSIM_SCENARIO_DIR, QUADSIM_ROBOT_CONFIG, true, ""},
                                                  (root / "build").string());
  EXPECT_FALSE(files.found);
  EXPECT_EQ(files.robot_config, (root / "usr" / "share" / "velta" / "robot_init.ini").string());
  EXPECT_EQ(files.scenario_dir, (root / "usr" / "share" / "velta" / "scenarios").string());
  EXPECT_EQ(files.looked_in, (root / "usr" / "share" / "velta").string() + " (beside " + exe.string() + ")");
}

TEST_F(ShippedFilesTest, ABuildTreeProgramWithoutEitherNamesBoth) {
  const fs::path exe = root / "build" / "sim" / "quadsim";
  // The fallback claims to be found, yet its folder does not exist, so the claim alone must not be
  // enough. The first place searched is share/velta next to the program's folder: build/sim gives
  // build/share/velta.
  const ShippedFiles files = shipped_files_beside(
      exe.string(), {(root / "gone").string(), (root / "gone" / "robot_init.ini").string(), true, ""},
      (root / "build").string());
  EXPECT_FALSE(files.found);
  EXPECT_EQ(files.looked_in, (root / "build" / "share" / "velta").string() + " (beside " + exe.string() + ") and " +
                                 (root / "gone").string());
}

TEST_F(ShippedFilesTest, TheRunningExecutableIsFoundWithoutProc) {
  // The test program itself, as the kernel started it: an absolute path to
  // a file that exists, whatever /proc holds.
  const std::string exe = running_executable();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  // Tied to the name of the test executable: renaming that target means changing this line.
  EXPECT_EQ(fs::path(exe).filename(), "quadsim_tests");
}

TEST_F(ShippedFilesTest, ABareNameIsLookedUpAmongTheShippedScenarios) {
  const fs::path dir = root / "usr" / "share" / "velta" / "scenarios";
  touch(dir / "wall.ini");
  const std::string shipped = (dir / "wall.ini").string();
  EXPECT_EQ(find_scenario("wall", dir.string()), shipped);
  EXPECT_EQ(find_scenario("wall.ini", dir.string()), shipped);
  // Not shipped, or a path: handed on unchanged, so the scenario reader reports it.
  EXPECT_EQ(find_scenario("tunnel", dir.string()), "tunnel");
  // A name with a folder part is a path, so the shipped wall.ini must not stand in for it.
  EXPECT_EQ(find_scenario("./wall.ini", dir.string()), "./wall.ini");
  EXPECT_EQ(find_scenario("", dir.string()), "");
}

TEST_F(ShippedFilesTest, AFileOfThatNameInTheWorkingDirectoryComesFirst) {
  const fs::path dir = root / "usr" / "share" / "velta" / "scenarios";
  touch(dir / "wall.ini");
  // The working directory belongs to the whole process, so it is put back before the fixture
  // deletes root and before other tests run.
  const fs::path previous = fs::current_path();
  fs::current_path(root);
  touch(root / "wall.ini");
  const std::string found = find_scenario("wall.ini", dir.string());
  fs::current_path(previous);
  EXPECT_EQ(found, "wall.ini");
}

}  // namespace

}  // namespace quadsim

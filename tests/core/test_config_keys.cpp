// Sections and keys of the configuration files that no reader knows: each is
// named once with the nearest known name, so a misspelt key no longer flies
// the default without a word.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_keys.hpp"

namespace velta {

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary directory of its own, removed afterwards with all its content.
class ConfigKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/velta-configkeys-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  // Every call replaces the same config.ini, so only the latest text exists. The temporary stream
  // is destroyed at the end of its statement, which flushes and closes the file before a reader
  // opens it.
  std::string write(const std::string& text) {
    const fs::path path = dir / "config.ini";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  fs::path dir;
};

struct EntriesCase {
  const char* label;
  const ConfigTable& table;
  std::string text;
  std::vector<std::string> unknown;
};

TEST_F(ConfigKeys, UnknownSectionsAndKeysAreNamedOnceWithTheNearestKnownName) {
  // The first row expects no report for [Control] and Controller, so case does not matter. In
  // repeated_key_once the same wrong key stands three times under two [streams] headings and gives
  // one report. For the robot table, rfinder01 and rfinder112 are known, but rfinder_08 and a bare
  // rfinder are not, as digits must follow the name directly.
  const EntriesCase cases[] = {
      {"known_main", main_config_table(),
       "[robot_config]\npath = robot.ini\n[Control]\nController = beta\n[streams]\nreader = lean\npin_readers = no\n"
       "[slam]\ncheckpoint_s = 10\n[clock]\nsource = simulator\n[view]\nport = 8765\naddress = 127.0.0.1\n",
       {}},
      {"misspelt_key", main_config_table(), "[robot_config]\npath = r.ini\n[control]\ncontroler = beta\n",
       {"unknown key 'controler' in section [control] (nearest known: 'controller')"}},
      // Every key of an unknown section goes with it: one report.
      {"misspelt_section", main_config_table(), "[robot_config]\npath = r.ini\n[contrl]\ncontroller = beta\nx = 1\n",
       {"unknown section [contrl] (nearest known: [control])"}},
      {"repeated_key_once", main_config_table(), "[streams]\nredaer = lean\nredaer = lean\n[streams]\nredaer = x\n",
       {"unknown key 'redaer' in section [streams] (nearest known: 'reader')"}},
      {"before_any_section", main_config_table(), "path = r.ini\n[robot_config]\npath = r.ini\n",
       {"key 'path' before any section"}},
      {"known_robot", robot_config_table(),
       "[sensor_config_info]\nnumber_of_sensors = 1\nstale_after_s = 0.5\n[rfinder01]\nid = 1\ntype = 1\n"
       "std_dev = 0.01\nnum_of_saved_measurements = 1\nmount_x = 0\nmount_y = 0\nmount_z = 0\nmount_yaw = 0\n"
       "mount_pitch = 0\nmount_roll = 0\nfield_of_view_deg = 30\n[rfinder112]\nid = 112\n",
       {}},
      {"robot_typos", robot_config_table(),
       "[sensor_config_info]\nstale_after = 1\n[rfinder07]\nmount_yw = 1\n[rfinder_08]\nid = 8\n[rfinder]\nid = 9\n",
       {"unknown key 'stale_after' in section [sensor_config_info] (nearest known: 'stale_after_s')",
        "unknown key 'mount_yw' in section [rfinder07] (nearest known: 'mount_yaw')",
        "unknown section [rfinder_08] (nearest known: [rfinderNN])",
        "unknown section [rfinder] (nearest known: [rfinderNN])"}},
  };
  for (const EntriesCase& c : cases) {
    // Comparing whole vectors checks the number and order of the reports as well as their text.
    EXPECT_EQ(unknown_config_entries(write(c.text), c.table), c.unknown) << c.label;
  }
}

TEST_F(ConfigKeys, ReportsTaggedErrorsAndNothingForAFileThatCannotBeRead) {
  ::testing::internal::CaptureStderr();
  // The path is kept because the expected message contains it. Both report calls run under one
  // capture, so finding exactly one message also proves that the missing file added none.
  const std::string path = write("[control]\ncontroler = beta\n");
  report_unknown_config_entries(path, main_config_table(), "<[INIT]>");
  report_unknown_config_entries((dir / "missing.ini").string(), main_config_table(), "<[INIT]>");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\n\033[1;31m[INIT]\033[0;39m File '" + path +
                "': unknown key 'controler' in section [control] (nearest known: 'controller'), ignored.\n");
}

// The distance is the least number of single-character edits: "kitten" becomes "sitting" by k to
// s, e to i and an added g, which is 3. Swapped neighbours count as two edits, so "reader" to
// "redaer" is 2. Against an empty text the distance is the length of the other.
TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  EXPECT_EQ(edit_distance("", ""), 0u);
  EXPECT_EQ(edit_distance("controler", "controller"), 1u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("", "path"), 4u);
  EXPECT_EQ(edit_distance("reader", "redaer"), 2u);
}

}  // namespace

}  // namespace velta

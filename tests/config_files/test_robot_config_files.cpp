// Robot::init_sensors over broken robot configuration files: what cannot be
// read, garbage, huge files and lines, counts and ids beyond int, values that
// are not numbers, duplicates and NUL bytes. Every case must end with the
// documented message and result, never a crash, a hang or an allocation the
// file does not pay for.

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "Robot.hpp"
#include "hostile_files.hpp"

namespace velta {

namespace {
// init_sensors is all these tests need of a robot.
class ConfigRobot : public Robot {
 public:
  explicit ConfigRobot(std::string path) : Robot(std::move(path)) {}
  void start_controller() override {}
  bool set_velocity_command(double, double, double, double) override { return true; }
  void eval_IMU(IMU, double) override {}
};

// The ring capacity is kept within 1 .. 1000 (1000 is the reader's documented cap).
// The console form of a tagged error: line break, red tag, text, line break.
std::string robot_err(const std::string& text) {
  return "\n\033[1;31m[ROBOT] \033[0;39m" + text + "\n";
}
const std::string READ_FAILED = robot_err("Reading file 'robot_init.ini' was not successful!");
const std::string NO_SENSORS = robot_err("No sensors found during initialization!");
const std::string SENSOR_FAILED = robot_err("Sensor initialization failed!");
const std::string RING_CAPPED =
    robot_err("Section 'rfinder01': num_of_saved_measurements above 1000, keeping 1000 readings.");
const std::string RING_RAISED =
    robot_err("Section 'rfinder01': num_of_saved_measurements below 1, keeping one reading.");

std::string header(const std::string& count) {
  return "[sensor_config_info]\nnumber_of_sensors = " + count + "\n";
}
// A sensor section with the three keys every section needs and extra lines.
std::string section(int number, const std::string& id, const std::string& extra = "") {
  const std::string name = number < 10 ? "rfinder0" + std::to_string(number)
                                       : "rfinder" + std::to_string(number);
  return "[" + name + "]\nid = " + id + "\ntype = 1\nstd_dev = 0.01\n" + extra;
}
std::string two_sections() { return section(1, "1") + section(2, "2"); }
std::string one_sensor_with(const std::string& extra) { return header("1") + section(1, "1", extra); }

constexpr std::size_t GARBAGE_BYTES = 64 * 1024;
constexpr std::size_t HUGE_FILE_BYTES = 50 * 1024 * 1024;
constexpr std::size_t LONG_LINE_BYTES = 1024 * 1024;
// inih's line buffer holds 200 bytes, so a line is read in pieces of 199
// characters, each parsed as a line of its own; the comment's prefix "; "
// plus this padding fill the first piece.
constexpr std::size_t FIRST_PIECE_PADDING = 197;
constexpr unsigned GARBAGE_SEED = 9;
constexpr int NOT_CHECKED = 0;
constexpr int HIGHEST_ID_LOOKED_UP = 20;

struct RobotCase {
  const char* name;
  Unusable kind;
  std::string (*text)();
  bool result;
  std::string err;  // all of standard error
  std::string out;  // all of standard output
  int num_of_sensors;
  std::vector<int> registered;  // of the ids 0 .. HIGHEST_ID_LOOKED_UP
  int capacity_of_first = NOT_CHECKED;
};
void PrintTo(const RobotCase& c, std::ostream* out) { *out << c.name; }

std::string no_text() { return ""; }
const std::string NUL(1, '\0');

const RobotCase ROBOT_CASES[] = {
    // --- Nothing a reader can use; a FIFO and /dev/zero used to block or read forever,
    // a directory and /dev/null used to read as an empty file.
    {"Unreadable", Unusable::kUnreadable, [] { return header("2") + two_sections(); }, false,
     READ_FAILED, "", 0, {}},
    {"Directory", Unusable::kDirectory, no_text, false, READ_FAILED, "", 0, {}},
    {"DanglingSymlink", Unusable::kDanglingSymlink, no_text, false, READ_FAILED, "", 0, {}},
    {"Fifo", Unusable::kFifo, no_text, false, READ_FAILED, "", 0, {}},
    {"EndlessDevice", Unusable::kEndlessDevice, no_text, false, READ_FAILED, "", 0, {}},
    {"EmptyDevice", Unusable::kEmptyDevice, no_text, false, READ_FAILED, "", 0, {}},

    // --- Binary and huge. Malformed lines are tolerated, so a good part after them counts.
    {"BinaryGarbage", Unusable::kNone, [] { return garbage_bytes(GARBAGE_BYTES, GARBAGE_SEED); },
     false, NO_SENSORS, "", -1, {}},
    {"HugeGarbageThenConfig", Unusable::kNone,
     [] { return garbage_bytes(HUGE_FILE_BYTES, GARBAGE_SEED) + "\n" + header("2") + two_sections(); },
     true, "", "", 2, {1, 2}},
    {"MegabyteLineBetweenSections", Unusable::kNone,
     [] { return header("2") + section(1, "1") + std::string(LONG_LINE_BYTES, 'x') + "\n" +
                 section(2, "2"); },
     true, "", "", 2, {1, 2}},
    // The second piece of an over-long comment line is read as a key line.
    {"CommentTailReadAsKey", Unusable::kNone,
     [] { return "[sensor_config_info]\n; " + std::string(FIRST_PIECE_PADDING, 'p') +
                 "number_of_sensors = 2\n" + two_sections(); },
     true, "", "", 2, {1, 2}},

    // --- Counts. Values are narrowed to int: 2147483648 becomes -2147483648,
    // 99999999999 becomes 1215752191, 4294967298 becomes 2; past long strtol gives LONG_MAX,
    // which narrows to -1. A count beyond the sections ends at the first missing one.
    {"CountTwoToThe31", Unusable::kNone, [] { return header("2147483648") + two_sections(); },
     false, NO_SENSORS, "", INT_MIN, {}},
    {"CountElevenDigits", Unusable::kNone, [] { return header("99999999999") + two_sections(); },
     false, SENSOR_FAILED, "  ID: -1, but i = 3\n", 1215752191, {1, 2}},
    {"CountNegative", Unusable::kNone, [] { return header("-5") + two_sections(); }, false,
     NO_SENSORS, "", -5, {}},
    {"CountIntMaxHex", Unusable::kNone, [] { return header("0x7fffffff") + two_sections(); },
     false, SENSOR_FAILED, "  ID: -1, but i = 3\n", INT_MAX, {1, 2}},
    {"CountNarrowsToTwo", Unusable::kNone, [] { return header("4294967298") + two_sections(); },
     true, "", "", 2, {1, 2}},
    {"CountPastLong", Unusable::kNone,
     [] { return header("99999999999999999999") + two_sections(); }, false, NO_SENSORS, "", -1, {}},
    {"CountNA", Unusable::kNone, [] { return header("NA") + two_sections(); }, false, NO_SENSORS,
     "", -1, {}},
    // strtol reads the leading number and stops.
    {"CountWithAUnit", Unusable::kNone, [] { return header("2 sensors") + two_sections(); }, true,
     "", "", 2, {1, 2}},
    {"SectionsMissing", Unusable::kNone, [] { return header("2"); }, false, SENSOR_FAILED,
     "  ID: -1, but i = 1\n", 2, {}},
    {"SectionWithoutKeys", Unusable::kNone, [] { return header("1") + "[rfinder01]\n"; }, false,
     SENSOR_FAILED, "  ID: -1, but i = 1\n", 1, {}},

    // --- Ids out of range; narrowing can turn one into a good id.
    {"IdNarrowsToOne", Unusable::kNone, [] { return header("1") + section(1, "4294967297"); },
     true, "", "", 1, {1}},
    {"IdTwoToThe31", Unusable::kNone, [] { return header("1") + section(1, "2147483648"); },
     false, SENSOR_FAILED, "  ID: -2147483648, but i = 1\n", 1, {}},
    {"IdBeyondCount", Unusable::kNone, [] { return header("1") + section(1, "13"); }, false,
     SENSOR_FAILED, "  ID: 13, but i = 1\n", 1, {}},
    {"IdZero", Unusable::kNone, [] { return header("1") + section(1, "0"); }, false,
     SENSOR_FAILED, "  ID: 0, but i = 1\n", 1, {}},
    {"IdNotANumber", Unusable::kNone, [] { return header("1") + section(1, "one"); }, false,
     SENSOR_FAILED, "  ID: -1, but i = 1\n", 1, {}},
    {"IdFraction", Unusable::kNone, [] { return header("1") + section(1, "1.9"); }, true, "", "",
     1, {1}},

    // --- Reals that strtod reads but that are no deviation or mounting: the section fails
    // as with a negative std_dev (they used to be stored and handed to the map).
    {"StdDevNaN", Unusable::kNone, [] { return header("1") + "[rfinder01]\nid=1\ntype=1\nstd_dev=nan\n"; },
     false, SENSOR_FAILED, "  ID: 1, but i = 1\n", 1, {}},
    {"StdDevInfinite", Unusable::kNone,
     [] { return header("1") + "[rfinder01]\nid=1\ntype=1\nstd_dev=inf\n"; }, false,
     SENSOR_FAILED, "  ID: 1, but i = 1\n", 1, {}},
    {"StdDevOverflows", Unusable::kNone,
     [] { return header("1") + "[rfinder01]\nid=1\ntype=1\nstd_dev=1e400\n"; }, false,
     SENSOR_FAILED, "  ID: 1, but i = 1\n", 1, {}},
    {"MountYawNaN", Unusable::kNone, [] { return one_sensor_with("mount_yaw = nan\n"); }, false,
     SENSOR_FAILED, "  ID: 1, but i = 1\n", 1, {}},
    {"MountXMinusInfinity", Unusable::kNone, [] { return one_sensor_with("mount_x = -inf\n"); },
     false, SENSOR_FAILED, "  ID: 1, but i = 1\n", 1, {}},

    // --- Ring capacities: the ring is allocated whole, so a huge count used to end the
    // program (bad_alloc); now it is brought to 1000 with a warning.
    {"CapacityElevenDigits", Unusable::kNone,
     [] { return one_sensor_with("num_of_saved_measurements = 99999999999\n"); }, true, RING_CAPPED,
     "", 1, {1}, 1000},
    {"CapacityIntMax", Unusable::kNone,
     [] { return one_sensor_with("num_of_saved_measurements = 2147483647\n"); }, true, RING_CAPPED,
     "", 1, {1}, 1000},
    {"CapacityJustAboveCap", Unusable::kNone,
     [] { return one_sensor_with("num_of_saved_measurements = 1001\n"); }, true, RING_CAPPED, "",
     1, {1}, 1000},
    {"CapacityAtCap", Unusable::kNone,
     [] { return one_sensor_with("num_of_saved_measurements = 1000\n"); }, true, "", "", 1, {1},
     1000},
    // 2147483648 narrows to -2147483648: below one.
    {"CapacityTwoToThe31", Unusable::kNone,
     [] { return one_sensor_with("num_of_saved_measurements = 2147483648\n"); }, true, RING_RAISED,
     "", 1, {1}, 1},

    // --- Duplicates: inih joins the values of a repeated key with a line break and strtol
    // reads the first, so the first occurrence wins unless it is not a number.
    {"DuplicateSensorSection", Unusable::kNone,
     [] { return header("1") + section(1, "1") + "[rfinder01]\nid = 2\nstd_dev = -1\n"; }, true,
     "", "", 1, {1}},
    {"DuplicateCount", Unusable::kNone, [] { return header("1") + header("2") + two_sections(); },
     true, "", "", 1, {1}},
    {"DuplicateCountFirstNotANumber", Unusable::kNone,
     [] { return header("x") + header("2") + two_sections(); }, false, NO_SENSORS, "", -1, {}},

    // --- NUL bytes: inih sees a line only up to its first NUL.
    {"NulAfterId", Unusable::kNone,
     [] { return header("1") + section(1, "1" + NUL + " garbage"); }, true, "", "", 1, {1}},
    {"NulBeforeCount", Unusable::kNone,
     [] { return "[sensor_config_info]\nnumber_of_sensors = " + NUL + "2\n" + two_sections(); },
     false, NO_SENSORS, "", -1, {}},
    {"NulInSectionName", Unusable::kNone,
     [] { return header("1") + "[rfinder01" + NUL + "]\nid = 1\ntype = 1\nstd_dev = 0.01\n"; },
     false, SENSOR_FAILED, "  ID: -1, but i = 1\n", 1, {}},
};

class RobotConfigFileTest : public ::testing::TestWithParam<RobotCase> {
 protected:
  void SetUp() override { Robot::reset_sensor_registry(); }
  void TearDown() override { Robot::reset_sensor_registry(); }
  TempDir dir;
};

TEST_P(RobotConfigFileTest, EndsWithTheDocumentedOutcome) {
  const RobotCase& c = GetParam();
  const std::filesystem::path path = dir.path() / "robot_init.ini";
  make_config(path, c.kind, c.text());
  ConfigRobot robot(path.string());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool result = robot.init_sensors();
  const std::string err = without_entry_reports(::testing::internal::GetCapturedStderr());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(robot.get_num_of_sensors(), c.num_of_sensors);
  std::vector<int> registered;
  for (int id = 0; id <= HIGHEST_ID_LOOKED_UP; ++id) {
    if (robot.get_sensor(id) != nullptr) registered.push_back(id);
  }
  EXPECT_EQ(registered, c.registered);
  if (c.capacity_of_first != NOT_CHECKED && robot.get_sensor(1) != nullptr) {
    EXPECT_EQ(robot.get_sensor(1)->get_capacity(), c.capacity_of_first);
  }
}

INSTANTIATE_TEST_SUITE_P(BrokenFiles, RobotConfigFileTest, ::testing::ValuesIn(ROBOT_CASES),
                         [](const ::testing::TestParamInfo<RobotCase>& case_info) { return case_info.param.name; });

}  // namespace

}  // namespace velta

// init_sensors over small robot configuration files written to a temp dir.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console_text.hpp"
#include "sector_law.hpp"
#include "robot_config.hpp"
#include "test_robot.hpp"

namespace velta {

namespace fs = std::filesystem;

namespace {
const std::string READ_FAILED = err_text("[ROBOT]", "Reading file 'robot_init.ini' was not successful!");
const std::string NO_SENSORS = err_text("[ROBOT]", "No sensors found during initialization!");
const std::string SENSOR_FAILED = err_text("[ROBOT]", "Sensor initialization failed!");

// A sensor section with the three keys every section needs, plus extra lines.
std::string section(const std::string& name, const std::string& id, const std::string& extra = "") {
  // extra goes in as it stands, directly after std_dev, so it must end with a line break or the
  // next section's heading would run into it.
  return "[" + name + "]\nid = " + id + "\ntype = 1\nstd_dev = 0.01\n" + extra;
}
// The count is text, not an int, so that cases can pass "two", "-3" or "0x2" as well.
std::string header(const std::string& count) {
  return "[sensor_config_info]\nnumber_of_sensors = " + count + "\n";
}

// One configuration file and what loading it must print, return and leave behind. num_of_sensors
// is checked after failed loads too: it is the count as read from the header, or -1 when the
// header gives no number, and can exceed the number of registered ids.
struct ConfigCase {
  const char* name;
  bool file_present;
  std::string text;
  bool result;
  std::string expected_err;  // exact, or when warning is set, a part of it
  std::string expected_out;
  int num_of_sensors;
  std::vector<int> registered;  // ids 0..20 looked up
  bool warning = false;
};
// Test names and failure messages show the case by its name.
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

// The sensor registry is shared between robots, so it is emptied before and after the test; ids
// left by another test would otherwise show up in the lookups. The files go into a fresh directory
// that is removed with its contents.
class ConfigTest : public ::testing::TestWithParam<ConfigCase> {
 protected:
  void SetUp() override {
    Robot::reset_sensor_registry();
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/velta-robotcfg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    Robot::reset_sensor_registry();
    fs::remove_all(dir);
  }
  fs::path dir;
};

// Well past 10, the highest id a case registers, so that a sensor stored under an unexpected id is
// noticed.
constexpr int HIGHEST_ID_LOOKED_UP = 20;

TEST_P(ConfigTest, ResultMessagesCountAndRegistry) {
  const ConfigCase& c = GetParam();
  // Any file name works: the messages always name robot_init.ini.
  const fs::path path = dir / "sensors.ini";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before init_sensors reads it. Binary mode keeps the line breaks as written.
  if (c.file_present) std::ofstream(path, std::ios::binary) << c.text;
  // Built before the captures start, so the compared output is that of init_sensors alone.
  TestRobot robot(path.string());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool result = robot.init_sensors();
  const std::string err_printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected_out);
  EXPECT_EQ(result, c.result);
  // A warning is matched by a fragment, here the section name, which leaves its wording free.
  // Error output must match to the last character, so an extra message fails the case.
  if (c.warning) {
    EXPECT_NE(err_printed.find(c.expected_err), std::string::npos) << err_printed;
  } else {
    EXPECT_EQ(err_printed, c.expected_err);
  }
  EXPECT_EQ(robot.get_num_of_sensors(), c.num_of_sensors);
  std::vector<int> registered;
  // The loop starts at 0 because an id such as 08 is read as 0; a sensor wrongly stored under that
  // number would be found here.
  for (int id = 0; id <= HIGHEST_ID_LOOKED_UP; ++id) {
    if (robot.get_sensor(id) != nullptr) registered.push_back(id);
  }
  EXPECT_EQ(registered, c.registered);
}

const std::string TWO_SENSORS = header("2") + section("rfinder01", "1") + section("rfinder02", "2");

// On a bad section the reader prints the id it read and the number it expected, then stops. In
// IdNotItsNumber the second section has id 1 while i = 2, so "ID: 1, but i = 2" is printed, sensor
// 1 stays registered and the count stays 2. When the two numbers agree, as in TypeMissing, another
// key was at fault. The lambda at the end turns the name into the test's name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ConfigTest,
    ::testing::Values(
        ConfigCase{"MissingFile", false, "", false, READ_FAILED, "", 0, {}},
        ConfigCase{"TwoSensors", true, TWO_SENSORS, true, "", "", 2, {1, 2}},
        ConfigCase{"CountMissing", true, section("rfinder01", "1"), false, NO_SENSORS, "", -1, {}},
        ConfigCase{"CountZero", true, header("0") + section("rfinder01", "1"), false, NO_SENSORS, "",
                   0, {}},
        ConfigCase{"CountNegative", true, header("-3"), false, NO_SENSORS, "", -3, {}},
        ConfigCase{"CountNotANumber", true, header("two") + section("rfinder01", "1"), false,
                   NO_SENSORS, "", -1, {}},
        // strtol base 0: 0x2 is hexadecimal two.
        ConfigCase{"CountHex", true, header("0x2") + section("rfinder01", "1") +
                       section("rfinder02", "2"), true, "", "", 2, {1, 2}},
        // The section of sensor 1 is rfinder01; rfinder1 is not looked at.
        ConfigCase{"SectionWithoutLeadingZero", true, header("1") + section("rfinder1", "1"), false,
                   SENSOR_FAILED, "  ID: -1, but i = 1\n", 1, {}},
        // 08 is not an octal number: strtol stops after the 0.
        ConfigCase{"IdWithLeadingZeroIsOctal", true, header("1") + section("rfinder01", "08"), false,
                   SENSOR_FAILED, "  ID: 0, but i = 1\n", 1, {}},
        ConfigCase{"OctalIdThatFits", true, header("1") + section("rfinder01", "01"), true, "", "", 1,
                   {1}},
        ConfigCase{"IdNotItsNumber", true, header("2") + section("rfinder01", "1") +
                       section("rfinder02", "1"), false, SENSOR_FAILED, "  ID: 1, but i = 2\n", 2,
                   {1}},
        // A bad third section: the first two stay registered, the count stays 3.
        ConfigCase{"BadThirdOfThree", true, header("3") + section("rfinder01", "1") +
                       section("rfinder02", "2") + "[rfinder03]\nid = 3\ntype = -1\nstd_dev = 0.01\n",
                   false,
                   SENSOR_FAILED, "  ID: 3, but i = 3\n", 3, {1, 2}},
        ConfigCase{"TypeMissing", true, header("1") + "[rfinder01]\nid = 1\nstd_dev = 0.01\n", false,
                   SENSOR_FAILED, "  ID: 1, but i = 1\n", 1, {}},
        ConfigCase{"StdDevMissing", true, header("1") + "[rfinder01]\nid = 1\ntype = 1\n", false,
                   SENSOR_FAILED, "  ID: 1, but i = 1\n", 1, {}},
        ConfigCase{"StdDevNegative", true, header("1") + "[rfinder01]\nid = 1\ntype = 1\nstd_dev = -0.5\n",
                   false, SENSOR_FAILED, "  ID: 1, but i = 1\n", 1, {}},
        // Names match in any case; a malformed line is tolerated.
        ConfigCase{"NamesInOtherCaseAndABadLine", true,
                   "this is not ini\n[Sensor_Config_Info]\nNUMBER_OF_SENSORS = 1\n[RFINDER01]\nId = 1\n"
                   "TYPE = 2\nStd_Dev = 0\n",
                   true, "", "", 1, {1}},
        // Ids past 9: the section name is rfinder, i / 10, i mod 10.
        ConfigCase{"TenSensors", true,
                   header("10") + section("rfinder01", "1") + section("rfinder02", "2") +
                       section("rfinder03", "3") + section("rfinder04", "4") +
                       section("rfinder05", "5") + section("rfinder06", "6") +
                       section("rfinder07", "7") + section("rfinder08", "010") +
                       section("rfinder09", "9") + section("rfinder10", "0xA"),
                   true, "", "", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        // Below one saved reading the sensor keeps one, with a warning naming the section.
        ConfigCase{"NoSavedReadings", true,
                   header("2") + section("rfinder01", "1") +
                       section("rfinder02", "2", "num_of_saved_measurements = 0\n"),
                   true, "rfinder02", "", 2, {1, 2}, true}),
    [](const ::testing::TestParamInfo<ConfigCase>& case_info) { return case_info.param.name; });

// For tests that look at the values inside a loaded sensor. The robot is a member so that it is
// still there after the helper returns, and a test can go on using both it and the sensor.
class ConfigValuesTest : public ConfigTest {
 protected:
  Sensor* load_one(const std::string& extra) { return load_section(section("rfinder01", "1", extra)); }
  // Expects text to be a single rfinder01 section, since the header written before it announces
  // one sensor. A failed load is recorded but does not stop the test here: ASSERT macros need a
  // void function. The result may then be null, which is why callers assert on it first.
  Sensor* load_section(const std::string& text) {
    const fs::path path = dir / "one.ini";
    std::ofstream(path, std::ios::binary) << header("1") + text;
    robot = std::make_unique<TestRobot>(path.string());
    EXPECT_TRUE(robot->init_sensors());
    return robot->get_sensor(1);
  }
  std::unique_ptr<TestRobot> robot;
};

// The section holds just the three required keys. Its type = 1 must come out as _SRF08.
TEST_F(ConfigValuesTest, MissingOptionalKeysGiveOneSlotAndAZeroMount) {
  Sensor* sensor = load_one("");
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->get_capacity(), 1);
  EXPECT_EQ(sensor->get_mount_pose().to_string(), "0 0 0 0 0 0");
  EXPECT_EQ(sensor->get_type(), _SRF08);
  EXPECT_EQ(sensor->get_std_deviation(), 0.01);
}

// to_string lists x, y, z, yaw, pitch, roll. The exponent form 1e-1 has to arrive as 0.1, and
// negative offsets and angles are accepted.
TEST_F(ConfigValuesTest, MountValuesAreTakenUnchangedInAnyCase) {
  // 1.5 stays 1.5 radians, not degrees.
  Sensor* sensor = load_one(
      "Mount_X = 0.25\nMOUNT_Y = -0.5\nmount_z = 1e-1\nMount_Yaw = 1.5\nmount_pitch = 0.125\n"
      "mount_roll = -2\nnum_of_saved_measurements = 3\n");
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->get_mount_pose().to_string(), "0.25 -0.5 0.1 1.5 0.125 -2");
  EXPECT_EQ(sensor->get_capacity(), 3);
}

// A value outside the range does not make the file bad: loading still succeeds, the default is
// kept and a warning is printed. The missing key in the first row gives the same default without
// the warning.
TEST_F(ConfigValuesTest, StalenessBoundIsOptionalAndWithinItsRange) {
  const struct {
    const char* line;
    double stale_after_s;
    bool warning;
  } cases[] = {
      {"", DEFAULT_STALE_AFTER_S, false},
      {"stale_after_s = 0.25\n", 0.25, false},
      {"Stale_After_S = 2\n", 2.0, false},
      {"stale_after_s = 0\n", DEFAULT_STALE_AFTER_S, true},
      {"stale_after_s = -1\n", DEFAULT_STALE_AFTER_S, true},
      {"stale_after_s = nan\n", DEFAULT_STALE_AFTER_S, true},
      {"stale_after_s = inf\n", DEFAULT_STALE_AFTER_S, true},
      // The bounds themselves are taken; beyond them the stale-data crash
      // (1e308: a reading never goes stale) or a vehicle that never moves
      // (1e-9: every reading is stale at once) would come back.
      {"stale_after_s = 0.05\n", MIN_STALE_AFTER_S, false},
      {"stale_after_s = 5\n", MAX_STALE_AFTER_S, false},
      {"stale_after_s = 1e308\n", DEFAULT_STALE_AFTER_S, true},
      {"stale_after_s = 1e-9\n", DEFAULT_STALE_AFTER_S, true},
      {"stale_after_s = 0.049\n", DEFAULT_STALE_AFTER_S, true},
      {"stale_after_s = 5.01\n", DEFAULT_STALE_AFTER_S, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each round loads sensor 1 again, and an id that is already taken would be refused.
    Robot::reset_sensor_registry();
    const fs::path path = dir / "stale.ini";
    // The line is put between the header and the first sensor section, so the key belongs to
    // sensor_config_info and holds for the whole robot, not for one sensor.
    std::ofstream(path, std::ios::binary) << header("1") + c.line + section("rfinder01", "1");
    robot = std::make_unique<TestRobot>(path.string());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(robot->init_sensors());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(robot->get_stale_after_s(), c.stale_after_s);
    // Compares whether the message was found with whether it was wanted, so a missing warning and
    // a needless one both fail. For 0.049 the text must be there; for 0.05 it must not.
    EXPECT_EQ(printed.find("stale_after_s is not a number of seconds from 0.05 to 5, keeping the default 0.5 s.") !=
                  std::string::npos,
              c.warning)
        << printed;
  }
}

TEST_F(ConfigValuesTest, AFieldOfViewIsOptionalAndMustOpenAbove0UpToAHalfTurn) {
  const struct {
    const char* line;
    std::optional<double> field_of_view_deg;  // none: the section is bad
  } usable[] = {
      {"", std::nullopt},
      {"field_of_view_deg = 30\n", 30.0},
      {"Field_Of_View_Deg = 0.5\n", 0.5},
      {"field_of_view_deg = 180\n", 180.0},
  };
  // Without the key the section still loads and the sensor reports no field of view, which is
  // different from reporting 0. The upper limit of 180 itself is accepted.
  for (const auto& c : usable) {
    SCOPED_TRACE(c.line);
    Robot::reset_sensor_registry();
    ::testing::internal::CaptureStderr();
    Sensor* sensor = load_one(c.line);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->get_field_of_view_deg(), c.field_of_view_deg);
  }
  // The second section is bad: the reader stops there as for any bad
  // section, after naming the key.
  for (const char* line : {"field_of_view_deg = 0\n", "field_of_view_deg = -30\n", "field_of_view_deg = nan\n",
                           "field_of_view_deg = 180.5\n", "field_of_view_deg = inf\n",
                           "field_of_view_deg = wide\n", "field_of_view_deg =\n"}) {
    SCOPED_TRACE(line);
    Robot::reset_sensor_registry();
    const fs::path path = dir / "cone.ini";
    // The bad line goes into the second section, so that sensor 1 can show that what was read
    // before it is kept.
    std::ofstream(path, std::ios::binary) << header("2") + section("rfinder01", "1") + section("rfinder02", "2", line);
    // A robot of its own is used because load_one expects the load to succeed.
    TestRobot bad(path.string());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(bad.init_sensors());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Both numbers are 2 since the id is right; the cause is named on stderr instead, ahead of the
    // general failure message.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  ID: 2, but i = 2\n");
    EXPECT_EQ(printed, err_text("[ROBOT]", "Section 'rfinder02': field_of_view_deg must be a number of degrees "
                                           "above 0 and at most 180!") + SENSOR_FAILED);
    EXPECT_NE(bad.get_sensor(1), nullptr);
    EXPECT_EQ(bad.get_sensor(2), nullptr);
  }
}

TEST_F(ConfigValuesTest, TypesAboveTheKnownOnesAreStoredUnchanged) {
  // Written out in full because section() fixes the type at 1. The number 7 must survive the
  // conversion to the sensor type and back, so an unfamiliar type is not a reason to reject the
  // section.
  Sensor* sensor = load_section("[rfinder01]\nid = 1\ntype = 7\nstd_dev = 0.01\n");
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(static_cast<int>(sensor->get_type()), 7);
}

TEST_F(ConfigValuesTest, NegativeSavedReadingsKeepOneSlotWithAWarning) {
  ::testing::internal::CaptureStderr();
  Sensor* sensor = load_one("num_of_saved_measurements = -4\n");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->get_capacity(), 1);
  EXPECT_NE(printed.find("rfinder01"), std::string::npos) << printed;
  // The capacity alone does not show that the remaining slot works, so a reading is written
  // through the robot and read back.
  Measurement m;
  m.timestamp = 1;
  m.vect_measurements = {2.0};
  m.num_of_measurements = 1;
  ASSERT_TRUE(robot->write_meas_to_sensor(1, &m));
  EXPECT_EQ(robot->get_sensor_meas(1)->vect_measurements, std::vector<double>{2.0});
}

// The shipped configurations: twelve range finders at the centre, sensor k+1
// looking along sector k, that is mount_yaw = -k * 30 degrees; pencil beams
// in one, 30 degree sonar cones in the other.
TEST_F(ConfigTest, ShippedConfigurationsHaveTwelveSectorSensors) {
  // Each file is paired with the field of view that its twelve sensors must report; none means the
  // key is absent. The paths are joined as adjacent literals, so VELTA_SOURCE_DIR must itself be a
  // string literal.
  const std::pair<const char*, std::optional<double>> files[] = {
      {VELTA_SOURCE_DIR "/config/robot_init.ini", std::nullopt},
      {VELTA_SOURCE_DIR "/config/robot_init_cone.ini", 30.0}};
  for (const auto& [file, field_of_view_deg] : files) {
    SCOPED_TRACE(file);
    // Both files use ids 1 to 12, so the second could not register its sensors beside the first's.
    Robot::reset_sensor_registry();
    TestRobot robot(file);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(robot.init_sensors());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(robot.get_num_of_sensors(), 12);
    constexpr double SECTOR_RAD = M_PI / 6;
    constexpr double YAW_TOLERANCE_RAD = 1e-12;  // the file holds 16 significant digits
    for (int k = 0; k < 12; ++k) {
      Sensor* sensor = robot.get_sensor(k + 1);
      ASSERT_NE(sensor, nullptr) << "sensor " << k + 1;
      const Pose mount = sensor->get_mount_pose();
      // Sensor ids start at 1 and sectors at 0: sensor 4 has k = 3 and must look along -3 * 30 =
      // -90 degrees, that is -pi/2. The angle is not wrapped, so sensor 12 is at -330 degrees and
      // not at +30.
      EXPECT_NEAR(mount.yaw, -k * SECTOR_RAD, YAW_TOLERANCE_RAD) << "sensor " << k + 1;
      EXPECT_EQ(mount.x, 0.0);
      EXPECT_EQ(mount.y, 0.0);
      EXPECT_EQ(mount.z, 0.0);
      EXPECT_EQ(sensor->get_type(), _SRF08);
      // The deviation is held to a range and not to one value, so the shipped figure can be tuned
      // without touching this test.
      EXPECT_GT(sensor->get_std_deviation(), 0.0);
      EXPECT_LT(sensor->get_std_deviation(), 0.1) << "a small deviation, metres";
      EXPECT_EQ(sensor->get_field_of_view_deg(), field_of_view_deg) << "sensor " << k + 1;
    }
    // One past the end: the file must not register more sensors than it counts.
    EXPECT_EQ(robot.get_sensor(13), nullptr);
  }
}

// The shipped 24: two range finders per sector, one of them on its centre line.
TEST_F(ConfigTest, ShippedConfigurationOf24HasTwoPerSector) {
  TestRobot robot(VELTA_SOURCE_DIR "/config/robot_init_24.ini");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(robot.init_sensors());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(robot.get_num_of_sensors(), 24);
  std::vector<int> per_sector(sector_law::NUM_OF_SECTORS, 0);
  for (int id = 1; id <= 24; ++id) {
    const double yaw = robot.get_sensor(id)->get_mount_pose().yaw;
    // Sectors are counted through the same function that sector_law offers for mount angles, so
    // the file is checked against that rule and not against a copy of it.
    ++per_sector[static_cast<size_t>(sector_law::sector_of_mount_yaw(yaw))];
    // Odd ids sit on the centre lines. The integer division gives the sector: id 1 gives 0, id 3
    // gives 1 and so -30 degrees, id 23 gives 11 and so -330 degrees. Even ids need only fall into
    // the right sector.
    if (id % 2 == 1) {
      EXPECT_NEAR(yaw, -(id / 2) * M_PI / 6, 1e-12) << "sensor " << id;
    }
  }
  EXPECT_EQ(per_sector, std::vector<int>(sector_law::NUM_OF_SECTORS, 2));
}

// The reader alone, as the simulator uses it: no robot, no registry.
TEST_F(ConfigTest, ReaderGivesTheSensorsBeforeABadSection) {
  // The third section claims id 7 where 3 is due, so reading stops there. The first has its own
  // yaw and capacity to show that values reach the result and not just ids.
  const fs::path path = dir / "three.ini";
  std::ofstream(path, std::ios::binary)
      << header("3") + section("rfinder01", "1", "mount_yaw = 0.5\nnum_of_saved_measurements = 4\n") +
             section("rfinder02", "2") + "[rfinder03]\nid = 7\ntype = 1\nstd_dev = 0.01\n";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const RobotConfig config = read_robot_config(path.string());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), SENSOR_FAILED);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  ID: 7, but i = 3\n");
  EXPECT_FALSE(config.complete);
  // The count repeats the header, while the list holds the sections read before the bad one. Code
  // that walks the sensors must therefore go by the size of the list, 2 here, and not by this 3.
  EXPECT_EQ(config.num_of_sensors, 3);
  ASSERT_EQ(config.sensors.size(), 2u);
  EXPECT_EQ(config.sensors[0].id, 1);
  EXPECT_EQ(config.sensors[0].mount.yaw, 0.5);
  EXPECT_EQ(config.sensors[0].capacity, 4);
  EXPECT_EQ(config.sensors[1].id, 2);
  EXPECT_EQ(config.sensors[1].std_dev, 0.01);
}

// The tens are id / 10 and may have more than one digit: 123 gives 12 and 3, hence rfinder123,
// while 9 gives 0 and 9, hence rfinder09.
TEST(RfinderName, IsThePrefixThenTheTensThenTheUnits) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "rfinder01"},   {9, "rfinder09"},    {10, "rfinder10"},
      {99, "rfinder99"},  {100, "rfinder100"}, {123, "rfinder123"}};
  for (const auto& [id, name] : cases) EXPECT_EQ(rfinder_name(id), name) << id;
}

}  // namespace

}  // namespace velta

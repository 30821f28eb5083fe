// The records' text forms and the sensor's ring of readings.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Sensor.hpp"
#include "velta.hpp"

namespace velta {

namespace {

struct NumberText {
  double value;
  const char* text;  // printf "%g": 6 significant digits
};

// Where each text comes from: %g uses scientific notation when the decimal
// exponent is below -4 or at least 6 (the precision), drops trailing zeros and
// a trailing point, and writes at least two exponent digits.
const NumberText NUMBER_TEXTS[] = {
    {0.0, "0"},
    {-1.0, "-1"},
    {1.0, "1"},
    {0.2, "0.2"},
    {M_PI, "3.14159"},       // rounded to 6 significant digits
    {-M_PI / 2, "-1.5708"},  // -1.570796.. -> trailing zero dropped
    {1.5e6, "1.5e+06"},      // exponent 6: scientific
    {123456.0, "123456"},    // exponent 5: still fixed
    {1234567.0, "1.23457e+06"},
    {999999.5, "1e+06"},  // rounds up into the next decade
    {1e-5, "1e-05"},      // exponent -5: scientific
    {0.0001, "0.0001"},   // exponent -4: still fixed
    {0.000123456789, "0.000123457"},
    {-0.0, "-0"},
    {2.5, "2.5"},
    {1e100, "1e+100"},
};

TEST(PoseText, EveryFieldUsesTheSixDigitForm) {
  for (const NumberText& n : NUMBER_TEXTS) {
    const std::string t = n.text;
    const std::string six = t + " " + t + " " + t + " " + t + " " + t + " " + t;
    EXPECT_EQ(Pose(n.value, n.value, n.value, n.value, n.value, n.value).to_string(), six)
        << "value " << n.value;
    EXPECT_EQ(Velocity(n.value, n.value, n.value, n.value, n.value, n.value).to_string(), six)
        << "value " << n.value;
  }
}

TEST(PoseText, FieldsInOrderSingleBlanks) {
  EXPECT_EQ(Pose(0, -1, 1, 0, 0, 0).to_string(), "0 -1 1 0 0 0");  // the initial robot pose
  EXPECT_EQ(Pose(1, 2, 3, 4, 5, 6).to_string(), "1 2 3 4 5 6");
  EXPECT_EQ(Velocity(0.2, 0, 0, 0, 0, 0).to_string(), "0.2 0 0 0 0 0");
  EXPECT_EQ(Velocity(1, 2, 3, 4, 5, 6).to_string(), "1 2 3 4 5 6");
}

Measurement reading(double timestamp, std::vector<double> values) {
  Measurement m;
  m.timestamp = timestamp;
  m.type = _SRF08;
  m.num_of_measurements = static_cast<int>(values.size());
  m.vect_measurements = std::move(values);
  return m;
}

void expect_same(const Measurement& a, const Measurement& b) {
  EXPECT_EQ(a.timestamp, b.timestamp);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.num_of_measurements, b.num_of_measurements);
  EXPECT_EQ(a.vect_measurements, b.vect_measurements);
}

TEST(MeasurementRecord, CopyAssignmentCopiesAllFieldsAndLeavesTheSource) {
  const Measurement source = reading(12.5, {1.25, 3.5});
  Measurement target;
  target = source;
  expect_same(target, source);
  EXPECT_EQ(source.vect_measurements, (std::vector<double>{1.25, 3.5}));
  target.vect_measurements[0] = 9.0;
  EXPECT_EQ(source.vect_measurements[0], 1.25) << "values must be copied, not shared";
}

TEST(MeasurementRecord, MoveAssignmentMovesAllFields) {
  Measurement source = reading(7.0, {2.0, 4.0});
  Measurement target;
  target = std::move(source);
  expect_same(target, reading(7.0, {2.0, 4.0}));
}

// A reading whose time stamp and value both carry its number k.
Measurement numbered(int k) { return reading(k, {static_cast<double>(k)}); }

struct RingCase {
  const char* name;
  int capacity;
  int writes;  // readings 1..writes, in order
  std::optional<int> expected;  // number of the reading read back, none = empty
};
// Test names and failure messages show the case by its name.
void PrintTo(const RingCase& c, std::ostream* out) { *out << c.name; }

class RingTest : public ::testing::TestWithParam<RingCase> {};

// The ring hands out the newest reading (the one written last), whatever its
// capacity, and reports empty only before the first write.
TEST_P(RingTest, ReadYieldsNewestReading) {
  const RingCase& c = GetParam();
  Sensor sensor(7, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, c.capacity);
  for (int k = 1; k <= c.writes; ++k) {
    const Measurement m = numbered(k);
    ASSERT_TRUE(sensor.write_meas(&m));
  }
  ::testing::internal::CaptureStdout();
  const std::optional<Measurement> first = sensor.get_last_meas();
  const std::optional<Measurement> again = sensor.get_last_meas();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  if (!c.expected) {
    EXPECT_FALSE(first);
    EXPECT_FALSE(again);
    EXPECT_EQ(printed, "Measurement is empty (id = 7)!\nMeasurement is empty (id = 7)!\n");
    return;
  }
  ASSERT_TRUE(first);
  ASSERT_TRUE(again) << "a read must not change the ring";
  expect_same(*first, numbered(*c.expected));
  expect_same(*again, numbered(*c.expected));
  EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, RingTest,
    ::testing::Values(RingCase{"Fresh1", 1, 0, std::nullopt}, RingCase{"One1", 1, 1, 1},
                      RingCase{"Two1", 1, 2, 2}, RingCase{"Fresh3", 3, 0, std::nullopt},
                      RingCase{"One3", 3, 1, 1}, RingCase{"Two3", 3, 2, 2},
                      RingCase{"Three3", 3, 3, 3}, RingCase{"Four3", 3, 4, 4},
                      RingCase{"Seven3", 3, 7, 7}),
    [](const ::testing::TestParamInfo<RingCase>& case_info) { return case_info.param.name; });

TEST(Ring, ReadAfterEveryWriteFollowsTheNewestAcrossWrapArounds) {
  Sensor sensor(3, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 3);
  for (int k = 1; k <= 10; ++k) {
    const Measurement m = numbered(k);
    ASSERT_TRUE(sensor.write_meas(&m));
    const std::optional<Measurement> read = sensor.get_last_meas();
    ASSERT_TRUE(read) << "after write " << k;
    expect_same(*read, m);
  }
}

TEST(Ring, HandsOutCopies) {
  Sensor sensor(1, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 1);
  const Measurement m = numbered(5);
  ASSERT_TRUE(sensor.write_meas(&m));
  std::optional<Measurement> read = sensor.get_last_meas();
  ASSERT_TRUE(read);
  read->vect_measurements[0] = -1.0;
  expect_same(*sensor.get_last_meas(), m);
}

TEST(Ring, NullWriteIsRefusedAndLeavesTheWriteIndex) {
  Sensor sensor(2, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 3);
  const Measurement m1 = numbered(1);
  ASSERT_TRUE(sensor.write_meas(&m1));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sensor.write_meas(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\n\033[1;31m[SENSOR] \033[0;39mNull pointer exception - Measurement.\n");
  // Had the index moved, the newest slot would now be an empty one.
  std::optional<Measurement> read = sensor.get_last_meas();
  ASSERT_TRUE(read);
  expect_same(*read, m1);
  const Measurement m2 = numbered(2);
  ASSERT_TRUE(sensor.write_meas(&m2));
  read = sensor.get_last_meas();
  ASSERT_TRUE(read);
  expect_same(*read, m2);
}

TEST(Ring, ReadingWithoutValuesIsStoredAsAnEmptySlot) {
  Sensor sensor(4, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 1);
  const Measurement m1 = numbered(1);
  const Measurement no_values = reading(2.0, {});
  ASSERT_TRUE(sensor.write_meas(&m1));
  ASSERT_TRUE(sensor.write_meas(&no_values));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(sensor.get_last_meas());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Measurement is empty (id = 4)!\n");
}

TEST(SensorDescription, KeepsWhatItWasGiven) {
  Sensor sensor(9, _SHARP, Pose(0.1, -0.2, 0.3, 1.5, 0.05, -0.05), 0.25, 4);
  EXPECT_EQ(sensor.get_id(), 9);
  EXPECT_EQ(sensor.get_type(), _SHARP);
  EXPECT_EQ(sensor.get_std_deviation(), 0.25);
  EXPECT_EQ(sensor.get_capacity(), 4);
  EXPECT_EQ(sensor.get_mount_pose().to_string(), "0.1 -0.2 0.3 1.5 0.05 -0.05");
}

}  // namespace

}  // namespace velta

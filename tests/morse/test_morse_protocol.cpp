// The simulator's text formats: replies, stream names, stream messages.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morse_protocol.hpp"

namespace velta {

namespace {

// ---- replies ----

struct SkipCase {
  // Becomes the last part of the test's name through the lambda at the instantiation, so gtest
  // requires it to be unique in the table and made of letters, digits and underscores.
  const char* label;
  std::string reply;
  bool success;
  std::string result;  // what is left (the reply itself when not a success)
  // "unset" is the value the test puts in beforehand; a failing row that expects it proves that
  // the id is not written on failure.
  std::string id;
};

// Test names, not bytes, in the test list.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.label; }

// Replies as the simulator words them: "<id> <STATUS>[ <result>]\n".
const SkipCase SKIP_CASES[] = {
    {"list", "id SUCCESS [\"quad.imu\"]\n", true, "[\"quad.imu\"]\n", "id"},
    {"port", "r3 SUCCESS 60003\n", true, "60003\n", "r3"},
    {"bare_word", "SUCCESS", true, "", ""},
    {"separator_only", "SUCCESS ", true, "", ""},
    {"any_separator", "id SUCCESS:42", true, "42", "id"},
    {"first_occurrence", "a SUCCESS b SUCCESS c", true, "b SUCCESS c", "a"},
    {"failed", " FAILED \"Malformed request! \"\n", false, " FAILED \"Malformed request! \"\n", "unset"},
    // The status word after the id decides, not a SUCCESS in the reason.
    {"failed_quoting_success", "r2 FAILED \"SUCCESS\"\n", false, "r2 FAILED \"SUCCESS\"\n", "unset"},
    {"preempted_then_success", "r2 PREEMPTED SUCCESS 1", false, "r2 PREEMPTED SUCCESS 1", "unset"},
    {"success_quoting_failed", "r2 SUCCESS [\"FAILED\"]", true, "[\"FAILED\"]", "r2"},
    {"lower_case", "id success 1", false, "id success 1", "unset"},
    {"empty", "", false, "", "unset"},
};

// Empty on purpose: it ties the row type to a suite name so that TEST_P can read rows with
// GetParam().
class SkipSuccess : public testing::TestWithParam<SkipCase> {};

// The reply is edited in place, so each call gets its own copy. A success drops everything through
// the first status word plus one character after it, whatever that is: "id SUCCESS:42" leaves "42"
// and the id "id", while "a SUCCESS b SUCCESS c" leaves "b SUCCESS c". A failure leaves the text
// whole.
TEST_P(SkipSuccess, CutsToTheResult) {
  const SkipCase& c = GetParam();
  std::string text = c.reply;
  // Not empty, so that a bare "SUCCESS", which must write an empty id, can be told from a call
  // that wrote nothing.
  std::string id = "unset";
  EXPECT_EQ(skip_success(text, &id), c.success);
  EXPECT_EQ(text, c.result);
  EXPECT_EQ(id, c.id);
  // The id pointer may be left out; the cut and the return value must be the same without it.
  std::string without_id = c.reply;
  EXPECT_EQ(skip_success(without_id), c.success);
  EXPECT_EQ(without_id, c.result);
}

INSTANTIATE_TEST_SUITE_P(Replies, SkipSuccess, testing::ValuesIn(SKIP_CASES),
                         [](const testing::TestParamInfo<SkipCase>& case_info) { return case_info.param.label; });

struct IntegerCase {
  std::string text;
  // No value means the text must be refused as a port.
  std::optional<int> value;
};

// Accepted are digits with a value from 1 to 65535, with white space around them allowed: " 4001
// \r\n" gives 4001. Zero and 65536 fall just outside the range, and the twenty-digit text must be
// refused rather than wrapped into some valid port.
TEST(PortFromResult, OnlyRealPorts) {
  const IntegerCase cases[] = {
      {"60003\n", 60003},   {" 4001 \r\n", 4001},  {"65535", 65535},          {"1", 1},
      {"0", std::nullopt},  {"65536", std::nullopt}, {"-1", std::nullopt},
      {"\"Stream unavailable\"", std::nullopt},      {"", std::nullopt},
      // Digits alone: what a lenient reading would take for 1, 61005, 61006.
      {"1e308", std::nullopt}, {"61005.7", std::nullopt}, {"61006abc", std::nullopt},
      {" 4001 junk", std::nullopt}, {"+4001", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  // The rows share one test, so the text is printed to tell which of them failed; EXPECT lets the
  // remaining rows run.
  for (const IntegerCase& c : cases) EXPECT_EQ(port_from_result(c.text), c.value) << c.text;
}

struct NameCase {
  std::string name;
  bool is_range_finder;
  // Compared just for range finders; in the other rows the 0 is a filler.
  int id_number;
};

// "rfinder" at positions 5 to 11 marks a range finder; its id is the two
// digits that end the name, and anything else carries none (0).
const NameCase NAME_CASES[] = {
    {"quad.rfinder03", true, 3},  {"quad.rfinder12", true, 12},  {"quad.rfinder00", true, 0},
    {"quad.rfinder123", true, 0}, {"quad.rfinder7", true, 0},    {"quad.rfinder", true, 0},
    {"quad.rfinderxy", true, 0},  {"quad.rfinder-1", true, 0},   {"quad.rfinder 4", true, 0},
    {"quad.rfinder 3", true, 0},  {"quad.rfinder+3", true, 0},   {"quad.rfinder03x", true, 0},
    {"abcd.rfinder05", true, 5},  {"quad.rfinde", false, 0},     {"quad.real_pose", false, 0},
    {"rfinder01", false, 0},      {"", false, 0},
};

// In "quad.rfinder03" the prefix takes positions 0 to 4 and the word 5 to 11, which leaves "03"
// and so id 3. "quad.rfinder123" is still a range finder, but three digits give 0, the same number
// that a real "00" gives. "rfinder01" has the word at position 0 and is no range finder.
TEST(ClassifyStreamName, Table) {
  for (const NameCase& c : NAME_CASES) {
    const StreamNameKind kind = classify_stream_name(c.name);
    EXPECT_EQ(kind.is_range_finder, c.is_range_finder) << c.name;
    // What the id number holds for other names is deliberately not pinned down here.
    if (c.is_range_finder) {
      EXPECT_EQ(kind.id_number, c.id_number) << c.name;
    }
  }
}

// A quote or line feed inside a name could end the quoted text early and start a further request,
// as the first refused name shows with its setvel line. Spaces and even the empty name pass, so
// this check does not tell whether a name exists.
TEST(StreamNameFitsRequest, NoQuoteBackslashOrControlCharacter) {
  for (const char* fits : {"quad.real_pose", "quad.rfinder03", "a b", ""}) {
    EXPECT_TRUE(stream_name_fits_request(fits)) << fits;
  }
  // These are std::string rather than const char* because of the last one: it needs the explicit
  // length 3, or it would end at its zero byte and arrive as plain "a".
  for (const std::string& refused : {std::string("quad.x\"] \nid quad.ctrl setvel [9, 0, 0, 0, 0]"), std::string("a\\b"),
                                    std::string("a\nb"), std::string("a\rb"), std::string("a\x1b[2Jb"),
                                    std::string("a\0b", 3)}) {
    EXPECT_FALSE(stream_name_fits_request(refused)) << refused;
  }
}

struct RefusalCase {
  const char* label;
  std::string line;
  bool refused;
};

// Test names, not bytes, in the test list.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

// Arrays and objects count towards the same depth, and brackets inside a string do not count. In
// escaped_quote_in_string the quote after the backslash does not end the string, so the depth
// stays 1. In escaped_backslash_ends_string the two backslashes form one character, the next quote
// does end the string, and the object plus five arrays reach depth 6. An empty line is not refused
// here; the decoders report it as PARSE.
const RefusalCase REFUSAL_CASES[] = {
    {"pose", "{\"x\": 1, \"y\": 2, \"z\": 0.5, \"yaw\": 0.1, \"pitch\": 0, \"roll\": 0}", false},
    {"velocity", "{\"linear_velocity\": [0, 0, 0], \"angular_velocity\": [0, 0, 0]}", false},
    {"four_levels", "[[[[1]]]]", false},
    {"five_levels", "[[[[[1]]]]]", true},
    {"deep_objects", "{\"a\": {\"b\": {\"c\": {\"d\": {\"e\": 1}}}}}", true},
    {"deep_after_closing", "[[[[]]]] [[[[[1]]]]]", true},
    {"brackets_in_strings", "{\"range\": \"[[[[[[[[\", \"t\": \"{{{{{{\"}", false},
    {"escaped_quote_in_string", "{\"a\": \"\\\"[[[[[[\"}", false},
    {"escaped_backslash_ends_string", "{\"a\": \"\\\\\", \"b\": [[[[[1]]]]]}", true},
    {"zero_byte", std::string("{\"range\": 1, \"timestamp\": 2}") + std::string(1, '\0') + "garbage", true},
    {"empty", "", false},
};

class LineRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(LineRefusal, RefusesWhatNoMessageOfTheSimulatorIs) {
  const RefusalCase& c = GetParam();
  const std::optional<std::string> reason = line_refusal(c.line);
  // If a good line is refused, the reason is printed with the failure.
  EXPECT_EQ(reason.has_value(), c.refused) << reason.value_or("");
}

INSTANTIATE_TEST_SUITE_P(Lines, LineRefusal, testing::ValuesIn(REFUSAL_CASES),
                         [](const testing::TestParamInfo<RefusalCase>& case_info) { return case_info.param.label; });

// Pins the exact wording. The explicit length 4 keeps the zero byte and the "x" behind it in the
// string. The second line is balanced, so its depth of 32000 is the sole ground for refusing it.
TEST(LineRefusal, NamesTheReason) {
  EXPECT_EQ(line_refusal(std::string("{}\0x", 4)), "it holds a zero byte");
  EXPECT_EQ(line_refusal(std::string(32000, '[') + std::string(32000, ']')),
            "it is nested deeper than 4 levels");
}

struct NamesCase {
  const char* label;
  std::string text;
  DecodeFailure failure;
  // The whole list after the call, which on failure is still what the test put in.
  std::vector<std::string> names;
};

// Test names, not bytes, in the test list.
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.label; }

// Text that is not JSON gives PARSE, such as the single-quoted list; valid JSON of another shape
// gives TYPE. The row with "quad.imu" and 1 shows that a good first element must not be stored
// when a later one is wrong.
const NamesCase NAMES_CASES[] = {
    {"three", "[\"quad.real_pose\", \"quad.velocity\", \"quad.rfinder03\"]\n", DecodeFailure::NONE,
     {"quad.real_pose", "quad.velocity", "quad.rfinder03"}},
    {"empty_list", "[]", DecodeFailure::NONE, {}},
    {"not_all_texts", "[\"quad.imu\", 1]", DecodeFailure::TYPE, {"untouched"}},
    {"an_object", "{\"quad.imu\": 60000}", DecodeFailure::TYPE, {"untouched"}},
    {"a_lone_text", "\"quad.imu\"", DecodeFailure::TYPE, {"untouched"}},
    {"cut", "[\"quad.imu\", \"quad.ve", DecodeFailure::PARSE, {"untouched"}},
    {"python_literal", "['quad.imu']", DecodeFailure::PARSE, {"untouched"}},
    {"nothing", "", DecodeFailure::PARSE, {"untouched"}},
};

class StreamNames : public testing::TestWithParam<NamesCase> {};

TEST_P(StreamNames, DecodesOnlyAnArrayOfTexts) {
  const NamesCase& c = GetParam();
  // Filled beforehand to check both outcomes: a success must replace the old content, so "[]"
  // leaves an empty list, and a failure must keep it.
  std::vector<std::string> names = {"untouched"};
  const DecodeStatus status = decode_stream_names(c.text, names);
  EXPECT_EQ(status.failure, c.failure) << status.what;
  // The explanation is present exactly when decoding failed.
  EXPECT_EQ(status.ok(), status.what.empty());
  EXPECT_EQ(names, c.names);
}

INSTANTIATE_TEST_SUITE_P(Lists, StreamNames, testing::ValuesIn(NAMES_CASES),
                         [](const testing::TestParamInfo<NamesCase>& case_info) { return case_info.param.label; });

// ---- stream messages ----

enum class Stream { POSE, VELOCITY, IMU, RFINDER };

// A record's fields in order, so one table covers all four decoders:
// pose x y z yaw pitch roll; velocity vx vy vz vyaw vpitch vroll; imu
// timestamp ax ay az vyaw vpitch vroll; rfinder timestamp range count.
using Fields = std::vector<double>;

// No message in the table carries this value, so a field that still holds it was not written.
constexpr double SENTINEL = -12345.0;  // what an untouched record holds

// Starts with a record full of sentinels, runs the stream's decoder on it and flattens the record
// into doubles. The fields are copied out whatever the status, so a decoder that fails halfway and
// leaves some values behind is caught by the caller's comparison.
DecodeStatus decode_fields(Stream stream, const std::string& text, Fields& fields) {
  switch (stream) {
    case Stream::POSE: {
      Pose p(SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL);
      const DecodeStatus status = decode_pose(text, p);
      fields = {p.x, p.y, p.z, p.yaw, p.pitch, p.roll};
      return status;
    }
    case Stream::VELOCITY: {
      Velocity v(SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL);
      const DecodeStatus status = decode_velocity(text, v);
      // The message gives rates about x, y, z, but the record lists yaw first: "angular_velocity"
      // [0.1, 0.2, 0.3] must come out as vyaw 0.3, vpitch 0.2, vroll 0.1.
      fields = {v.vx, v.vy, v.vz, v.vyaw, v.vpitch, v.vroll};
      return status;
    }
    case Stream::IMU: {
      IMU s{SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL};
      const DecodeStatus status = decode_imu(text, s);
      // The same reversal as for velocity: ang_x 1, ang_y 2, ang_z 3 end up as 3, 2, 1 in the last
      // three fields.
      fields = {s.timestamp, s.ax, s.ay, s.az, s.vyaw, s.vpitch, s.vroll};
      return status;
    }
    case Stream::RFINDER: {
      Measurement m;
      m.timestamp = SENTINEL;
      // Differs from the _UNKNOWN that a success must set, so the checks below can tell a written
      // type from an untouched one.
      m.type = _SRF08;
      m.num_of_measurements = 0;
      const DecodeStatus status = decode_rfinder(text, m);
      // A failed decode leaves the vector empty, and indexing it would then be undefined; the
      // sentinel stands in and matches UNTOUCHED_RF.
      fields = {m.timestamp, m.vect_measurements.empty() ? SENTINEL : m.vect_measurements[0],
                static_cast<double>(m.num_of_measurements)};
      // The type and the vector's size have no place among the compared fields, so they are
      // checked here.
      if (status.ok()) {
        EXPECT_EQ(m.type, _UNKNOWN);
        EXPECT_EQ(m.vect_measurements.size(), 1u);
      } else {
        EXPECT_EQ(m.type, _SRF08);
        EXPECT_TRUE(m.vect_measurements.empty());
      }
      return status;
    }
  }
  // Each enumerator returns above, so this is reached just for a value outside the enum. The
  // fields then stay empty and the caller's size check fails.
  return {};
}

struct MessageCase {
  const char* label;
  Stream stream;
  std::string text;
  DecodeFailure failure;
  Fields fields;  // on failure: every field still the sentinel
};

// Test names, not bytes, in the test list.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }

const Fields UNTOUCHED_6(6, SENTINEL);
const Fields UNTOUCHED_7(7, SENTINEL);
// The third field is the measurement count, which starts at 0 rather than at the sentinel.
const Fields UNTOUCHED_RF = {SENTINEL, SENTINEL, 0};
constexpr DecodeFailure OK = DecodeFailure::NONE;
// The text is not one complete JSON value: cut short, empty, holding NaN or Infinity, or followed
// by a second object.
constexpr DecodeFailure PARSE = DecodeFailure::PARSE;
// The JSON is well formed but does not fit the record: a missing key, a text, boolean or null
// where a number belongs, an array with fewer than three elements, or a number too large for a
// double, such as 1e999.
constexpr DecodeFailure TYPE = DecodeFailure::TYPE;

// Lines as the simulator sends them (simulator-protocol.md) and the ways
// they can go wrong. The real simulator writes single-precision values
// (0.2 as 0.20000000298023224) and non-finite ones as Infinity / NaN, which
// are not JSON.
const MessageCase MESSAGE_CASES[] = {
    {"pose_integers_and_fractions", Stream::POSE,
     R"({"x": 1, "y": 2, "z": 0.5, "yaw": 0.1, "pitch": 0, "roll": 0})", OK, {1, 2, 0.5, 0.1, 0, 0}},
    {"pose_as_sent_with_line_feed", Stream::POSE,
     "{\"timestamp\": 12.5, \"x\": 1.0, \"y\": -1.0, \"z\": 1.0, \"yaw\": 0.0, \"pitch\": 0.0, \"roll\": 0.0}\n",
     OK, {1, -1, 1, 0, 0, 0}},
    {"pose_single_precision", Stream::POSE,
     R"({"x": 0.20000000298023224, "y": 0, "z": 0, "yaw": -3.1415927410125732, "pitch": 0, "roll": 0})", OK,
     {0.20000000298023224, 0, 0, -3.1415927410125732, 0, 0}},
    {"pose_carriage_return", Stream::POSE, "{\"x\":1,\"y\":1,\"z\":1,\"yaw\":1,\"pitch\":1,\"roll\":1}\r",
     OK, {1, 1, 1, 1, 1, 1}},
    {"pose_without_roll", Stream::POSE, R"({"x": 1, "y": 2, "z": 0.5, "yaw": 0.1, "pitch": 0})", TYPE,
     UNTOUCHED_6},
    {"pose_cut", Stream::POSE, R"({"x": 1, "y": 2, "z": 0.5, "yaw)", PARSE, UNTOUCHED_6},
    {"pose_two_objects", Stream::POSE,
     R"({"x":1,"y":1,"z":1,"yaw":1,"pitch":1,"roll":1}{"x":2,"y":2,"z":2,"yaw":2,"pitch":2,"roll":2})", PARSE,
     UNTOUCHED_6},
    {"pose_not_an_object", Stream::POSE, "[1, 2, 3, 4, 5, 6]", TYPE, UNTOUCHED_6},
    {"pose_a_number", Stream::POSE, "42", TYPE, UNTOUCHED_6},
    {"pose_text_value", Stream::POSE, R"({"x": "1", "y": 2, "z": 0, "yaw": 0, "pitch": 0, "roll": 0})", TYPE,
     UNTOUCHED_6},
    {"pose_boolean_value", Stream::POSE, R"({"x": true, "y": 2, "z": 0, "yaw": 0, "pitch": 0, "roll": 0})",
     TYPE, UNTOUCHED_6},
    {"pose_infinity", Stream::POSE, R"({"x": Infinity, "y": 2, "z": 0, "yaw": 0, "pitch": 0, "roll": 0})",
     PARSE, UNTOUCHED_6},
    {"pose_nan", Stream::POSE, R"({"x": NaN, "y": 2, "z": 0, "yaw": 0, "pitch": 0, "roll": 0})", PARSE,
     UNTOUCHED_6},
    {"pose_overflowing_number", Stream::POSE,
     R"({"x": 1e999, "y": 2, "z": 0, "yaw": 0, "pitch": 0, "roll": 0})", TYPE, UNTOUCHED_6},
    {"pose_empty_line", Stream::POSE, "", PARSE, UNTOUCHED_6},
    {"velocity_rates_about_x_y_z", Stream::VELOCITY,
     R"({"timestamp": 12.5, "linear_velocity": [0.2, 0.0, 0.0], "angular_velocity": [0.1, 0.2, 0.3], "world_linear_velocity": [0.2, 0.0, 0.0]})",
     OK, {0.2, 0, 0, 0.3, 0.2, 0.1}},
    {"velocity_extra_elements", Stream::VELOCITY,
     R"({"linear_velocity": [1, 2, 3, 4], "angular_velocity": [5, 6, 7, 8]})", OK, {1, 2, 3, 7, 6, 5}},
    {"velocity_short_array", Stream::VELOCITY,
     R"({"linear_velocity": [0.2, 0.0], "angular_velocity": [0.1, 0.2, 0.3]})", TYPE, UNTOUCHED_6},
    {"velocity_not_an_array", Stream::VELOCITY, R"({"linear_velocity": 0.2, "angular_velocity": [0, 0, 0]})",
     TYPE, UNTOUCHED_6},
    {"velocity_missing_angular", Stream::VELOCITY, R"({"linear_velocity": [0, 0, 0]})", TYPE, UNTOUCHED_6},
    {"imu_rates", Stream::IMU,
     R"({"timestamp": 12.5, "acc_x": 0.5, "acc_y": -0.5, "acc_z": 9.81, "ang_x": 1, "ang_y": 2, "ang_z": 3})", OK,
     {12.5, 0.5, -0.5, 9.81, 3, 2, 1}},
    {"imu_missing_ang_z", Stream::IMU,
     R"({"timestamp": 12.5, "acc_x": 0, "acc_y": 0, "acc_z": 9.81, "ang_x": 1, "ang_y": 2})", TYPE, UNTOUCHED_7},
    {"imu_nan", Stream::IMU,
     R"({"timestamp": 1, "acc_x": NaN, "acc_y": 0, "acc_z": 9.81, "ang_x": 0, "ang_y": 0, "ang_z": 0})", PARSE,
     UNTOUCHED_7},
    {"rfinder_fractions", Stream::RFINDER, R"({"range": 2.5, "timestamp": 7.5})", OK, {7.5, 2.5, 1}},
    {"rfinder_as_sent", Stream::RFINDER, "{\"timestamp\": 12, \"range\": 6}\n", OK, {12, 6, 1}},
    {"rfinder_extra_keys", Stream::RFINDER, R"({"timestamp": 1, "range": 2.37, "name": "quad", "hits": [1]})",
     OK, {1, 2.37, 1}},
    {"rfinder_without_timestamp", Stream::RFINDER, R"({"range": 2.5})", TYPE, UNTOUCHED_RF},
    {"rfinder_infinity", Stream::RFINDER, R"({"timestamp": 1, "range": Infinity})", PARSE, UNTOUCHED_RF},
    {"rfinder_negative_infinity", Stream::RFINDER, R"({"timestamp": 1, "range": -Infinity})", PARSE,
     UNTOUCHED_RF},
    {"rfinder_range_null", Stream::RFINDER, R"({"timestamp": 1, "range": null})", TYPE, UNTOUCHED_RF},
    {"rfinder_two_objects", Stream::RFINDER, R"({"timestamp": 1, "range": 2} {"timestamp": 2, "range": 3})",
     PARSE, UNTOUCHED_RF},
    {"rfinder_half_line", Stream::RFINDER, R"(ge": 2.5})", PARSE, UNTOUCHED_RF},
};

class Decoders : public testing::TestWithParam<MessageCase> {};

// Checks the status and the fields for failing rows too, since a failed decode must leave the
// record as it was.
TEST_P(Decoders, LineToRecordOrFailure) {
  const MessageCase& c = GetParam();
  Fields fields;
  const DecodeStatus status = decode_fields(c.stream, c.text, fields);
  EXPECT_EQ(status.failure, c.failure) << status.what;
  // A failure carries the library's own text for the "JSON exception: " line.
  EXPECT_EQ(status.ok(), status.what.empty()) << status.what;
  // ASSERT, not EXPECT: the loop below indexes both lists by the first one's size, so a row with
  // too few expected values must stop here instead of reading past its end.
  ASSERT_EQ(fields.size(), c.fields.size());
  // Compares within a few units in the last place, so values such as 0.20000000298023224 are held
  // to full double precision.
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_DOUBLE_EQ(fields[i], c.fields[i]) << "field " << i;
}

// A row is listed as, for example, Messages/Decoders.LineToRecordOrFailure/pose_cut, which can be
// given to --gtest_filter to run it alone.
INSTANTIATE_TEST_SUITE_P(Messages, Decoders, testing::ValuesIn(MESSAGE_CASES),
                         [](const testing::TestParamInfo<MessageCase>& case_info) { return case_info.param.label; });

}  // namespace

}  // namespace velta

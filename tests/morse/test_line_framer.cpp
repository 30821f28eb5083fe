// Framing a byte stream into lines, whatever the reads bring.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LineFramer.hpp"

namespace velta {

namespace {

struct FramingCase {
  const char* label;
  size_t max_line_bytes;
  std::vector<std::string> reads;
  std::vector<std::string> lines;  // every complete line, in order
  size_t overlong;                 // over-long lines dropped
  size_t left_buffered;            // bytes of the unfinished line at the end
};

// Test names, not bytes, in the test list.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.label; }

constexpr size_t SMALL_BOUND = 4;
const size_t BIG = LineFramer::DEFAULT_MAX_LINE_BYTES;

const FramingCase FRAMING_CASES[] = {
    {"one_line_per_read", BIG, {"a\n", "b\n"}, {"a", "b"}, 0, 0},
    {"two_lines_in_one_read", BIG, {"a\nb\n"}, {"a", "b"}, 0, 0},
    {"line_split_across_reads", BIG, {"ab", "c\n"}, {"abc"}, 0, 0},
    {"splits_inside_and_between", BIG, {"a\nb", "c\nd", "\n"}, {"a", "bc", "d"}, 0, 0},
    {"unfinished_line_kept", BIG, {"a\nbc"}, {"a"}, 0, 2},
    {"empty_lines_are_lines", BIG, {"\n\n"}, {"", ""}, 0, 0},
    {"read_without_bytes", BIG, {"a", "", "\n"}, {"a"}, 0, 0},
    {"exactly_the_bound", SMALL_BOUND, {"1234\n"}, {"1234"}, 0, 0},
    {"bound_reached_unfinished", SMALL_BOUND, {"1234"}, {}, 0, 4},
    {"overlong_in_one_read", SMALL_BOUND, {"12345\nok\n"}, {"ok"}, 1, 0},
    {"overlong_across_reads", SMALL_BOUND, {"123", "45", "6\nok\n"}, {"ok"}, 1, 0},
    {"overlong_skipped_over_many_reads", SMALL_BOUND, {"12345", "678", "9", "0\nok\n"}, {"ok"}, 1, 0},
    {"overlong_then_unfinished", SMALL_BOUND, {"12345", "6\nab"}, {}, 1, 2},
    {"two_overlong_lines", SMALL_BOUND, {"12345\n678910\nok\n"}, {"ok"}, 2, 0},
    {"overlong_complete_then_tail", SMALL_BOUND, {"12345\n", "abcde"}, {}, 2, 0},
};

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, EveryCompleteLineOnceInOrder) {
  const FramingCase& c = GetParam();
  LineFramer framer(c.max_line_bytes);
  std::vector<std::string> lines;
  size_t overlong = 0;
  for (const std::string& read : c.reads) {
    framer.feed(read.data(), read.size());
    while (const auto line = framer.next_line()) {
      // Handed out as a C string: the byte after the view is a zero.
      EXPECT_EQ(line->data()[line->size()], '\0');
      lines.emplace_back(*line);
    }
    overlong += framer.take_overlong_count();
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(overlong, c.overlong);
  EXPECT_EQ(framer.buffered_bytes(), c.left_buffered);
}

INSTANTIATE_TEST_SUITE_P(Reads, Framing, testing::ValuesIn(FRAMING_CASES),
                         [](const testing::TestParamInfo<FramingCase>& case_info) { return case_info.param.label; });

// A stream's reads are 1024 bytes; a line of 1500 bytes spans two of them.
TEST(Framing, LineLongerThanOneReadComesOutWhole) {
  constexpr size_t READ_BYTES = 1024;
  const std::string line(1500, 'x');
  const std::string stream = line + "\n";
  LineFramer framer;
  std::vector<std::string> lines;
  for (size_t at = 0; at < stream.size(); at += READ_BYTES) {
    const std::string read = stream.substr(at, READ_BYTES);
    framer.feed(read.data(), read.size());
    while (const auto out = framer.next_line()) lines.emplace_back(*out);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], line);
}

// A peer that never sends a line feed cannot make the framer grow past its
// bound plus one read.
TEST(Framing, EndlessLineStaysBounded) {
  constexpr size_t READ_BYTES = 1024;
  constexpr size_t TOTAL_BYTES = 1 << 20;
  const std::string read(READ_BYTES, 'x');
  LineFramer framer;
  size_t overlong = 0;
  for (size_t sent = 0; sent < TOTAL_BYTES; sent += READ_BYTES) {
    framer.feed(read.data(), read.size());
    EXPECT_FALSE(framer.next_line());
    EXPECT_LE(framer.buffered_bytes(), LineFramer::DEFAULT_MAX_LINE_BYTES);
    overlong += framer.take_overlong_count();
  }
  EXPECT_EQ(overlong, 1u);
  framer.feed("\nok\n", 4);
  const auto line = framer.next_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "ok");
}

}  // namespace

}  // namespace velta

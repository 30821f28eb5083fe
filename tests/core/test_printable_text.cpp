// Peer text on the console: bounded, and with nothing a terminal would obey.

#include <string>

#include <gtest/gtest.h>

#include "printable_text.hpp"

namespace velta {

namespace {

struct ExcerptCase {
  const char* label;
  std::string text;
  size_t max_bytes;
  std::string shown;
};

// Test names, not bytes, in the test list.
void PrintTo(const ExcerptCase& c, std::ostream* os) { *os << c.label; }

const ExcerptCase EXCERPT_CASES[] = {
    {"plain", "{\"range\": 2.5}", 200, "{\"range\": 2.5}"},
    {"empty", "", 200, ""},
    {"escape_sequence", "\x1b[2J\x1b]0;owned\x07", 200, "\\x1b[2J\\x1b]0;owned\\x07"},
    {"line_ends_and_tab", "a\nb\rc\td", 200, "a\\nb\\rc\\td"},
    {"backslash", "a\\nb", 200, "a\\\\nb"},
    {"zero_and_high_bytes", std::string("a\0\x7f\x9b\xff", 5), 200, "a\\x00\\x7f\\x9b\\xff"},
    {"exactly_the_bound", std::string(10, 'x'), 10, std::string(10, 'x')},
    {"one_over_the_bound", std::string(11, 'x'), 10, std::string(10, 'x') + " ... (1 bytes left out)"},
    // The bound counts the peer's bytes, not the escapes shown for them.
    {"escapes_within_the_bound", std::string(300, '\x1b'), 2, "\\x1b\\x1b ... (298 bytes left out)"},
    {"a_flood", std::string(36 * 1024 * 1024, 'a'), EXCERPT_BYTES,
     std::string(EXCERPT_BYTES, 'a') + " ... (" + std::to_string(36 * 1024 * 1024 - EXCERPT_BYTES) +
         " bytes left out)"},
};

class PrintableExcerpt : public testing::TestWithParam<ExcerptCase> {};

TEST_P(PrintableExcerpt, BoundedAndEscaped) {
  const ExcerptCase& c = GetParam();
  EXPECT_EQ(printable_excerpt(c.text, c.max_bytes), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, PrintableExcerpt, testing::ValuesIn(EXCERPT_CASES),
                         [](const testing::TestParamInfo<ExcerptCase>& case_info) { return case_info.param.label; });

}  // namespace

}  // namespace velta

// The optional "streams" section of the main configuration file.

#include <gtest/gtest.h>

#include <string>

#include "reader_options.hpp"

namespace velta {

namespace {

struct OptionsCase {
  // Becomes the last part of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* text;
  bool lean;
  bool pin_readers;
  const char* message;  // tagged error, console form; empty for none
};
void PrintTo(const OptionsCase& c, std::ostream* out) { *out << c.name; }

const OptionsCase OPTIONS_CASES[] = {
    {"NoSection", "[robot_config]\npath = x\n", false, true, ""},
    {"Lean", "[streams]\nreader = lean\n", true, true, ""},
    {"ThreadPerStream", "[streams]\nreader = thread_per_stream\n", false, true, ""},
    {"SectionInOtherCase", "[STREAMS]\nReader = lean\n", true, true, ""},
    {"UnknownReader", "[streams]\nreader = fast\n", false, true,
     "\n\033[1;31m[INIT] \033[0;39mUnknown stream reader 'fast', reading one thread per stream.\n"},
    {"UnpinnedNo", "[streams]\npin_readers = no\n", false, false, ""},
    {"UnpinnedFalse", "[streams]\npin_readers = false\n", false, false, ""},
    {"UnpinnedZero", "[streams]\npin_readers = 0\n", false, false, ""},
    {"PinnedYes", "[streams]\npin_readers = yes\n", false, true, ""},
    {"LeanUnpinned", "[streams]\nreader = lean\npin_readers = off\n", true, false, ""},
    {"UnknownPin", "[streams]\npin_readers = maybe\n", false, true,
     "\n\033[1;31m[INIT] \033[0;39mUnknown pin_readers value 'maybe', readers kept on one processor.\n"},
};

class ReaderOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(ReaderOptionsTest, SectionGivesTheOptions) {
  const OptionsCase& c = GetParam();
  const std::string text = c.text;
  const INIReader reader(text.c_str(), text.size());
  // Stops here on malformed text, since options read from a partly parsed file would say nothing
  // about the section.
  ASSERT_EQ(reader.ParseError(), 0);
  // The capture spans only the call that reads the options. Rows with an empty message thus also
  // check that accepted values print nothing to standard error.
  testing::internal::CaptureStderr();
  const ReaderOptions options = reader_options_from(reader);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  EXPECT_EQ(options.lean, c.lean);
  EXPECT_EQ(options.pin_readers, c.pin_readers);
}

// Names each test after its row, for example
// MainConfig/ReaderOptionsTest.SectionGivesTheOptions/Lean, instead of by index.
INSTANTIATE_TEST_SUITE_P(MainConfig, ReaderOptionsTest, testing::ValuesIn(OPTIONS_CASES),
                         [](const testing::TestParamInfo<OptionsCase>& case_info) { return case_info.param.name; });

}  // namespace

}  // namespace velta

// Broken main configuration files ("../velta_init.ini" seen from the working
// directory). Each case runs twice: init() in this process, for the robot
// configuration path it sets, and the real velta as a process, for its console,
// main log and exit status. No simulator runs: a case that fails ends before
// any connection attempt, and one that gets past the configuration would wait
// for port 4000 without end, so it is killed once it has reported success.
// Where it can, velta runs on a network of its own, so that it cannot reach
// some other program's server on that port.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "bounded_process.hpp"
#include "hostile_files.hpp"
#include "velta_init.hpp"

namespace velta {

namespace fs = std::filesystem;

namespace {
constexpr int EXIT_CONFIG_FAILED = 255;
// Generous for a sanitizer build reading 50 MB on a loaded machine; only a
// failing case waits this long.
constexpr std::chrono::milliseconds RUN_DEADLINE{30000};

const std::string BANNER = "-=Morse Collision Avoidance System Simulation=-";
const std::string BANNER_OUT = "\n" + BANNER + "\n";
const std::string INIT_OK_OUT =
    "\n\033[1;32m[INIT] \033[0;39mInitialization from file successful!\n";
const std::string RETRY_OUT =
    "\n\033[1;32m[SOCKET] \033[0;39mCannot connect to Morse simulator main port! Trying again...\n";
std::string init_err(const std::string& text) { return "\n\033[1;31m[INIT] \033[0;39m" + text + "\n"; }
const std::string READ_FAILED = init_err("Reading file 'velta_init.ini' was not successful!");
const std::string NO_PATH = init_err("Cannot obtain Robot config file!");
const std::string INIT_FAILED = init_err("Initialization from file failed!\nVelta stopped...");

constexpr std::size_t GARBAGE_BYTES = 64 * 1024;
constexpr std::size_t HUGE_FILE_BYTES = 50 * 1024 * 1024;
constexpr std::size_t LONG_LINE_BYTES = 1024 * 1024;
constexpr unsigned GARBAGE_SEED = 4;
// inih's line buffer holds 200 bytes: a longer line is read in pieces of 199
// characters, each parsed as a line of its own. "path = " takes 7 of the
// first piece, "; " of a comment 2.
constexpr std::size_t PATH_PIECE_CHARS = 192;
constexpr std::size_t FIRST_PIECE_PADDING = 197;

const std::string NUL(1, '\0');
const std::string SECTION = "[robot_config]\n";

struct MainCase {
  const char* name;
  Unusable kind;
  std::string (*text)();
  // Empty for a case that gets past the configuration; otherwise the message
  // before the common failure message.
  std::string err;
  std::string path;  // ROBOT_INIT_FILE_PATH afterwards, for a case that gets past
  ControllerKind controller = ControllerKind::alpha;  // CONTROLLER_KIND afterwards, likewise
  // A report of an unknown section or key the case must give (a misspelt
  // name must not pass without a word); none to check when null.
  const char* reported = nullptr;
  ClockSource clock = ClockSource::wall;  // CLOCK_SOURCE afterwards, for a case that gets past
};
void PrintTo(const MainCase& c, std::ostream* out) { *out << c.name; }

std::string no_text() { return ""; }

const MainCase MAIN_CASES[] = {
    // --- Nothing to read. A FIFO used to block velta before its first message and
    // /dev/zero to be read without end; a directory and /dev/null read as an empty
    // file and gave the message of a missing path.
    {"Unreadable", Unusable::kUnreadable, [] { return SECTION + "path = ../robot.ini\n"; },
     READ_FAILED, ""},
    {"Directory", Unusable::kDirectory, no_text, READ_FAILED, ""},
    {"DanglingSymlink", Unusable::kDanglingSymlink, no_text, READ_FAILED, ""},
    {"Fifo", Unusable::kFifo, no_text, READ_FAILED, ""},
    {"EndlessDevice", Unusable::kEndlessDevice, no_text, READ_FAILED, ""},
    {"EmptyDevice", Unusable::kEmptyDevice, no_text, READ_FAILED, ""},
    {"EmptyFile", Unusable::kNone, no_text, NO_PATH, ""},

    // --- Binary and huge; malformed lines are tolerated.
    {"BinaryGarbage", Unusable::kNone, [] { return garbage_bytes(GARBAGE_BYTES, GARBAGE_SEED); },
     NO_PATH, ""},
    {"HugeCommentsThenPath", Unusable::kNone,
     [] { return comment_lines(HUGE_FILE_BYTES) + SECTION + "path = ../robot.ini\n"; }, "",
     "../robot.ini"},
    {"GarbageThenPath", Unusable::kNone,
     [] { return garbage_bytes(GARBAGE_BYTES, GARBAGE_SEED) + "\n" + SECTION + "path = ../robot.ini\n"; },
     "", "../robot.ini"},
    // A path longer than the first piece is cut; the other pieces are malformed lines.
    {"MegabytePathIsCut", Unusable::kNone,
     [] { return SECTION + "path = " + std::string(LONG_LINE_BYTES, 'a') + "\n"; }, "",
     std::string(PATH_PIECE_CHARS, 'a')},
    // The second piece of an over-long comment line is read as a key line.
    {"CommentTailReadAsKey", Unusable::kNone,
     [] { return SECTION + "; " + std::string(FIRST_PIECE_PADDING, 'p') + "path = ../robot.ini\n"; },
     "", "../robot.ini"},

    // --- Missing or misplaced.
    {"SectionMissing", Unusable::kNone, [] { return std::string("path = ../robot.ini\n"); }, NO_PATH,
     ""},
    {"OtherSection", Unusable::kNone, [] { return std::string("[robot]\npath = ../robot.ini\n"); },
     NO_PATH, "", ControllerKind::alpha, "unknown section [robot] (nearest known: [robot_config]), ignored."},
    {"KeyMisspelt", Unusable::kNone, [] { return SECTION + "paths = ../robot.ini\n"; }, NO_PATH, "",
     ControllerKind::alpha, "unknown key 'paths' in section [robot_config] (nearest known: 'path'), ignored."},
    {"ControllerKeyMisspelt", Unusable::kNone,
     [] { return SECTION + "path = ../robot.ini\n[control]\ncontroler = beta\n"; }, "", "../robot.ini",
     ControllerKind::alpha,
     "File '../velta_init.ini': unknown key 'controler' in section [control] (nearest known: 'controller'), "
     "ignored."},

    // --- NA and other values: only the exact text NA (after inih strips blanks and an
    // inline comment) means no path; every other text is a path, numbers included.
    {"NAWithComment", Unusable::kNone, [] { return SECTION + "path = NA ; no robot yet\n"; },
     NO_PATH, ""},
    {"NAQuoted", Unusable::kNone, [] { return SECTION + "path = \"NA\"\n"; }, "", "\"NA\""},
    {"NALowerCase", Unusable::kNone, [] { return SECTION + "path = na\n"; }, "", "na"},
    {"NumberAsPath", Unusable::kNone, [] { return SECTION + "path = 42\n"; }, "", "42"},

    // --- Duplicates: inih joins the values of a repeated key with a line break, so
    // NA followed by another value is no longer NA.
    {"DuplicateKey", Unusable::kNone,
     [] { return SECTION + "path = ../a.ini\npath = ../b.ini\n"; }, "", "../a.ini\n../b.ini"},
    {"DuplicateSectionNAFirst", Unusable::kNone,
     [] { return SECTION + "path = NA\n" + SECTION + "path = ../b.ini\n"; }, "", "NA\n../b.ini"},

    // --- NUL bytes: inih sees a line only up to its first NUL.
    {"NulInPath", Unusable::kNone, [] { return SECTION + "path = ../rob" + NUL + "ot.ini\n"; }, "",
     "../rob"},
    {"NulBeforeSection", Unusable::kNone,
     [] { return NUL + SECTION + "path = ../robot.ini\n"; }, NO_PATH, ""},

    // --- The optional controller choice: absent is alpha; a name it does not
    // know stops the program like a missing path.
    {"ControllerBeta", Unusable::kNone,
     [] { return SECTION + "path = ../robot.ini\n[control]\ncontroller = beta\n"; }, "", "../robot.ini",
     ControllerKind::beta},
    {"ControllerAlphaInOtherCase", Unusable::kNone,
     [] { return SECTION + "path = ../robot.ini\n[Control]\nController = ALPHA\n"; }, "",
     "../robot.ini"},
    {"ControllerUnknown", Unusable::kNone,
     [] { return SECTION + "path = ../robot.ini\n[control]\ncontroller = gamma\n"; },
     init_err("Unknown controller in section control (alpha or beta)!"), ""},

    // --- The optional clock: absent is the wall clock; a source it does not
    // know stops the program.
    {"ClockSimulatorInOtherCase", Unusable::kNone,
     [] { return SECTION + "path = ../robot.ini\n[Clock]\nSource = Simulator\n"; }, "", "../robot.ini",
     ControllerKind::alpha, nullptr, ClockSource::simulator},
    {"ClockWall", Unusable::kNone, [] { return SECTION + "path = ../robot.ini\n[clock]\nsource = wall\n"; }, "",
     "../robot.ini"},
    {"ClockUnknown", Unusable::kNone, [] { return SECTION + "path = ../robot.ini\n[clock]\nsource = gps\n"; },
     init_err("Unknown clock source in section clock (wall or simulator)!"), ""},

    {"ByteOrderMarkAndCRLF", Unusable::kNone,
     [] { return std::string("\xEF\xBB\xBF[robot_config]\r\npath = ../robot.ini\r\n"); }, "",
     "../robot.ini"},
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// <tmp>/velta_init.ini as the case makes it and the working directory
// <tmp>/run with its log directory.
class MainConfigFileTest : public ::testing::TestWithParam<MainCase> {
 protected:
  void SetUp() override {
    run_dir = dir.path() / "run";
    fs::create_directories(run_dir / "log");
    make_config(dir.path() / "velta_init.ini", GetParam().kind, GetParam().text());
  }
  TempDir dir;
  fs::path run_dir;
};

TEST_P(MainConfigFileTest, InitReportsOrSetsThePath) {
  const MainCase& c = GetParam();
  const fs::path before = fs::current_path();
  fs::current_path(run_dir);
  ROBOT_INIT_FILE_PATH.clear();
  CONTROLLER_KIND = ControllerKind::alpha;
  CLOCK_SOURCE = ClockSource::wall;
  ::testing::internal::CaptureStderr();
  const bool result = init();
  std::string reports;
  const std::string err = without_entry_reports(::testing::internal::GetCapturedStderr(), &reports);
  fs::current_path(before);
  EXPECT_EQ(result, c.err.empty());
  EXPECT_EQ(err, c.err);
  if (c.reported != nullptr) {
    EXPECT_NE(reports.find(c.reported), std::string::npos) << reports;
  }
  EXPECT_EQ(ROBOT_INIT_FILE_PATH, c.path);
  EXPECT_EQ(CONTROLLER_KIND, c.controller);
  EXPECT_EQ(CLOCK_SOURCE, c.clock);
}

TEST_P(MainConfigFileTest, VeltaEndsWithTheMessageOrGetsPast) {
  const MainCase& c = GetParam();
  // Alone on its network, velta that got past the configuration fails its
  // first connection attempt and then waits for the simulator until killed;
  // elsewhere a server on port 4000 may answer at once and take it further.
  const bool alone = network_isolation_available();
  const std::string got_past = BANNER_OUT + INIT_OK_OUT + (alone ? RETRY_OUT : "");
  const BoundedRun run = run_bounded(VELTA_PROGRAM, run_dir, got_past, RUN_DEADLINE);
  const std::string errors = without_entry_reports(run.err);
  if (c.err.empty()) {
    EXPECT_EQ(run.out.substr(0, got_past.size()), got_past);
    EXPECT_EQ(errors.find("[INIT]"), std::string::npos) << run.err;
    if (alone) {
      EXPECT_FALSE(run.exited) << "exit status " << run.exit_status;
      EXPECT_EQ(run.out, got_past);
      EXPECT_EQ(errors, "");
      EXPECT_EQ(read_file(run_dir / "log" / "velta_log"), BANNER + "\n");
    }
  } else {
    ASSERT_TRUE(run.exited) << "still running after " << RUN_DEADLINE.count() << " ms";
    EXPECT_EQ(run.exit_status, EXIT_CONFIG_FAILED);
    EXPECT_EQ(run.out, BANNER_OUT);
    EXPECT_EQ(errors, c.err + INIT_FAILED);
    EXPECT_EQ(read_file(run_dir / "log" / "velta_log"), BANNER + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(BrokenFiles, MainConfigFileTest, ::testing::ValuesIn(MAIN_CASES),
                         [](const ::testing::TestParamInfo<MainCase>& case_info) { return case_info.param.name; });

}  // namespace

// The obstacle memory of the second law: seconds in (0, 10]; absent, 0 or
// anything else is no memory, the others with a message, and the run goes on.
TEST(MainConfigMemory, MemorySecondsTakenOrRefused) {
  const std::string refused = init_err("memory_s in section control must lie in (0, 10] s: no obstacle memory.");
  const struct {
    const char* control;
    double memory_s;
    std::string err;
  } cases[] = {
      {"", 0.0, ""},
      {"memory_s = 2\n", 2.0, ""},
      {"memory_s = 10\n", 10.0, ""},
      {"memory_s = 0\n", 0.0, ""},
      {"memory_s = 10.5\n", 0.0, refused},
      {"memory_s = -1\n", 0.0, refused},
      {"memory_s = nan\n", 0.0, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    TempDir dir;
    const fs::path run_dir = dir.path() / "run";
    fs::create_directories(run_dir / "log");
    make_config(dir.path() / "velta_init.ini", Unusable::kNone,
                SECTION + "path = ../robot.ini\n[control]\ncontroller = beta\n" + c.control);
    const fs::path before = fs::current_path();
    fs::current_path(run_dir);
    OBSTACLE_MEMORY_S = -7.0;
    ::testing::internal::CaptureStderr();
    const bool result = init();
    const std::string err = ::testing::internal::GetCapturedStderr();
    fs::current_path(before);
    EXPECT_TRUE(result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(OBSTACLE_MEMORY_S, c.memory_s);
  }
}

}  // namespace velta

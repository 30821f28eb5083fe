// Console message formatting of err/info and the append-only log files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>

#include "debug.hpp"

namespace velta {

namespace fs = std::filesystem;

namespace {
// Colour sequences as an ANSI terminal reads them.
const std::string RED = "\033[1;31m";
const std::string END = "\033[0;39m";
const std::string BANNER = "-=Morse Collision Avoidance System Simulation=-";
// 30 characters: after the leading line break, the next character sits at
// position 31, the last one the tag scan examines.
const std::string PREFIX_30 = "abcdefghijklmnopqrstuvwxyz0123";

struct FormatCase {
  const char* name;
  std::string message;
  std::string expected;  // what err writes
};
// Test names and failure messages show the case by its name.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// Each expected text is worked out by hand from the scan rules: positions
// count the working text (leading line break included); a replaced "<" or ">"
// skips 11 positions; only positions below 32 are examined.
TEST_P(FormatTest, ErrWritesExactBytes) {
  const FormatCase& c = GetParam();
  ::testing::internal::CaptureStderr();
  err(c.message.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, FormatTest,
    ::testing::Values(
        FormatCase{"NoTag", BANNER, "\n" + BANNER + "\n"},
        FormatCase{"Empty", "", "\n\n"},
        // The example of the logging documentation.
        FormatCase{"ClosedTag", "<[ROBOT]> Sensor initialization failed!",
                   "\n" + RED + "[ROBOT] " + END + "Sensor initialization failed!\n"},
        // No ">": the whole rest is coloured and closed with the odd "]".
        FormatCase{"UnclosedTag", "<[ALPHA CONTROLLER] Unexpected sensor configuration!",
                   "\n" + RED + "[ALPHA CONTROLLER] Unexpected sensor configuration!" + END +
                       "]\n"},
        // A line break inside the message is written unchanged.
        FormatCase{"LineBreakInside", "<[INIT]> Initialization from file failed!\nVelta stopped...",
                   "\n" + RED + "[INIT] " + END +
                       "Initialization from file failed!\nVelta stopped...\n"},
        // ">" within the four characters after "<" is skipped, so the tag stays open.
        FormatCase{"CloseTooNearIsKept", "<abc> x", "\n" + RED + "abc> x" + END + "]\n"},
        // The fifth character after "<" is examined again.
        FormatCase{"CloseAfterFourIsTaken", "<abcd> x", "\n" + RED + "abcd " + END + "x\n"},
        // ">" as the last character: the end sequence is appended.
        FormatCase{"CloseAtEndOfTag", "<[INIT]>", "\n" + RED + "[INIT]" + END + "\n"},
        FormatCase{"CloseAtEndNoTag", "abc>", "\nabc" + END + "\n"},
        // The ">" of the first tag falls in the skipped span; the second "<"
        // is replaced and its own ">" is skipped too.
        FormatCase{"TwoTags", "<[A]> <[B]> c", "\n" + RED + "[A]> " + RED + "[B]> c" + END + "]\n"},
        // "<" at position 31 is replaced; its ">" lies beyond the window.
        FormatCase{"TagAtLastPosition", PREFIX_30 + "<[X]> y",
                   "\n" + PREFIX_30 + RED + "[X]> y" + END + "]\n"},
        // "<" at position 32 is past the window and printed as it is.
        FormatCase{"TagPastWindow", PREFIX_30 + "4<[X]> y", "\n" + PREFIX_30 + "4<[X]> y\n"},
        // Tags later in a message are printed as they are.
        FormatCase{"SecondTagLate", "<[SOCKET]> a longer text then <[B]> more",
                   "\n" + RED + "[SOCKET] " + END + "a longer text then <[B]> more\n"}),
    [](const ::testing::TestParamInfo<FormatCase>& case_info) { return case_info.param.name; });

TEST(Info, WritesGreenTagToStandardOutputOnly) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  info("<[SOCKET]> Connected to Morse simulator!");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n\033[1;32m[SOCKET] " + END + "Connected to Morse simulator!\n");
}

TEST(Err, WritesToStandardErrorOnly) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  err("<[INIT]> x");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\n" + RED + "[INIT] " + END + "x\n");
}

// log_message writes below "./log/" of the working directory: each test runs
// in a temporary directory of its own.
class LogMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velta-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    previous = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(dir);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir;
  fs::path previous;
};

TEST_F(LogMessageTest, AppendsEntriesAfterExistingContent) {
  fs::create_directory("log");
  std::ofstream("log/test_log", std::ios::binary) << "before\n";
  Logger logger{"test_log", '\n'};
  log_message(logger, "a");
  log_message(logger, "b");
  EXPECT_EQ(read("log/test_log"), "before\na\nb\n");
}

TEST_F(LogMessageTest, CreatesTheFileAndWritesTextUnchanged) {
  fs::create_directory("log");
  Logger logger{"raw_log", ';'};
  log_message(logger, "<[TAG]> 0 -1 1");
  log_message(logger, "");
  EXPECT_EQ(read("log/raw_log"), "<[TAG]> 0 -1 1;;");
}

TEST_F(LogMessageTest, MissingDirectoryIsReportedEveryTimeAndNotCreated) {
  Logger logger{"velta_log", '\n'};
  ::testing::internal::CaptureStderr();
  log_message(logger, "a");
  log_message(logger, "b");
  const std::string report = "\n" + RED + "[LOGGER] " + END + "Cannot open log file!\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), report + report);
  EXPECT_FALSE(fs::exists("log"));
}

// A disk that fills up: a 64 KiB tmpfs mounted in a mount namespace of a
// child process's own (so nothing shows outside it), two log files written
// until it is full. Each file's first failed entry is reported, later ones
// are not. Skipped where mounting is not allowed (root or CAP_SYS_ADMIN).
constexpr const char* SMALL_DISK_OPTIONS = "size=64k";
constexpr int ENTRIES_PER_FILE = 2000;  // of ENTRY_BYTES: six times the disk
constexpr size_t ENTRY_BYTES = 100;
constexpr int CHILD_CANNOT_MOUNT = 77;
constexpr int CHILD_WROTE = 0;

// Runs in the child: mounts the small disk on disk_dir, fills it with two
// log files; standard error goes to the file err_fd.
[[noreturn]] void fill_small_disk(const fs::path& disk_dir, int err_fd) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", disk_dir.c_str(), "tmpfs", 0, SMALL_DISK_OPTIONS) != 0) {
    ::_exit(CHILD_CANNOT_MOUNT);
  }
  if (::chdir(disk_dir.c_str()) != 0 || ::mkdir("log", 0755) != 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
    ::_exit(CHILD_CANNOT_MOUNT);
  }
  Logger first{"full_first_log", '\n'};
  Logger second{"full_second_log", '\n'};
  const std::string entry(ENTRY_BYTES - 1, 'e');
  for (int i = 0; i < ENTRIES_PER_FILE; ++i) {
    log_message(first, entry);
    log_message(second, entry);
  }
  std::cerr.flush();
  if (::chdir("/") != 0 || ::umount2(disk_dir.c_str(), MNT_DETACH) != 0) ::_exit(CHILD_CANNOT_MOUNT);
  ::_exit(CHILD_WROTE);
}

TEST_F(LogMessageTest, FullDiskIsReportedOncePerFile) {
  fs::create_directory("disk");
  const fs::path disk_dir = dir / "disk";
  const fs::path err_path = dir / "stderr";
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(err_fd, 0);
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) fill_small_disk(disk_dir, err_fd);
  ::close(err_fd);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == CHILD_CANNOT_MOUNT) {
    GTEST_SKIP() << "cannot mount a 64 KiB tmpfs in a mount namespace of its own here "
                    "(needs root or CAP_SYS_ADMIN); the full-disk report is not tried";
  }
  ASSERT_EQ(WEXITSTATUS(status), CHILD_WROTE);
  auto report = [](const char* name) {
    return "\n" + RED + "[LOGGER] " + END + "Cannot write log file ./log/" + name +
           "! Later failures of this file are not reported.\n";
  };
  EXPECT_EQ(read(err_path), report("full_first_log") + report("full_second_log"));
}

}  // namespace

}  // namespace velta

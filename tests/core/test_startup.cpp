// velta's start-up, run as a process in a working directory of its own:
// console bytes (standard output and standard error apart), the main log and
// the exit status, up to and including "Connected to Morse.". Whatever the
// program does after that point is not judged here.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <ostream>
#include <string>

#include "child_process.hpp"
#include "tcp_listener.hpp"

namespace velta {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {
constexpr int MAIN_PORT = 4000;
// velta's exit status after a run in which no stream line arrived.
constexpr int EXIT_NO_STREAM_DATA = 2;
// Another test run on this machine may hold the port for a while.
constexpr milliseconds PORT_PATIENCE{30000};
// Generous upper bounds for sanitizer builds on a loaded machine; only a
// failing run waits this long.
constexpr milliseconds EXIT_TIMEOUT{10000};
constexpr milliseconds CONNECT_TIMEOUT{10000};
// After "Connected to Morse." the program may go on (the robot run); give it
// this long to end by itself before it is killed.
constexpr milliseconds AFTER_CONNECT_GRACE{2000};
// The retry loop sleeps 0.5 s per attempt: this wait spans at least two more
// failed attempts after the first message.
constexpr milliseconds LATE_LISTENER_DELAY{1300};

// The texts velta prints, formatted as the console shows them: a line break,
// the tag between colour sequences (red on standard error, green on standard
// output), the text and a line break.
const std::string BANNER = "-=Morse Collision Avoidance System Simulation=-";
const std::string BANNER_OUT = "\n" + BANNER + "\n";
const std::string INIT_OK_OUT =
    "\n\033[1;32m[INIT] \033[0;39mInitialization from file successful!\n";
const std::string RETRY_OUT =
    "\n\033[1;32m[SOCKET] \033[0;39mCannot connect to Morse simulator main port! Trying again...\n";
const std::string CONNECTED_OUT = "\n\033[1;32m[SOCKET] \033[0;39mConnected to Morse simulator!\n";
const std::string READ_FAILED_ERR =
    "\n\033[1;31m[INIT] \033[0;39mReading file 'velta_init.ini' was not successful!\n";
const std::string NO_PATH_ERR = "\n\033[1;31m[INIT] \033[0;39mCannot obtain Robot config file!\n";
const std::string INIT_FAILED_ERR =
    "\n\033[1;31m[INIT] \033[0;39mInitialization from file failed!\nVelta stopped...\n";
const std::string CONNECTED_LOG = BANNER + "\nConnected to Morse.\n";
const std::string LOGGER_ERR = "\n\033[1;31m[LOGGER] \033[0;39mCannot open log file!\n";

// Gives this test process (and the velta it starts) a network of its own with
// just the loopback interface, so that other programs on the machine that use
// port 4000 (simulators, other test runs) cannot meet ours. Needs root; without
// it the tests share the machine's port 4000, which RESOURCE_LOCK guards only
// within one ctest run.
bool isolate_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
  ::close(fd);
  return up;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first part of text, as long as expected (for comparing a prefix).
std::string starting(const std::string& text, const std::string& expected) {
  return text.substr(0, expected.size());
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// <tmp>/velta_init.ini (optional) and the run directory <tmp>/run with its
// log directory (optional), as velta expects them.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velta-startup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    run_dir = root / "run";
    fs::create_directories(run_dir);
    isolate_network();
    std::string error;
    ASSERT_TRUE(main_port.bind_port(MAIN_PORT, PORT_PATIENCE, &error)) << error;
  }
  void TearDown() override { fs::remove_all(root); }

  void write_main_config(const std::string& text) {
    std::ofstream(root / "velta_init.ini", std::ios::binary) << text;
  }
  void make_log_dir() { fs::create_directories(run_dir / "log"); }
  std::string main_log() { return read_file(run_dir / "log" / "velta_log"); }

  void start(ChildProcess::Stdout stdout_kind) {
    std::string error;
    ASSERT_TRUE(velta.start(VELTA_EXECUTABLE, run_dir.string(), stdout_kind, &error)) << error;
  }

  // Brings the main port up, takes the program's connection and waits until
  // reached() holds, then closes the port and lets the program finish.
  void serve_main_port_until(const std::function<bool()>& reached) {
    ASSERT_TRUE(main_port.listen_now());
    const int connection = main_port.accept_within(CONNECT_TIMEOUT);
    ASSERT_GE(connection, 0) << "no connection to the main port";
    EXPECT_TRUE(velta.collect_until(reached, CONNECT_TIMEOUT))
        << "standard output: " << velta.out() << "\nstandard error: " << velta.err();
    ::close(connection);
    finish_after_connect();
  }

  // Lets the program go on briefly after the point under test; if it ends by
  // itself it must end as a run without any stream line does (the main port
  // closes before discovery, so no stream is read), otherwise it is killed.
  void finish_after_connect() {
    main_port.close_now();
    const std::optional<int> status = velta.wait_exit(AFTER_CONNECT_GRACE);
    if (status) {
      EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
      EXPECT_EQ(WEXITSTATUS(*status), EXIT_NO_STREAM_DATA);
    } else {
      velta.kill_now();
    }
  }

  fs::path root;
  fs::path run_dir;
  TcpListener main_port;  // bound from the start: connects are refused until it listens
  ChildProcess velta;
};

// Main configurations that cannot be used: the program stops before any
// connection attempt, with status 255 (main returns -1).
struct RefusedConfig {
  const char* name;
  bool file_present;
  const char* text;
  std::string expected_err;
};
// Test names and failure messages show the case by its name.
void PrintTo(const RefusedConfig& c, std::ostream* out) { *out << c.name; }

class RefusedConfigTest : public StartupTest,
                          public ::testing::WithParamInterface<RefusedConfig> {};

TEST_P(RefusedConfigTest, StopsWithStatus255BeforeConnecting) {
  const RefusedConfig& c = GetParam();
  make_log_dir();
  if (c.file_present) write_main_config(c.text);
  ASSERT_TRUE(main_port.listen_now());
  start(ChildProcess::Stdout::PIPE);
  const std::optional<int> status = velta.wait_exit(EXIT_TIMEOUT);
  ASSERT_TRUE(status) << "velta still runs";
  ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 255);
  EXPECT_EQ(velta.out(), BANNER_OUT);
  EXPECT_EQ(velta.err(), c.expected_err);
  EXPECT_EQ(main_log(), BANNER + "\n");
  EXPECT_FALSE(main_port.connection_pending()) << "velta connected to the main port";
}

INSTANTIATE_TEST_SUITE_P(
    MainConfig, RefusedConfigTest,
    ::testing::Values(
        RefusedConfig{"Missing", false, "", READ_FAILED_ERR + INIT_FAILED_ERR},
        RefusedConfig{"PathNA", true, "[robot_config]\npath = NA\n", NO_PATH_ERR + INIT_FAILED_ERR},
        // What the file holds instead is named, with the nearest known names.
        RefusedConfig{"PathAbsent", true, "[robot_config]\nother = x\n[elsewhere]\npath = x\n",
                      "\n\033[1;31m[INIT] \033[0;39mFile '../velta_init.ini': unknown key 'other' in section "
                      "[robot_config] (nearest known: 'path'), ignored.\n"
                      "\n\033[1;31m[INIT] \033[0;39mFile '../velta_init.ini': unknown section [elsewhere] "
                      "(nearest known: [view]), ignored.\n" +
                          NO_PATH_ERR + INIT_FAILED_ERR},
        RefusedConfig{"EmptyFile", true, "", NO_PATH_ERR + INIT_FAILED_ERR}),
    [](const ::testing::TestParamInfo<RefusedConfig>& case_info) { return case_info.param.name; });

// Main configurations that are accepted: the program connects at once (the
// listener is up before it starts) and the main log holds exactly two lines.
struct AcceptedConfig {
  const char* name;
  const char* text;
};
// Test names and failure messages show the case by its name.
void PrintTo(const AcceptedConfig& c, std::ostream* out) { *out << c.name; }

class AcceptedConfigTest : public StartupTest,
                           public ::testing::WithParamInterface<AcceptedConfig> {};

TEST_P(AcceptedConfigTest, ConnectsAndLogsTwoLines) {
  make_log_dir();
  write_main_config(GetParam().text);
  start(ChildProcess::Stdout::TERMINAL);
  serve_main_port_until([&] { return main_log() == CONNECTED_LOG; });
  EXPECT_EQ(starting(velta.out(), BANNER_OUT + INIT_OK_OUT + CONNECTED_OUT),
            BANNER_OUT + INIT_OK_OUT + CONNECTED_OUT);
  EXPECT_EQ(count_of(velta.out(), "Trying again"), 0u);
  EXPECT_EQ(count_of(velta.err(), "[INIT]") + count_of(velta.err(), "[LOGGER]"), 0u) << velta.err();
  EXPECT_EQ(main_log(), CONNECTED_LOG);
}

INSTANTIATE_TEST_SUITE_P(
    MainConfig, AcceptedConfigTest,
    ::testing::Values(
        AcceptedConfig{"RelativePath", "[robot_config]\npath = ../config/robot_init.ini\n"},
        // The empty path is handed on; the robot's configuration reading fails later.
        AcceptedConfig{"EmptyPath", "[robot_config]\npath =\n"},
        // The reader reports the bad line but the keys of the other lines count.
        AcceptedConfig{"MalformedLineBeforeKey",
                       "[robot_config]\nthis line has no separator\npath = robot.ini\n"},
        AcceptedConfig{"NamesInOtherCase", "; comment\n[Robot_Config]\nPATH : robot.ini\n"}),
    [](const ::testing::TestParamInfo<AcceptedConfig>& case_info) { return case_info.param.name; });

TEST_F(StartupTest, MissingLogDirectoryReportsEveryMainLogWrite) {
  write_main_config("[robot_config]\npath = robot.ini\n");
  start(ChildProcess::Stdout::TERMINAL);
  // Two writes to the main log: the banner and "Connected to Morse.".
  serve_main_port_until([&] { return count_of(velta.err(), "[LOGGER]") >= 2; });
  EXPECT_EQ(starting(velta.err(), LOGGER_ERR + LOGGER_ERR), LOGGER_ERR + LOGGER_ERR);
  EXPECT_EQ(starting(velta.out(), BANNER_OUT + INIT_OK_OUT + CONNECTED_OUT),
            BANNER_OUT + INIT_OK_OUT + CONNECTED_OUT);
  EXPECT_FALSE(fs::exists(run_dir / "log")) << "the program must not create the log directory";
}

TEST_F(StartupTest, EveryRunStartsAFreshMainLog) {
  make_log_dir();
  std::ofstream(run_dir / "log" / "velta_log") << "left over from an earlier run\n";
  start(ChildProcess::Stdout::PIPE);
  const std::optional<int> status = velta.wait_exit(EXIT_TIMEOUT);
  ASSERT_TRUE(status) << "velta still runs";
  EXPECT_EQ(main_log(), BANNER + "\n");
}

TEST_F(StartupTest, LateListenerGetsTheRetryMessageExactlyOnce) {
  make_log_dir();
  write_main_config("[robot_config]\npath = ../config/robot_init.ini\n");
  start(ChildProcess::Stdout::TERMINAL);
  ASSERT_TRUE(velta.collect_until([&] { return count_of(velta.out(), "Trying again") > 0; },
                                  CONNECT_TIMEOUT))
      << velta.out();
  // Let several more attempts fail before the simulator comes up.
  velta.collect_until([] { return false; }, LATE_LISTENER_DELAY);
  EXPECT_EQ(main_log(), BANNER + "\n");
  serve_main_port_until([&] { return main_log() == CONNECTED_LOG; });
  const std::string expected_out = BANNER_OUT + INIT_OK_OUT + RETRY_OUT + CONNECTED_OUT;
  EXPECT_EQ(starting(velta.out(), expected_out), expected_out);
  EXPECT_EQ(count_of(velta.out(), "Trying again"), 1u);
  EXPECT_EQ(main_log(), CONNECTED_LOG);
}

}  // namespace

}  // namespace velta

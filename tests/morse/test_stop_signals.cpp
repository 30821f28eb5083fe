// Ctrl-C: SIGINT, SIGTERM and SIGHUP stop a control run the way the end of the
// simulator's streams does; a second one ends the process at once. The
// handler is process-wide, so every case that installs it runs in a child
// process of its own (death-test style).

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <thread>

#include <gtest/gtest.h>

#include "morse_test_support.hpp"
#include "stop_signals.hpp"

namespace velta {

namespace {

constexpr int SENSOR_COUNT = 12;
constexpr int RING_CAPACITY = 1;
constexpr int WAIT_TIMEOUT_MS = 2000;
constexpr int CONTROL_START_TIMEOUT_MS = 20000;
constexpr int EXIT_CHECKS_PASSED = 0;
constexpr int EXIT_CHECK_FAILED = 1;

class StopSignals : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void exit_with(bool checks_passed) { std::_Exit(checks_passed ? EXIT_CHECKS_PASSED : EXIT_CHECK_FAILED); }

TEST_F(StopSignals, FirstSignalSetsTheStopFlag) {
  // SIGHUP: the terminal closed, which must end the run as Ctrl-C does.
  // The run record names the signal that stopped the run.
  const std::pair<int, std::string> signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal_number, name] : signals) {
    EXPECT_EXIT(
        {
          install_stop_signals();
          ParserProbe parser(nullptr, unused_port());
          const bool active_before = parser.is_active();
          const bool unnamed_before = std::string(stop_signal_name()).empty();
          ::raise(signal_number);
          exit_with(active_before && unnamed_before && !parser.is_active() && stop_signal_name() == name);
        },
        testing::ExitedWithCode(EXIT_CHECKS_PASSED), "")
        << strsignal(signal_number);
  }
}

// Discovery in progress when Ctrl-C comes: the request waiting for its reply
// gives up, and no further request (another port, a second discovery by the
// range-finder start) waits again. Unanswered, each would wait
// DISCOVERY_REPLY_TIMEOUT_MS.
struct StalledDiscovery {
  const char* label;
  bool list_answered;  // else the port requests go unanswered
};

// Test names, not bytes, in the test list.
void PrintTo(const StalledDiscovery& c, std::ostream* os) { *os << c.label; }

class StopDuringDiscovery : public StopSignals, public testing::WithParamInterface<StalledDiscovery> {};

TEST_P(StopDuringDiscovery, EndsItAtOnce) {
  const bool list_answered = GetParam().list_answered;
  EXPECT_EXIT(
      {
        install_stop_signals();
        std::unique_ptr<ScriptedMainPort> simulator;
        std::thread interrupter;
        {
          ScopedStopSignalBlock blocked;
          simulator = std::make_unique<ScriptedMainPort>([list_answered](const std::string& line) {
            if (line == "id simulation list_streams" && list_answered) {
              return whole("id SUCCESS [\"quad.rfinder01\", \"quad.rfinder02\", \"quad.real_pose\"]\n");
            }
            return std::vector<Chunk>{};
          });
          interrupter = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(::getpid(), SIGINT);
          });
        }
        const auto start = std::chrono::steady_clock::now();
        ParserProbe parser(nullptr, simulator->port());
        parser.start_streaming_rfinders();
        const auto took = std::chrono::steady_clock::now() - start;
        interrupter.join();
        exit_with(took < std::chrono::milliseconds(MorseParser::DISCOVERY_REPLY_TIMEOUT_MS) &&
                  ParserProbe::streams().empty() && !parser.is_active());
      },
      testing::ExitedWithCode(EXIT_CHECKS_PASSED), "");
}

INSTANTIATE_TEST_SUITE_P(Requests, StopDuringDiscovery,
                         testing::Values(StalledDiscovery{"list", false}, StalledDiscovery{"ports", true}),
                         [](const testing::TestParamInfo<StalledDiscovery>& case_info) { return case_info.param.label; });

TEST_F(StopSignals, SignalBeforeTheParserExistsStopsIt) {
  EXPECT_EXIT(
      {
        install_stop_signals();
        ::raise(SIGTERM);
        ParserProbe parser(nullptr, unused_port());
        exit_with(!parser.is_active());
      },
      testing::ExitedWithCode(EXIT_CHECKS_PASSED), "");
}

TEST_F(StopSignals, SecondSignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        install_stop_signals();
        ParserProbe parser(nullptr, unused_port());
        ::raise(SIGTERM);
        ::raise(SIGINT);
        exit_with(false);
      },
      testing::KilledBySignal(SIGINT), "");
}

TEST_F(StopSignals, CtrlCEndsAControlRunCleanly) {
  EXPECT_EXIT(
      {
        install_stop_signals();
        RunDirectory run;
        std::unique_ptr<ScriptedStream> pose_stream;
        std::unique_ptr<ScriptedMainPort> simulator;
        std::thread interrupter;
        {
          // Only the main thread may take the signal, as in the program.
          ScopedStopSignalBlock blocked;
          pose_stream = std::make_unique<ScriptedStream>(std::vector<Chunk>{}, ScriptedStream::End::STAY_OPEN);
          simulator = std::make_unique<ScriptedMainPort>(
              simulator_answers({{"quad.real_pose"}, {{"quad.real_pose", pose_stream->port()}}, {}}));
          // Ctrl-C once control runs (a command has come), however slowly a
          // loaded machine builds the robot: earlier, it would end discovery.
          interrupter = std::thread([port = simulator.get()] {
            wait_until([port] { return !port->requests(0).empty(); }, CONTROL_START_TIMEOUT_MS);
            ::kill(::getpid(), SIGINT);
          });
        }
        auto robot = std::make_unique<RobotProbe>(write_robot_config(run.path(), SENSOR_COUNT, RING_CAPACITY),
                                                  simulator->port());
        robot->start_controller();
        robot.reset();
        interrupter.join();
        std::ifstream map(run.path() + "/slam_map_test");
        std::string header;
        std::getline(map, header);
        const bool commanded = !simulator->requests(0).empty();
        exit_with(header == "P2" && commanded);
      },
      testing::ExitedWithCode(EXIT_CHECKS_PASSED), "Inactive parser. Control stopped.");
}

// SigBlk of /proc/self/task/<tid>/status, a hexadecimal mask of signals
// (bit n - 1 for signal n).
unsigned long long blocked_mask(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

std::string thread_name(const std::string& task) {
  std::ifstream comm("/proc/self/task/" + task + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(StopSignalsInReaders, ReadersBlockTheStopSignals) {
  RunDirectory run;
  ScriptedStream velocity({}, ScriptedStream::End::STAY_OPEN);
  ScriptedMainPort simulator(simulator_answers({{"quad.velocity"}, {{"quad.velocity", velocity.port()}}, {}}));
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  parser.stream_velocity();
  const unsigned long long stop_bits = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
  int readers = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        readers = 0;
        DIR* tasks = ::opendir("/proc/self/task");
        while (const dirent* task = ::readdir(tasks)) {
          if (task->d_name[0] == '.' || thread_name(task->d_name) != "velta-velocity") continue;
          ++readers;
          EXPECT_EQ(blocked_mask(task->d_name) & stop_bits, stop_bits);
        }
        ::closedir(tasks);
        return readers == 1;
      },
      WAIT_TIMEOUT_MS));
  // The thread that started the reader blocks none of them.
  EXPECT_EQ(blocked_mask(std::to_string(::gettid())) & stop_bits, 0u);
  parser.join_threads();
}

}  // namespace

}  // namespace velta

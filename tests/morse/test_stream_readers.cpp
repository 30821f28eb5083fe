// The stream readers of an assembled robot against scripted stream servers:
// framing on real sockets, bad messages, stream ends and prompt stops.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "morse_test_support.hpp"
#include "printable_text.hpp"

namespace velta {

namespace {

constexpr int SETTLE_TIMEOUT_MS = 5000;
constexpr int SENSOR_COUNT = 3;
constexpr int RING_CAPACITY = 1;

// Range-finder lines "{"timestamp": k, "range": k + 0.5}" for k = 1, 2, ...
std::string rfinder_line(int k) {
  return "{\"timestamp\": " + std::to_string(k) + ".0, \"range\": " + std::to_string(k) + ".5}\n";
}

// The streams a scripted simulator serves, by full name.
struct StreamScript {
  std::string name;
  std::vector<Chunk> chunks;
  ScriptedStream::End end;
};

// How the streams are read: every reader test runs with a thread per stream
// and with the lean reader, which must not differ in what it takes.
struct ReadingCase {
  const char* label;
  ReaderOptions options;
};
const ReadingCase READING_CASES[] = {
    {"thread_per_stream", ReaderOptions{false, true}},
    {"thread_per_stream_unpinned", ReaderOptions{false, false}},
    {"lean", ReaderOptions{true, true}},
};
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.label; }
std::string reading_name(const testing::TestParamInfo<ReadingCase>& info) { return info.param.label; }

// An assembled robot whose main port lists the scripted streams.
class ReaderRun {
 public:
  explicit ReaderRun(const std::vector<StreamScript>& scripts, const ReaderOptions& options = ReaderOptions{}) {
    SimulatorScript simulator_script;
    for (const StreamScript& script : scripts) {
      streams.push_back(std::make_unique<ScriptedStream>(script.chunks, script.end));
      simulator_script.names.push_back(script.name);
      simulator_script.ports[script.name] = streams.back()->port();
    }
    simulator = std::make_unique<ScriptedMainPort>(simulator_answers(simulator_script));
    console = std::make_unique<ConsoleCapture>();
    robot = std::make_unique<RobotProbe>(write_robot_config(run.path(), SENSOR_COUNT, RING_CAPACITY),
                                         simulator->port(), options);
  }
  ~ReaderRun() {
    console->stop();
    ConsoleCapture quiet;
    robot.reset();
  }
  // Waits until a stream's end has stopped every reader, then joins them.
  bool run_to_stream_end() {
    const bool ended = wait_until([this] { return !robot->stream_client()->is_active(); }, SETTLE_TIMEOUT_MS);
    robot->stream_client()->join_threads();
    console->stop();
    return ended;
  }
  // The sensor's newest reading; only once the console capture has stopped.
  std::optional<Measurement> reading(int sensor_id) {
    ConsoleCapture quiet;
    return robot->get_sensor_meas(sensor_id);
  }

  RunDirectory run;
  std::vector<std::unique_ptr<ScriptedStream>> streams;
  std::unique_ptr<ScriptedMainPort> simulator;
  std::unique_ptr<ConsoleCapture> console;
  std::unique_ptr<RobotProbe> robot;
};

struct FramingCase {
  const char* label;
  std::vector<Chunk> chunks;
  int lines;  // complete good lines in the chunks: 1 .. lines
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.label; }

constexpr int GAP_MS = 30;  // long enough for the reader to take each chunk in a read of its own
const std::string LONG_PAD(1500, 'p');

// However the bytes of lines 1..n are cut into reads, each line is decoded
// whole: none is reported bad, and the sensor's newest reading is line n
// (a framer that kept only the first line of a read would leave line 1 or
// report the rest as bad).
const FramingCase FRAMING_CASES[] = {
    {"one_line_per_read", {{rfinder_line(1), 0}, {rfinder_line(2), GAP_MS}, {rfinder_line(3), GAP_MS}}, 3},
    {"three_lines_per_read", {{rfinder_line(1) + rfinder_line(2) + rfinder_line(3), 0}}, 3},
    {"line_split_across_reads", {{"{\"timestamp\": 1.0, \"ra", 0}, {"nge\": 1.5}\n", GAP_MS}}, 1},
    {"splits_between_and_inside",
     {{rfinder_line(1) + "{\"timest", 0}, {"amp\": 2.0, \"range\": 2.5}\n" + rfinder_line(3), GAP_MS}}, 3},
    {"line_longer_than_a_read",
     {{rfinder_line(1), 0}, {"{\"timestamp\": 2.0, \"pad\": \"" + LONG_PAD + "\", \"range\": 2.5}\n", GAP_MS}},
     2},
};

class ReaderFraming : public testing::TestWithParam<std::tuple<FramingCase, ReadingCase>> {};

TEST_P(ReaderFraming, EveryLineDecodedOnceWhole) {
  const FramingCase& c = std::get<0>(GetParam());
  ReaderRun run({{"quad.rfinder01", c.chunks, ScriptedStream::End::CLOSE}}, std::get<1>(GetParam()).options);
  ASSERT_TRUE(run.run_to_stream_end());
  const std::optional<Measurement> last = run.reading(1);
  ASSERT_TRUE(last);
  EXPECT_DOUBLE_EQ(last->timestamp, c.lines);
  ASSERT_EQ(last->vect_measurements.size(), 1u);
  EXPECT_DOUBLE_EQ(last->vect_measurements[0], c.lines + 0.5);
  // The end-of-run count is what a run is checked against the lines sent.
  EXPECT_NE(run.console->out().find("Stream rfinder01: " + std::to_string(c.lines) + " lines decoded, 0 bad.\n"),
            std::string::npos)
      << run.console->out();
  EXPECT_EQ(run.console->errors().find("PRASER"), std::string::npos) << run.console->errors();
  EXPECT_EQ(run.console->errors().find("[ROBOT]"), std::string::npos) << run.console->errors();
}

INSTANTIATE_TEST_SUITE_P(Reads, ReaderFraming,
                         testing::Combine(testing::ValuesIn(FRAMING_CASES), testing::ValuesIn(READING_CASES)),
                         [](const testing::TestParamInfo<std::tuple<FramingCase, ReadingCase>>& case_info) {
                           return std::string(std::get<0>(case_info.param).label) + "_" + std::get<1>(case_info.param).label;
                         });

class Readers : public testing::TestWithParam<ReadingCase> {
 protected:
  const ReaderOptions& options() const { return GetParam().options; }
};

TEST_P(Readers, OneRefusedReaderAmongRunningOnesLeavesTheParserActive) {
  // The velocity stream is not listed: its reader is refused, the others run.
  ReaderRun run({{"quad.rfinder01", {}, ScriptedStream::End::STAY_OPEN},
                 {"quad.real_pose", {}, ScriptedStream::End::STAY_OPEN}}, options());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(run.robot->stream_client()->is_active());
  run.robot->stream_client()->join_threads();
  EXPECT_FALSE(run.robot->stream_client()->is_active());
}

TEST_P(Readers, StreamThatClosesStopsEveryReader) {
  // The pose stream stays open; the range finder's end stops its reader too.
  ReaderRun run({{"quad.rfinder01", {{rfinder_line(1), 0}}, ScriptedStream::End::CLOSE},
                 {"quad.real_pose", {}, ScriptedStream::End::STAY_OPEN}}, options());
  ASSERT_TRUE(run.run_to_stream_end());
  EXPECT_FALSE(run.robot->stream_client()->is_active());
  // The velocity stream is not listed: its reader is refused.
  const std::string& errors = run.console->errors();
  const std::string nothing = err_text("<[PARSER]>: Nothing arrived from stream!");
  EXPECT_NE(errors.find(nothing), std::string::npos);
  EXPECT_EQ(errors.find(nothing), errors.rfind(nothing));
  EXPECT_NE(errors.find("Cannot read stream"), std::string::npos);
  // Both readers say so: the one that gave up and the one that saw the flag.
  EXPECT_TRUE(in_order(run.console->out(), {"Stream end.\n", "Stream end.\n"}));
}

TEST_P(Readers, InvalidRecordIsRefusedAtOnce) {
  // quad.rfinder00 has no positive id: its reader is refused at once, as are
  // those of the missing real_pose and velocity streams. No stream ends, but
  // no reader is left either, so the parser turns inactive: a run with
  // nothing to read must end.
  ReaderRun run({{"quad.rfinder00", {{rfinder_line(1), 0}}, ScriptedStream::End::STAY_OPEN}}, options());
  EXPECT_TRUE(wait_until([&run] { return !run.robot->stream_client()->is_active(); }, SETTLE_TIMEOUT_MS));
  run.robot->stream_client()->join_threads();
  run.console->stop();
  const std::string refusal =
      err_text("<[PARSER]> Cannot read stream - no stream of that name or invalid stream!");
  EXPECT_EQ(run.console->errors(),
            err_text("<[PARSER]> Cannot get ID for rfinder while getting stream_list.") + refusal + refusal + refusal);
  EXPECT_EQ(run.console->out().find("Stream end."), std::string::npos);
}

TEST_P(Readers, SilentStreamStopsPromptly) {
  ReaderRun run({{"quad.rfinder01", {}, ScriptedStream::End::STAY_OPEN},
                 {"quad.real_pose", {}, ScriptedStream::End::STAY_OPEN},
                 {"quad.velocity", {}, ScriptedStream::End::STAY_OPEN}}, options());
  // Give the readers time to connect and block in their wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  run.robot->stream_client()->join_threads();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LE(took, std::chrono::milliseconds(MorseParser::READER_STOP_LATENCY_MS));
  run.console->stop();
  EXPECT_TRUE(in_order(run.console->out(), {"Stream end.\n", "Stream end.\n", "Stream end.\n",
                                            info_text("<[PARSER]> All threads terminated.")}));
}

TEST_P(Readers, BadMessagesAreReportedAndSkipped) {
  const std::string overlong(70 * 1024, 'x');
  ReaderRun run({{"quad.rfinder01",
                  {{rfinder_line(1) + "garbage\n" + "{\"timestamp\": 9.0}\n", 0},
                   {overlong.substr(0, 40000), GAP_MS},
                   {overlong.substr(40000) + "\n" + rfinder_line(2), GAP_MS}},
                  ScriptedStream::End::CLOSE}}, options());
  ASSERT_TRUE(run.run_to_stream_end());
  const std::optional<Measurement> last = run.reading(1);
  ASSERT_TRUE(last);
  EXPECT_DOUBLE_EQ(last->timestamp, 2.0);
  const std::string& errors = run.console->errors();
  // A failed decode is reported once and handed to nobody: the robot model
  // never sees it, so it has nothing to refuse.
  EXPECT_EQ(errors.find("Cannot write meas"), std::string::npos);
  EXPECT_TRUE(in_order(errors, {err_text("<[PRASER]> JSON parser failed while parsing rfinder!"),
                                err_text("<[PRASER]> JSON parser failed while parsing rfinder stream!"),
                                err_text("<[PARSER]> Stream line too long, skipped!"),
                                err_text("<[PARSER]>: Nothing arrived from stream!")}));
  EXPECT_EQ(errors.find("Stream line too long"), errors.rfind("Stream line too long"));
  EXPECT_TRUE(in_order(run.console->out(),
                       {"Parsed string: garbage\n", "JSON exception: [json.exception.parse_error.101]",
                        "Parsed string: {\"timestamp\": 9.0}\n", "JSON exception: [json.exception.out_of_range.403]",
                        "Stream: rfinder01, longest line kept: 65536 bytes\n",
                        // lines 1 and 2; garbage, no timestamp, the over-long one
                        "Stream rfinder01: 2 lines decoded, 3 bad.\n"}));
}

// Lines no simulator message is: a valid object followed by a zero byte and
// more (a decoder reading up to the zero would take it for the object), and
// one nested far deeper than any message. Both are refused before the JSON
// library sees them, and never reach the model.
TEST_P(Readers, LinesWithZeroByteOrDeepNestingAreRefused) {
  const std::string zero_line = "{\"timestamp\": 5.0, \"range\": 5.5}" + std::string(1, '\0') + "junk\n";
  const std::string deep_line = std::string(32000, '[') + std::string(32000, ']') + "\n";
  ReaderRun run({{"quad.rfinder01", {{rfinder_line(1) + zero_line + deep_line, 0}}, ScriptedStream::End::CLOSE}}, options());
  ASSERT_TRUE(run.run_to_stream_end());
  const std::optional<Measurement> last = run.reading(1);
  ASSERT_TRUE(last);
  EXPECT_DOUBLE_EQ(last->timestamp, 1.0);
  const std::string refused = err_text("<[PARSER]> Stream line refused!");
  EXPECT_TRUE(in_order(run.console->errors(), {refused, refused}));
  EXPECT_EQ(run.console->errors().find("PRASER"), std::string::npos) << run.console->errors();
  EXPECT_TRUE(in_order(run.console->out(),
                       {"Stream: rfinder01, it holds a zero byte\n",
                        "Parsed string: {\"timestamp\": 5.0, \"range\": 5.5}\\x00junk\n",
                        "Stream: rfinder01, it is nested deeper than 4 levels\n",
                        "Parsed string: " + std::string(EXCERPT_BYTES, '[') + " ... (" +
                            std::to_string(64000 - EXCERPT_BYTES) + " bytes left out)\n",
                        "Stream rfinder01: 1 lines decoded, 2 bad.\n"}));
}

// A bad line is shown as a bounded excerpt with its control characters
// escaped: a peer can neither flood the console nor drive the terminal.
TEST_P(Readers, BadLineIsShownBoundedAndEscaped) {
  const std::string sequences = "\x1b]0;owned\x07\x1b[2J";  // set the window title, clear the screen
  const std::string hostile = sequences + std::string(60000, 'x') + "\n";
  ReaderRun run({{"quad.rfinder01", {{hostile + rfinder_line(1), 0}}, ScriptedStream::End::CLOSE}}, options());
  ASSERT_TRUE(run.run_to_stream_end());
  const std::string& out = run.console->out();
  EXPECT_EQ(out.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
  const size_t shown = EXCERPT_BYTES - sequences.size();
  EXPECT_TRUE(in_order(out, {"Parsed string: \\x1b]0;owned\\x07\\x1b[2J" + std::string(shown, 'x') + " ... (" +
                                 std::to_string(hostile.size() - 1 - EXCERPT_BYTES) + " bytes left out)\n",
                             "JSON exception: ", "Stream rfinder01: 1 lines decoded, 1 bad.\n"}));
  EXPECT_LT(out.size(), 4096u);
}

TEST_P(Readers, StreamsFeedTheRobotModelConcurrently) {
  constexpr int LINES = 40;
  std::vector<StreamScript> scripts;
  for (int id = 1; id <= SENSOR_COUNT; ++id) {
    std::vector<Chunk> chunks;
    for (int k = 1; k <= LINES; ++k) chunks.push_back({rfinder_line(k + id * 100), k % 4 == 0 ? 1 : 0});
    scripts.push_back({"quad.rfinder0" + std::to_string(id), chunks, ScriptedStream::End::STAY_OPEN});
  }
  std::vector<Chunk> poses;
  std::vector<Chunk> velocities;
  for (int k = 1; k <= LINES; ++k) {
    poses.push_back({"{\"timestamp\": 1, \"x\": " + std::to_string(k) +
                         ", \"y\": -1.0, \"z\": 1.0, \"yaw\": 0.25, \"pitch\": 0.0, \"roll\": 0.0}\n",
                     k % 4 == 0 ? 1 : 0});
    velocities.push_back({"{\"timestamp\": 1, \"linear_velocity\": [" + std::to_string(k) +
                              ", 0.0, 0.0], \"angular_velocity\": [0.1, 0.2, 0.3]}\n",
                          k % 4 == 0 ? 1 : 0});
  }
  scripts.push_back({"quad.real_pose", poses, ScriptedStream::End::STAY_OPEN});
  scripts.push_back({"quad.velocity", velocities, ScriptedStream::End::STAY_OPEN});
  ReaderRun run(scripts, options());
  // Every stream has delivered its last line.
  ASSERT_TRUE(wait_until(
      [&run] {
        for (int id = 1; id <= SENSOR_COUNT; ++id) {
          const std::optional<Measurement> last = run.robot->get_sensor_meas(id);
          if (!last || last->timestamp != LINES + id * 100) return false;
        }
        return run.robot->get_real_pose().x == LINES && run.robot->get_velocity().vx == LINES;
      },
      SETTLE_TIMEOUT_MS));
  run.robot->stream_client()->join_threads();
  run.console->stop();
  // One count per reader, in start order: range finders, pose, velocity.
  std::vector<std::string> counts;
  for (const char* name : {"rfinder01", "rfinder02", "rfinder03", "real_pose", "velocity"}) {
    counts.push_back(std::string("Stream ") + name + ": " + std::to_string(LINES) + " lines decoded, 0 bad.\n");
  }
  counts.push_back(info_text("<[PARSER]> All threads terminated."));
  EXPECT_TRUE(in_order(run.console->out(), counts));
  EXPECT_EQ(run.robot->get_pose().x, LINES);
  EXPECT_DOUBLE_EQ(run.robot->get_real_pose().yaw, 0.25);
  // angular_velocity holds the rates about x, y and z.
  const Velocity v = run.robot->get_velocity();
  EXPECT_DOUBLE_EQ(v.vyaw, 0.3);
  EXPECT_DOUBLE_EQ(v.vpitch, 0.2);
  EXPECT_DOUBLE_EQ(v.vroll, 0.1);
  EXPECT_EQ(run.console->errors().find("PRASER"), std::string::npos);
}

TEST_P(Readers, NonFiniteValuesNeverReachTheModel) {
  ReaderRun run({{"quad.real_pose",
                  {{"{\"x\": 2.0, \"y\": 1.0, \"z\": 1.0, \"yaw\": 0.0, \"pitch\": 0.0, \"roll\": 0.0}\n", 0},
                   {"{\"x\": Infinity, \"y\": 1.0, \"z\": 1.0, \"yaw\": 0.0, \"pitch\": 0.0, \"roll\": 0.0}\n"
                    "{\"x\": NaN, \"y\": 1.0, \"z\": 1.0, \"yaw\": 0.0, \"pitch\": 0.0, \"roll\": 0.0}\n"
                    "{\"x\": 1e999, \"y\": 1.0, \"z\": 1.0, \"yaw\": 0.0, \"pitch\": 0.0, \"roll\": 0.0}\n",
                    GAP_MS},
                   // The other streams' lines are read before this one ends the run.
                   {"", 100}},
                  ScriptedStream::End::CLOSE},
                 {"quad.velocity",
                  {{"{\"linear_velocity\": [NaN, 0, 0], \"angular_velocity\": [0, 0, 0]}\n", 0}},
                  ScriptedStream::End::STAY_OPEN},
                 {"quad.rfinder01", {{"{\"timestamp\": 1.0, \"range\": Infinity}\n", 0}},
                  ScriptedStream::End::STAY_OPEN}}, options());
  ASSERT_TRUE(run.run_to_stream_end());
  EXPECT_EQ(run.robot->get_real_pose().x, 2.0);
  EXPECT_EQ(run.robot->get_pose().x, 2.0);
  EXPECT_EQ(run.robot->get_velocity().vx, 0.0);
  EXPECT_FALSE(run.reading(1));
  const std::string pose_error = err_text("<[PRASER]> JSON parser failed while parsing pose!");
  EXPECT_TRUE(in_order(run.console->errors(), {pose_error}));
  size_t count = 0;
  for (size_t at = run.console->errors().find(pose_error); at != std::string::npos;
       at = run.console->errors().find(pose_error, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u);  // three pose lines and the velocity line
}

// Pose and range-finder lines alternate, ORDER_GAP_MS apart; each is bad, so
// its handling shows on the console ("Parsed string: ..."), in the order the
// lines were taken. The lean reader takes them as they came, not one stream
// after the other (threads per stream promise no order across streams).
TEST(LeanReader, LinesOfAllStreamsAreHandledInTheOrderTheyArrive) {
  constexpr int ORDER_GAP_MS = 50;
  constexpr int PAIRS = 5;
  std::vector<Chunk> poses;
  std::vector<Chunk> beams;
  std::vector<std::string> expected;
  for (int k = 1; k <= PAIRS; ++k) {
    poses.push_back({"P" + std::to_string(k) + "\n", k == 1 ? 0 : 2 * ORDER_GAP_MS});
    beams.push_back({"R" + std::to_string(k) + "\n", k == 1 ? ORDER_GAP_MS : 2 * ORDER_GAP_MS});
    expected.push_back("Parsed string: P" + std::to_string(k) + "\n");
    expected.push_back("Parsed string: R" + std::to_string(k) + "\n");
  }
  // The range finder's stream ends after its last line, which came after
  // the last pose line.
  ReaderRun run({{"quad.rfinder01", beams, ScriptedStream::End::CLOSE},
                 {"quad.real_pose", poses, ScriptedStream::End::STAY_OPEN}},
                ReaderOptions{true, true});
  ASSERT_TRUE(run.run_to_stream_end());
  EXPECT_TRUE(in_order(run.console->out(), expected)) << run.console->out();
}

// The processors a thread of this process may run on, as the kernel lists
// them ("0-3,8").
std::string allowed_processors(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 18));
  }
  return "";
}

// Reader threads by name prefix "velta-", with the processors each may use.
std::map<std::string, std::string> reader_processors() {
  std::map<std::string, std::string> found;
  DIR* tasks = ::opendir("/proc/self/task");
  while (const dirent* task = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("velta-", 0) == 0) found[task->d_name] = allowed_processors(task->d_name);
  }
  ::closedir(tasks);
  return found;
}

// Pinned threads per stream share one processor; unpinned ones and the lean
// reader's one thread may run wherever the program may.
TEST_P(Readers, PinnedReadersShareOneProcessorUnpinnedOnesKeepThePrograms) {
  const std::string program_processors = allowed_processors(std::to_string(::gettid()));
  if (program_processors.find_first_of(",-") == std::string::npos) {
    GTEST_SKIP() << "this process may run on one processor only (" << program_processors << ")";
  }
  ReaderRun run({{"quad.rfinder01", {}, ScriptedStream::End::STAY_OPEN},
                 {"quad.rfinder02", {}, ScriptedStream::End::STAY_OPEN},
                 {"quad.real_pose", {}, ScriptedStream::End::STAY_OPEN},
                 {"quad.velocity", {}, ScriptedStream::End::STAY_OPEN}},
                options());
  const size_t threads = options().lean ? 1 : 4;
  const bool pinned = options().pin_readers && !options().lean;
  std::map<std::string, std::string> readers;
  // Each reader pins itself as it starts.
  ASSERT_TRUE(wait_until(
      [&] {
        readers = reader_processors();
        if (readers.size() != threads) return false;
        for (const auto& reader : readers) {
          if (pinned == (reader.second == program_processors)) return false;
        }
        return true;
      },
      SETTLE_TIMEOUT_MS))
      << readers.size() << " readers";
  std::set<std::string> distinct;
  for (const auto& reader : readers) distinct.insert(reader.second);
  EXPECT_EQ(distinct.size(), 1u);
  if (pinned) {
    EXPECT_EQ(distinct.begin()->find_first_of(",-"), std::string::npos) << *distinct.begin();
  }
  EXPECT_EQ(allowed_processors(std::to_string(::gettid())), program_processors);
  run.robot->stream_client()->join_threads();
}

INSTANTIATE_TEST_SUITE_P(Reading, Readers, testing::ValuesIn(READING_CASES), reading_name);

}  // namespace

}  // namespace velta

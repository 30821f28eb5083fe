// Stream discovery against a scripted main port on a real socket.

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morse_test_support.hpp"
#include "robot_config.hpp"

namespace velta {

namespace {

// These ports only appear in scripted replies and expected records; nothing listens on them.
constexpr int PORT_REAL_POSE = 60003;
constexpr int PORT_VELOCITY = 60005;
constexpr int PORT_RFINDER03 = 60001;
constexpr int REQUEST_TIMEOUT_MS = 2000;

// The stream list and its scanned flag belong to the class and outlive each parser. Without a
// reset on both sides, a test would find the list of the one before and skip discovery.
class Discovery : public testing::Test {
 protected:
  void SetUp() override { MorseParser::reset_streams(); }
  void TearDown() override { MorseParser::reset_streams(); }
};

// The index must be below the list's size, so tests first make sure that the record exists. The
// reference stays good until the stream list is reset.
const ParserProbe::Stream& record(size_t index) {
  auto it = ParserProbe::streams().begin();
  std::advance(it, index);
  return *it;
}

// Compares the name as text, not as a pointer, and adds it to the other failures to show which
// record differs.
void expect_record(size_t index, const char* name, int port, int id, bool is_range_finder) {
  const ParserProbe::Stream& stream = record(index);
  EXPECT_STREQ(stream.name, name);
  EXPECT_EQ(stream.port, port) << name;
  EXPECT_EQ(stream.id, id) << name;
  EXPECT_EQ(stream.is_range_finder, is_range_finder) << name;
}

// Follows the normal path from list to records: "quad.rfinder03" loses its component prefix, gets
// id 3 from its digits and a star in the printed list. Streams that are not range finders have id
// 0.
TEST_F(Discovery, ThreeStreamsInListOrder) {
  ScriptedMainPort simulator(simulator_answers(
      {{"quad.real_pose", "quad.velocity", "quad.rfinder03"},
       {{"quad.real_pose", PORT_REAL_POSE}, {"quad.velocity", PORT_VELOCITY}, {"quad.rfinder03", PORT_RFINDER03}},
       {}}));
  // The parser's constructor already runs discovery, so the capture has to begin before it.
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  ASSERT_TRUE(ParserProbe::scanned());
  ASSERT_EQ(ParserProbe::streams().size(), 3u);
  expect_record(0, "real_pose", PORT_REAL_POSE, 0, false);
  expect_record(1, "velocity", PORT_VELOCITY, 0, false);
  expect_record(2, "rfinder03", PORT_RFINDER03, 3, true);
  EXPECT_EQ(ParserProbe::rfinder_streams(), 1);
  // The last piece stops before the measured time, which differs from run to run.
  EXPECT_TRUE(in_order(console.out(), {info_text("<[PARSER]> Getting list of streams:"), " -real_pose\n",
                                       " -velocity\n", " -rfinder03*\n",
                                       " Found 3 streams (1 range finders).\n", " Obtainig list took: "}));
  EXPECT_EQ(console.errors(), "");
  // One line per request, nothing else: no empty line for the simulator to
  // answer on its own.
  EXPECT_EQ(simulator.received().at(0),
            "id simulation list_streams\n"
            "id simulation get_stream_port [\"quad.real_pose\"]\n"
            "id simulation get_stream_port [\"quad.velocity\"]\n"
            "id simulation get_stream_port [\"quad.rfinder03\"]\n");
}

// The script lists quad.velocity twice, so two records share the name "velocity" and the lookup
// has to refuse it. A full name, a shortened name and null find nothing either.
TEST_F(Discovery, FindStreamByComponentNameOnly) {
  ScriptedMainPort simulator(simulator_answers(
      {{"quad.real_pose", "quad.velocity", "quad.velocity"},
       {{"quad.real_pose", PORT_REAL_POSE}, {"quad.velocity", PORT_VELOCITY}},
       {}}));
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  // Ends the capture early, so that failures of the checks below reach the real console.
  console.stop();
  const ParserProbe::Stream* real_pose = ParserProbe::find_stream("real_pose");
  ASSERT_NE(real_pose, nullptr);
  // Compares addresses: the lookup must return the record in the list itself, not a copy.
  EXPECT_EQ(real_pose, &record(0));
  EXPECT_EQ(ParserProbe::find_stream("quad.real_pose"), nullptr);
  EXPECT_EQ(ParserProbe::find_stream("real_pos"), nullptr);
  EXPECT_EQ(ParserProbe::find_stream(nullptr), nullptr);
  // Two streams of one name are ambiguous.
  EXPECT_EQ(ParserProbe::find_stream("velocity"), nullptr);
}

// The digits "00" read as 0, which is no valid sensor id. The record is kept with id -1 and still
// counts as a range finder, so the summary shows one of each.
TEST_F(Discovery, RangeFinderWithoutPositiveIdIsKeptAndCounted) {
  ScriptedMainPort simulator(
      simulator_answers({{"quad.rfinder00"}, {{"quad.rfinder00", PORT_RFINDER03}}, {}}));
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  ASSERT_EQ(ParserProbe::streams().size(), 1u);
  // Readers refuse the record's negative id.
  expect_record(0, "rfinder00", PORT_RFINDER03, -1, true);
  EXPECT_EQ(ParserProbe::rfinder_streams(), 1);
  EXPECT_TRUE(in_order(console.out(), {"ID: 0\n", " -rfinder00*\n", " Found 1 streams (1 range finders).\n"}));
  EXPECT_EQ(console.errors(), err_text("<[PARSER]> Cannot get ID for rfinder while getting stream_list."));
}

TEST_F(Discovery, EmptyListThenSecondCallSendsNothing) {
  ScriptedMainPort simulator(simulator_answers({{}, {}, {}}));
  {
    // The block ends the first capture before the second begins, as GoogleTest allows only one
    // capture of a stream at a time. The first parser goes too, but the scanned list stays.
    ConsoleCapture console;
    ParserProbe parser(nullptr, simulator.port());
    EXPECT_TRUE(ParserProbe::scanned());
    EXPECT_TRUE(in_order(console.out(), {" Found 0 streams (0 range finders).\n"}));
  }
  ConsoleCapture console;
  ParserProbe second(nullptr, simulator.port());
  EXPECT_TRUE(in_order(console.out(), {info_text("<[PARSER]>: Streams allready scanned.")}));
  // The second parser still connects, as connection 1. Waiting for 0 bytes waits for its
  // acceptance, without which at(1) below would throw.
  ASSERT_TRUE(simulator.wait_for_bytes(1, 0, REQUEST_TIMEOUT_MS));
  EXPECT_EQ(simulator.received().at(1), "");
}

// quad.rfinder02 has no port in the script, so its request is answered FAILED. The record then
// keeps the full name and port -1, yet its id 2 is read from the name and it counts as a range
// finder.
TEST_F(Discovery, FailedPortRequestKeepsFullName) {
  ScriptedMainPort simulator(simulator_answers(
      {{"quad.real_pose", "quad.rfinder02"}, {{"quad.real_pose", PORT_REAL_POSE}}, {}}));
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  ASSERT_EQ(ParserProbe::streams().size(), 2u);
  expect_record(0, "real_pose", PORT_REAL_POSE, 0, false);
  expect_record(1, "quad.rfinder02", -1, 2, true);
  EXPECT_TRUE(in_order(console.out(), {" Found 2 streams (1 range finders).\n"}));
  EXPECT_EQ(console.errors(), err_text("<[PARSER]> Unexpected socket format while obtaining stream list!"));
}

// Covers two results that follow SUCCESS but are not usable: a text instead of a number, and the
// number 0. Both leave port -1 and the full name.
TEST_F(Discovery, PortResultThatIsNoPortKeepsFullName) {
  ScriptedMainPort simulator([](const std::string& line) -> std::vector<Chunk> {
    if (line == "id simulation list_streams") return whole("id SUCCESS [\"quad.imu\", \"quad.velocity\"]\n");
    if (line.find("quad.imu") != std::string::npos) return whole("id SUCCESS \"sixty thousand\"\n");
    return whole("id SUCCESS 0\n");
  });
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  ASSERT_EQ(ParserProbe::streams().size(), 2u);
  expect_record(0, "quad.imu", -1, 0, false);
  expect_record(1, "quad.velocity", -1, 0, false);
}

TEST_F(Discovery, NameOf64CharactersIsRefused) {
  // "quad." has 5 characters and the filler NAME_BYTES - 6 = 58, together 63, which leaves one
  // byte for the terminating zero. One more character no longer fits.
  const std::string longest = "quad." + std::string(MorseParser::Stream::NAME_BYTES - 6, 'a');  // 63
  const std::string too_long = longest + "b";                                                  // 64
  // The name that is too long comes first, which shows that a refusal does not end the scan. Ports
  // 1 and 2 tell the two streams apart.
  ScriptedMainPort simulator(simulator_answers({{too_long, longest}, {{too_long, 1}, {longest, 2}}, {}}));
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  ASSERT_EQ(ParserProbe::streams().size(), 1u);
  // The first 5 characters are the "quad." prefix, which the record drops.
  expect_record(0, longest.substr(5).c_str(), 2, 0, false);
  EXPECT_EQ(console.errors(), err_text("<[PARSER]> Stream name too long, stream refused!"));
  EXPECT_TRUE(in_order(console.out(), {"Name: " + too_long + "\n", " Found 1 streams (0 range finders).\n"}));
  // The refused stream's port is never asked for.
  EXPECT_EQ(simulator.received().at(0).find(too_long), std::string::npos);
}

// A name that would end the port request's line and start a request of its
// own (or break the JSON string it goes into) is refused, never sent.
TEST_F(Discovery, NameWithQuoteBackslashOrLineFeedIsRefused) {
  // Two levels of escaping: the literal's \\n is \n in the JSON text and a real line feed in the
  // parsed name, and \\\" ends up as a plain quote.
  const std::string injecting = "quad.x\\\"] \\nid quad.ctrl setvel [9, 0, 0, 0, 0]\\nid x [\\\"";  // as JSON text
  const std::string backslash = "quad.a\\\\b";
  ScriptedMainPort simulator([&](const std::string& line) -> std::vector<Chunk> {
    if (line == "id simulation list_streams") {
      return whole("id SUCCESS [\"" + injecting + "\", \"" + backslash + "\", \"quad.real_pose\"]\n");
    }
    return whole("id SUCCESS 60003\n");
  });
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  ASSERT_EQ(ParserProbe::streams().size(), 1u);
  expect_record(0, "real_pose", PORT_REAL_POSE, 0, false);
  const std::string refusal =
      err_text("<[PARSER]> Stream name with a quote, backslash or control character, stream refused!");
  // One message for each refused name; the third name gives no error.
  EXPECT_EQ(console.errors(), refusal + refusal);
  // The console shows the line feed and the backslash in escaped form, so a name cannot break its
  // output line.
  EXPECT_TRUE(in_order(console.out(), {"Name: quad.x\"] \\nid quad.ctrl setvel [9, 0, 0, 0, 0]\\nid x [\"\n",
                                       "Name: quad.a\\\\b\n"}));
  EXPECT_EQ(simulator.received().at(0),
            "id simulation list_streams\n"
            "id simulation get_stream_port [\"quad.real_pose\"]\n");
}

// However slowly a reply drips in, each request waits at most
// DISCOVERY_REPLY_TIMEOUT_MS in all; what came by then is judged (here a
// list cut short). The drip would take 15 s; the upper bound tells a bounded
// wait from one that follows the drip and is no speed target.
TEST_F(Discovery, DrippingReplyIsBoundedPerRequest) {
  constexpr int DRIP_MS = 250;
  ScriptedMainPort simulator([](const std::string& line) -> std::vector<Chunk> {
    if (line != "id simulation list_streams") return {};
    std::vector<Chunk> drip;
    for (char c : std::string("id SUCCESS [\"quad.real_pose\", \"quad.velocity\", \"quad.rfinder01\"]\n")) {
      // Each character is a write of its own, so a timeout that began anew with every read would
      // never expire.
      drip.push_back({std::string(1, c), DRIP_MS});
    }
    return drip;
  });
  ConsoleCapture console;
  const auto start = std::chrono::steady_clock::now();
  ParserProbe parser(nullptr, simulator.port());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(ParserProbe::scanned());
  // Proves that the parser kept waiting while the drip went on; one drip interval is allowed as
  // slack.
  EXPECT_GE(took, std::chrono::milliseconds(MorseParser::DISCOVERY_REPLY_TIMEOUT_MS - DRIP_MS));
  EXPECT_LT(took, std::chrono::milliseconds(2 * MorseParser::DISCOVERY_REPLY_TIMEOUT_MS));
  // The error comes from the JSON parser, not from a missing reply: the part that had arrived was
  // passed on and is an unclosed array.
  EXPECT_EQ(console.errors(), err_text("<[PRASER]> JSON parser failed while getting stream list!"));
}

TEST_F(Discovery, ReplyInPiecesIsReadWhole) {
  ScriptedMainPort simulator([](const std::string& line) -> std::vector<Chunk> {
    if (line == "id simulation list_streams") {
      // The first reply is split inside a name and the later one inside the word SUCCESS. Only the
      // second piece carries the line feed, so reading has to go on until the line is complete.
      return {{"id SUCCESS [\"quad.real_", 0}, {"pose\"]\n", 50}};
    }
    return {{"id SUCC", 0}, {"ESS 60003\n", 50}};
  });
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  ASSERT_EQ(ParserProbe::streams().size(), 1u);
  expect_record(0, "real_pose", PORT_REAL_POSE, 0, false);
}

// A list longer than any one read (and far longer than the 512 bytes a
// reply once was cut at) is read whole; one past the bound is refused with
// a message and leaves no list, whatever comes after it.
TEST_F(Discovery, LongListIsReadWholeAndOneOverTheBoundRefused) {
  std::vector<std::string> names;
  for (int i = 1; i <= 99; ++i) names.push_back(std::string("quad.") + rfinder_name(i));
  SimulatorScript script{names, {}, {}};
  // One port serves all names, as only the number of records is checked here.
  for (const std::string& name : names) script.ports[name] = PORT_RFINDER03;
  {
    ScriptedMainPort simulator(simulator_answers(script));
    ConsoleCapture console;
    ParserProbe parser(nullptr, simulator.port());
    ASSERT_TRUE(ParserProbe::scanned());
    EXPECT_EQ(ParserProbe::streams().size(), 99u);
    EXPECT_EQ(ParserProbe::rfinder_streams(), 99);
    EXPECT_EQ(console.errors(), "");
  }
  // The scan above succeeded, so without this the next parser would take the list as scanned and
  // send no request.
  MorseParser::reset_streams();
  // The filler alone has the full 65536 bytes, and the 16 characters around it bring the reply to
  // 65552, just past the bound.
  const std::string too_long = "id SUCCESS [\"" + std::string(MorseParser::MAX_REPLY_BYTES, 'x') + "\"]\n";
  ScriptedMainPort simulator([&too_long](const std::string&) { return whole(too_long); });
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  EXPECT_FALSE(ParserProbe::scanned());
  EXPECT_TRUE(ParserProbe::streams().empty());
  // Two messages: the refusal itself, then the one for a request that ended without a usable
  // reply.
  EXPECT_EQ(console.errors(), err_text("<[PARSER]> Discovery reply longer than 65536 bytes, refused!") +
                                  err_text("<SOCKET> No message recieved from main port (not ready)!"));
}

// A reply that takes its time (the simulator had not taken the connection
// yet) is waited for; a port request that is never answered is given up
// after DISCOVERY_REPLY_TIMEOUT_MS, and the stream stays without a port.
TEST_F(Discovery, SlowReplyIsWaitedForAndASilentOneGivenUp) {
  // The list takes 300 ms and the unanswered port request a full timeout. The upper bound of two
  // timeouts must hold both, so this delay has to stay well below one timeout.
  constexpr int SLOW_REPLY_MS = 300;
  ScriptedMainPort simulator([](const std::string& line) -> std::vector<Chunk> {
    if (line == "id simulation list_streams") return {{"id SUCCESS [\"quad.real_pose\"]\n", SLOW_REPLY_MS}};
    return {};
  });
  ConsoleCapture console;
  const auto start = std::chrono::steady_clock::now();
  ParserProbe parser(nullptr, simulator.port());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(ParserProbe::scanned());
  ASSERT_EQ(ParserProbe::streams().size(), 1u);
  // The silent request leaves the same record as a FAILED one: full name and port -1. Discovery
  // still counts as done.
  expect_record(0, "quad.real_pose", -1, 0, false);
  EXPECT_EQ(console.errors(), err_text("<[SOCKET]> No response on port request!"));
  EXPECT_GE(took, std::chrono::milliseconds(MorseParser::DISCOVERY_REPLY_TIMEOUT_MS));
  EXPECT_LT(took, std::chrono::milliseconds(2 * MorseParser::DISCOVERY_REPLY_TIMEOUT_MS));
}

// One list reply that discovery must reject, with the pieces expected on each console stream. The
// label becomes part of the test's name, so it may hold only letters, digits and underscores.
struct BadListCase {
  const char* label;
  std::string reply;
  std::vector<std::string> errors;  // error lines in order
  std::vector<std::string> out;     // plain lines in order
};

// GoogleTest finds this overload through the argument's namespace and prints the label instead of
// the raw bytes of the struct.
void PrintTo(const BadListCase& c, std::ostream* os) { *os << c.label; }

// The cases fail at successive stages: no SUCCESS in the reply, text that is not JSON because of
// its single quotes, then valid JSON that does not convert to a list of texts, by one element or
// as a whole.
const BadListCase BAD_LIST_CASES[] = {
    {"no_success", " FAILED \"Malformed request! \"\n",
     {err_text("<[PARSER]> Unexpected socket format while obtaining stream list!")}, {}},
    {"not_json", "id SUCCESS ['quad.imu']\n",
     {err_text("<[PRASER]> JSON parser failed while getting stream list!")},
     {"Parsed string: ['quad.imu']\nJSON exception: [json.exception.parse_error.101]"}},
    {"not_texts", "id SUCCESS [\"quad.imu\", 7]\n",
     {err_text("<[PRASER]> JSON parser failed while parsing stream list!")},
     {"Parsed string: [\"quad.imu\", 7]\nJSON exception: [json.exception.type_error.302]"}},
    {"not_an_array", "id SUCCESS {\"quad.imu\": 60000}\n",
     {err_text("<[PRASER]> JSON parser failed while parsing stream list!")},
     {"JSON exception: [json.exception.type_error.302]"}},
};

// Takes the resets before and after each test from Discovery and the reply from the parameter.
class BadList : public Discovery, public testing::WithParamInterface<BadListCase> {};

// A rejected list must leave the class-wide state as it was after the reset: not scanned, no
// records, a count of 0. A later call can then try again.
TEST_P(BadList, FailsBeforeRecordingAnything) {
  const BadListCase& c = GetParam();
  ScriptedMainPort simulator([reply = c.reply](const std::string&) { return whole(reply); });
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  EXPECT_FALSE(ParserProbe::scanned());
  EXPECT_TRUE(ParserProbe::streams().empty());
  EXPECT_EQ(ParserProbe::rfinder_streams(), 0);
  EXPECT_TRUE(in_order(console.errors(), c.errors));
  EXPECT_TRUE(in_order(console.out(), c.out));
  // No port was asked for.
  EXPECT_EQ(simulator.received().at(0), "id simulation list_streams\n");
}

INSTANTIATE_TEST_SUITE_P(Replies, BadList, testing::ValuesIn(BAD_LIST_CASES),
                         [](const testing::TestParamInfo<BadListCase>& case_info) { return case_info.param.label; });

TEST_F(Discovery, FailedDiscoveryIsRetriedOnTheSameConnection) {
  // A plain int is enough, because a single connection, and so a single thread, answers here. It
  // is declared before the simulator so that it outlives that thread.
  int list_requests = 0;
  ScriptedMainPort simulator([&list_requests](const std::string& line) -> std::vector<Chunk> {
    if (line == "id simulation list_streams") {
      return whole(++list_requests == 1 ? "id FAILED \"not yet\"\n" : "id SUCCESS [\"quad.real_pose\"]\n");
    }
    return whole("id SUCCESS 60003\n");
  });
  ConsoleCapture console;
  // The constructor's attempt gets the FAILED reply. The call to start_streaming_rfinders below
  // finds the streams unscanned and asks again, this time with success.
  ParserProbe parser(nullptr, simulator.port());
  EXPECT_FALSE(ParserProbe::scanned());
  // No range finder is listed, so no reader starts.
  EXPECT_EQ(parser.start_streaming_rfinders(), 0);
  EXPECT_TRUE(ParserProbe::scanned());
  EXPECT_EQ(ParserProbe::streams().size(), 1u);
  // One entry means one accepted connection: the retry did not open another.
  EXPECT_EQ(simulator.received().size(), 1u);
}

TEST_F(Discovery, WithoutConnection) {
  ConsoleCapture console;
  ParserProbe parser(nullptr, unused_port());
  EXPECT_EQ(console.errors(), err_text("<[SOCKET]> Cannot connect to main port (Parser)!"));
  // Allowed while the first capture object still exists, because errors() above has already ended
  // its capture.
  ConsoleCapture second;
  // The call tries discovery again without a connection, reports that no message came, and starts
  // no reader.
  EXPECT_EQ(parser.start_streaming_rfinders(), 0);
  EXPECT_TRUE(in_order(second.out(), {info_text("<[PARSER]>: Starting to stream range finders:"),
                                      info_text("<[PARSER]> Getting list of streams:"),
                                      "Streaming 0 range finder streams.\n"}));
  EXPECT_EQ(second.errors(), err_text("<SOCKET> No message recieved from main port (not ready)!"));
  EXPECT_FALSE(ParserProbe::scanned());
  // The parser counts as active even though it never connected; in the test of missing streams
  // below it is inactive after join_threads.
  EXPECT_TRUE(parser.is_active());
}

TEST_F(Discovery, StartsOneReaderPerRangeFinderWithAPort) {
  // Nothing listens on these ports: each reader is refused at its connect
  // and ends at once.
  const int closed = unused_port();
  // Of four streams two get a reader: real_pose has a port but is no range finder, and rfinder02
  // is a range finder without a port. That leaves rfinder01 and rfinder03.
  ScriptedMainPort simulator(simulator_answers(
      {{"quad.rfinder01", "quad.real_pose", "quad.rfinder02", "quad.rfinder03"},
       {{"quad.rfinder01", closed}, {"quad.real_pose", closed}, {"quad.rfinder03", closed}},
       {}}));
  ConsoleCapture console;
  ParserProbe parser(nullptr, simulator.port());
  EXPECT_EQ(parser.start_streaming_rfinders(), 2);
  // The readers print from their own threads, so they must have ended before the capture is read.
  parser.join_threads();
  EXPECT_TRUE(in_order(console.out(), {" - streaming 'rfinder01'\n", " - streaming 'rfinder03'\n",
                                       "Streaming 2 range finder streams.\n",
                                       info_text("<[PARSER]> All threads terminated.")}));
  EXPECT_TRUE(in_order(console.errors(), {err_text("<[PARSER]> Cannot connect to stream socket!"),
                                          err_text("<[PARSER]> Cannot connect to stream socket!")}));
  // The end message belongs to a stream that was opened, and here no connection came about.
  EXPECT_EQ(console.out().find("Stream end."), std::string::npos);
}

TEST_F(Discovery, MissingStreamStillGetsARefusedReader) {
  ScriptedMainPort simulator(simulator_answers({{}, {}, {}}));
  ConsoleCapture console;
  {
    // The block destroys the parser while the capture still runs, so that the destructor's message
    // is part of the text checked below.
    ParserProbe parser(nullptr, simulator.port());
    // Discovery found no streams, so each of these three calls announces its stream and then ends
    // in a refusal, which gives three equal error messages.
    parser.stream_velocity();
    parser.stream_real_pose();
    parser.stream_IMU();
    parser.join_threads();
    EXPECT_FALSE(parser.is_active());
  }
  EXPECT_TRUE(in_order(console.out(), {"Streaming velocity.\n", "Streaming real_pose.\n", "Streaming imu.\n",
                                       info_text("<[PARSER]> All threads terminated."),
                                       "MorseParser destructor.\n"}));
  const std::string refusal = err_text("<[PARSER]> Cannot read stream - no stream of that name or invalid stream!");
  EXPECT_TRUE(in_order(console.errors(), {refusal, refusal, refusal}));
}

TEST_F(Discovery, PrintBuffer) {
  ConsoleCapture console;
  ParserProbe parser(nullptr, unused_port());
  // Ends the first capture, with the connection error in it, so that the next one holds only what
  // print_buffer writes.
  console.stop();
  ConsoleCapture print;
  parser.print_buffer();
  // Nothing was ever received, so no content stands between the heading and the closing word.
  EXPECT_EQ(print.out(), "Buffer: \nnewline");
}

}  // namespace

}  // namespace velta

// The service port and the streams over real TCP, against a quadsim running
// on ephemeral ports in a thread of its own.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Request.hpp"
#include "TestClient.hpp"
#include "sockets.hpp"

namespace quadsim {

namespace {
using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time, so the bounds checked with it stay
// meaningful.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Most tests ask for far more time than they need and end the run through quit(); those that check
// the end of a run pass a short duration.
Scenario wall_for(double duration_s) {
  Scenario scenario = shipped_scenario("wall");
  scenario.duration_s = duration_s;
  return scenario;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Each line keeps its newline, and a tail without one is left out: "a\nb\nc" gives "a\n" and
// "b\n". Counting the result therefore counts complete lines only.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// Ends a run by its quit service and returns the summary.
nlohmann::ordered_json quit(RunningSim& sim) {
  {
    // This client is destroyed at the end of the block, before finish(), because the service port
    // stays until its clients leave. Callers close their own clients first for the same reason.
    TestClient client(sim.service_port());
    EXPECT_EQ(client.call("q simulation quit"), "q SUCCESS\n");
  }
  return sim.finish();
}

TEST(ParseRequest, SplitsOnWhiteSpaceAndReadsJsonArguments) {
  // Leading blanks, a tab, runs of spaces and a trailing carriage return all count as white space,
  // so none of them may end up in a field.
  const ParsedRequest parsed = parse_request("  r3\tsimulation   get_stream_port  [\"quad.imu\"] \r");
  ASSERT_TRUE(parsed.ok) << parsed.failure;
  EXPECT_EQ(parsed.request.id, "r3");
  EXPECT_EQ(parsed.request.component, "simulation");
  EXPECT_EQ(parsed.request.service, "get_stream_port");
  EXPECT_EQ(parsed.request.args, nlohmann::json::array({"quad.imu"}));
  EXPECT_TRUE(parse_request("a b c []").request.args.empty());
}

TEST(FormatReply, LeavesOutEmptyResultsAsPythonWouldTestThem) {
  EXPECT_EQ(format_reply("a", STATUS_SUCCESS, true), "a SUCCESS true\n");
  EXPECT_EQ(format_reply("a", STATUS_SUCCESS, false), "a SUCCESS\n");
  EXPECT_EQ(format_reply("a", STATUS_SUCCESS, 0), "a SUCCESS\n");
  // Zero is dropped as well, so a "time now" formatted this way at time 0 would carry no number.
  // The service port test waits past the first step for this reason.
  EXPECT_EQ(format_reply("a", STATUS_SUCCESS, 0.0), "a SUCCESS\n");
  EXPECT_EQ(format_reply("a", STATUS_SUCCESS, nullptr), "a SUCCESS\n");
  EXPECT_EQ(format_reply("a", STATUS_SUCCESS, ""), "a SUCCESS\n");
  EXPECT_EQ(format_reply("a", STATUS_SUCCESS, nlohmann::ordered_json::array()), "a SUCCESS\n");
  EXPECT_EQ(format_reply("a", STATUS_SUCCESS, 60003), "a SUCCESS 60003\n");
  // Without an id the separating space remains, so the reply begins with a blank.
  EXPECT_EQ(format_failure("", "x"), " FAILED \"x\"\n");
}

TEST(ServicePort, AnswersTheExamplesOfTheProtocolNotesByteForByte) {
  RunningSim sim(wall_for(30));
  const int pose = sim.stream_port("quad.real_pose");
  // The ports are ephemeral and differ from run to run, so the expected replies are put together
  // from what the simulator reports. The names are listed in alphabetical order, which is the
  // order the replies must have.
  std::string all_ports = "{";
  std::string names = "[";
  for (const char* name : {"quad.imu", "quad.real_pose", "quad.rfinder01", "quad.rfinder02", "quad.rfinder03",
                           "quad.rfinder04", "quad.rfinder05", "quad.rfinder06", "quad.rfinder07", "quad.rfinder08",
                           "quad.rfinder09", "quad.rfinder10", "quad.rfinder11", "quad.rfinder12", "quad.velocity"}) {
    // names holds only "[" on the first pass, so its size of 1 means that no separator is due yet;
    // the same separator serves both strings.
    const std::string sep = names.size() > 1 ? ", " : "";
    names += sep + "\"" + name + "\"";
    all_ports += sep + "\"" + name + "\": " + std::to_string(sim.stream_port(name));
  }
  // Whole replies are compared, newline included. A line with only an id gets that id back with
  // the failure, and an empty line gets an empty id.
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {"r1 simulation list_robots", "r1 SUCCESS [\"quad\"]\n"},
      {"r2 simulation list_streams", "r2 SUCCESS " + names + "]\n"},
      {"r3 simulation get_stream_port [\"quad.real_pose\"]", "r3 SUCCESS " + std::to_string(pose) + "\n"},
      {"r4 simulation get_stream_port [\"quad.nope\"]", "r4 FAILED \"Stream unavailable for component quad.nope\"\n"},
      {"r5 simulation get_all_stream_ports", "r5 SUCCESS " + all_ports + "}\n"},
      {"r11 foo bar", "r11 FAILED \"The request bar has not been registered in Socket service manager\"\n"},
      {"r13", "r13 FAILED \"Malformed request! \"\n"},
      {"", " FAILED \"Malformed request! \"\n"},
      {"r14 simulation get_stream_port quad.pose",
       "r14 FAILED \"Invalid request syntax: error while parsing the parameters: <quad.pose>. Expecting value: "
       "line 1 column 1 (char 0)\"\n"},
      {"id quad.ctrl setvel [0.200000, 0.000000, 0.000000, 0.000000, 0.001000]", "id SUCCESS true\n"},
  };
  TestClient client(sim.service_port());
  for (const auto& c : cases) EXPECT_EQ(client.call(c.request), c.reply) << c.request;

  sleep_ms(50);  // past the first physics step: a time of 0.0 would be an empty result
  const std::string now = client.call("r7 time now");
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(r7 SUCCESS \d+\.\d+\n)"))) << now;
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(client.call("r20 time sleep [0.5]"), "r20 SUCCESS\n");
  // The sleep is measured on the simulated clock and the test on the wall clock, so 50 ms are
  // allowed between them.
  EXPECT_GE(seconds_since(asked), 0.45);

  const std::string details = client.call("0 simulation details []");
  // rfind with position 0 matches only at the very start, which makes it a prefix test.
  ASSERT_EQ(details.rfind("0 SUCCESS {\"robots\": [{\"name\": \"quad\"", 0), 0u) << details;
  // Cutting off the id and status leaves a plain JSON document.
  const nlohmann::json parsed = nlohmann::json::parse(details.substr(std::string("0 SUCCESS ").size()));
  const nlohmann::json& components = parsed["robots"][0]["components"];
  EXPECT_EQ(components["quad.ctrl"]["services"], nlohmann::json::array({"setvel", "set_cons", "set_force", "set_torque"}));
  EXPECT_EQ(components["quad.rfinder07"]["stream_interfaces"][0][0],
            "morse.middleware.socket_datastream.SocketDatastreamManager");
  // Closed before quit(), since the service port waits for its clients to leave.
  client.close();
  quit(sim);
}

TEST(ServicePort, RefusesBadRequestsWithAReason) {
  RunningSim sim(wall_for(30));
  // Covers each stage at which a request can fail: its shape, the JSON of its arguments, their
  // number and type, and the lookup of the service. The null reply marks the one answer that
  // depends on the time, of which only the beginning is checked.
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"a quad", "a FAILED \"Malformed request! \"\n"},
      {"b simulation list_streams [1]",
       "b FAILED \"Socket service manager: wrong # of parameters for service list_streams: expected 0, got 1\"\n"},
      {"c quad.ctrl setvel [1, 2]",
       "c FAILED \"Socket service manager: wrong # of parameters for service setvel: expected 5, got 2\"\n"},
      {"d quad.ctrl setvel [1, 2, 3, 4, \"x\"]",
       "d FAILED \"Socket service manager: parameter 5 of service setvel must be a finite number\"\n"},
      {"e quad.ctrl setvel [1e999, 0, 0, 0, 0]",
       "e FAILED \"Invalid request syntax: error while parsing the parameters: <[1e999, 0, 0, 0, 0]>. A number is out "
       "of range\"\n"},
      {"f simulation get_stream_port [5]",
       "f FAILED \"Socket service manager: parameter 1 of service get_stream_port must be a string\"\n"},
      {"g simulation get_stream_port \"quad.imu\"",
       "g FAILED \"Invalid request syntax: the parameters must be a JSON array, not <\\\"quad.imu\\\">\"\n"},
      {"h simulation get_stream_port ['quad.imu']",
       "h FAILED \"Invalid request syntax: error while parsing the parameters: <['quad.imu']>. Expecting value: "
       "line 1 column 2 (char 1)\"\n"},
      {"i quad.ctrl fly []", "i FAILED \"The request fly has not been registered in Socket service manager\"\n"},
      {"j quad.ctrl set_cons [0, 0, 0, 1]", "j SUCCESS\n"},
      {"k quad.ctrl set_force [0, 0, 9.81]", "k SUCCESS\n"},
      {"l quad.ctrl set_torque [0, 0, 0.1]", "l SUCCESS\n"},
      {"m time now \r", nullptr},
  };
  TestClient client(sim.service_port());
  for (const auto& c : cases) {
    const std::string reply = client.call(c.request);
    if (c.reply != nullptr) {
      EXPECT_EQ(reply, c.reply) << c.request;
    } else {
      EXPECT_EQ(reply.rfind("m SUCCESS", 0), 0u) << reply;
    }
  }
  // All requests went through this one connection and each was answered before the next was sent,
  // so the counts in the summary are settled by now.
  client.close();
  const nlohmann::ordered_json summary = quit(sim);
  // Six reached the flight controller (c, d, i, j, k, l); c, d and i failed.
  EXPECT_EQ(summary["commands"]["received"], 6);
  EXPECT_EQ(summary["commands"]["failed"], 3);
  EXPECT_EQ(summary["commands"]["set_force"], 1);
  // The arguments of set_force stay under "force" although set_torque came later, while "last"
  // follows the most recent command.
  EXPECT_EQ(summary["commands"]["force"], nlohmann::ordered_json::array({0, 0, 9.81}));
  EXPECT_EQ(summary["commands"]["last"]["service"], "set_torque");
}

TEST(ServicePort, TwoRequestsInOneWriteAndOneRequestInTwoWrites) {
  RunningSim sim(wall_for(30));
  TestClient client(sim.service_port());
  // Both lines may arrive in one read on the server, which must answer each of them, in order.
  ASSERT_TRUE(client.send_text("a simulation list_robots\nb simulation list_robots\n"));
  EXPECT_EQ(client.read_line(), "a SUCCESS [\"quad\"]\n");
  EXPECT_EQ(client.read_line(), "b SUCCESS [\"quad\"]\n");

  ASSERT_TRUE(client.send_text("c simulation li"));
  // Lets the first half arrive by itself, so that the server has to keep it until the rest comes.
  sleep_ms(100);
  EXPECT_EQ(client.read_some(100), "");  // nothing for half a request
  ASSERT_TRUE(client.send_text("st_robots\n"));
  EXPECT_EQ(client.read_line(), "c SUCCESS [\"quad\"]\n");

  // A partial line beyond the bound closes that connection only.
  TestClient flooder(sim.service_port());
  // There is no newline in it, so the line never completes and the server can only go by its
  // length, which is 1024 bytes over the bound.
  ASSERT_TRUE(flooder.send_text(std::string(MAX_REQUEST_LINE_BYTES + 1024, 'x')));
  std::string rest;
  // True means that end of file was reached: the server closed the connection.
  EXPECT_TRUE(flooder.read_to_end(&rest));
  EXPECT_EQ(client.call("d simulation list_robots"), "d SUCCESS [\"quad\"]\n");
  client.close();
  flooder.close();
  quit(sim);
}

// "time sleep" replies wait until they are due; a client that pipelines them
// without end is closed once it holds MAX_HELD_REPLIES of them, as any
// other unbounded use of a per-client buffer is. The others go on.
TEST(ServicePort, HeldRepliesAreBounded) {
  RunningSim sim(wall_for(30));
  TestClient client(sim.service_port());
  TestClient sleeper(sim.service_port());
  std::string requests;
  // The "<=" sends one request more than the bound allows. Each is due 20 s later, so none can be
  // answered, and so free its place, while the test looks.
  for (std::size_t i = 0; i <= MAX_HELD_REPLIES; ++i) requests += "s" + std::to_string(i) + " time sleep [20]\n";
  ASSERT_TRUE(sleeper.send_text(requests));
  std::string replies;
  EXPECT_TRUE(sleeper.read_to_end(&replies));
  // The connection is closed without any of the held replies being sent.
  EXPECT_EQ(replies, "");
  EXPECT_EQ(client.call("a simulation list_robots"), "a SUCCESS [\"quad\"]\n");
  // Fewer are kept, and answered when due.
  TestClient napper(sim.service_port());
  // Two sleeps held at once for one client, each answered at its own time.
  ASSERT_TRUE(napper.send_text("n1 time sleep [0.1]\nn2 time sleep [0.2]\n"));
  EXPECT_EQ(napper.read_line(), "n1 SUCCESS\n");
  EXPECT_EQ(napper.read_line(), "n2 SUCCESS\n");
  client.close();
  sleeper.close();
  napper.close();
  quit(sim);
}

// Whether the peer has closed client's connection by now (it reads end of
// file within a short look).
bool closed_by_peer(TestClient& client) {
  // Reading to the end also consumes whatever the client had waiting, so use this only on a client
  // whose data is no longer needed. On an open connection it costs the full 100 ms.
  std::string rest;
  return client.read_to_end(&rest, 100);
}

// Connections that never send a byte cannot hold every place, and are not
// closed for their silence alone: when the port is full, the one idle
// longest past its grace gives its place to the newcomer, and only once no
// idle one is left does a silent one still in its grace give way. One that
// speaks keeps its place.
TEST(ServicePort, SilentClientsGiveWayOnlyWhenAPlaceIsNeededIdleOnesFirst) {
  RunningSim sim(wall_for(60));
  TestClient speaker(sim.service_port());
  EXPECT_EQ(speaker.call("a simulation list_robots"), "a SUCCESS [\"quad\"]\n");
  std::vector<std::unique_ptr<TestClient>> idle;
  // The speaker, these TEST_SERVICE_PLACES - 2 connections and young fill the port exactly. With 8
  // places, for example, that is 1 + 6 + 1.
  for (std::size_t i = 0; i + 2 < TEST_SERVICE_PLACES; ++i) {
    idle.push_back(std::make_unique<TestClient>(sim.service_port()));
  }
  // Half a second past the grace, so all of these count as idle by the time young connects and
  // starts a grace of its own.
  sleep_ms(static_cast<int>(SPEAK_GRACE_S * 1000) + 500);
  TestClient young(sim.service_port());  // takes the last place
  sleep_ms(200);
  // The port is full and this client is past its grace, yet nobody needs its place.
  EXPECT_FALSE(closed_by_peer(*idle.front())) << "silence alone closes nothing";
  // One connection more than there are places, so one has to go; by speaking at once the newcomer
  // also earns the right to stay.
  TestClient newcomer(sim.service_port());
  EXPECT_EQ(newcomer.call("b simulation list_robots"), "b SUCCESS [\"quad\"]\n");
  EXPECT_TRUE(closed_by_peer(*idle.front())) << "the longest idle gave its place";
  std::vector<std::unique_ptr<TestClient>> more;
  // One connection for each idle client left, counting from 1 because the first has already gone.
  // Each pushes out one of them, and the new ones stay silent but are younger than young.
  for (std::size_t i = 1; i < idle.size(); ++i) more.push_back(std::make_unique<TestClient>(sim.service_port()));
  sleep_ms(200);
  for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(closed_by_peer(*idle[i])) << "idle " << i;
  EXPECT_FALSE(closed_by_peer(young)) << "every idle one went before a connection still in its grace";
  // No idle client is left to give way, so the choice falls on those still in their grace, and
  // young has been silent longest.
  more.push_back(std::make_unique<TestClient>(sim.service_port()));
  sleep_ms(200);
  EXPECT_TRUE(closed_by_peer(young)) << "then the oldest silent one";
  EXPECT_EQ(speaker.call("c simulation list_robots"), "c SUCCESS [\"quad\"]\n");
  EXPECT_EQ(newcomer.call("d simulation list_robots"), "d SUCCESS [\"quad\"]\n");
  // These have to go before quit() connects. With the port still full, that connection would push
  // out another silent client and raise the count checked below.
  for (auto& client : more) client->close();
  speaker.close();
  newcomer.close();
  const nlohmann::ordered_json summary = quit(sim);
  // The newcomer pushed out one, the connections in the loop idle.size() - 1, and the last one
  // pushed out young: with 6 idle clients, 1 + 5 + 1 = 7.
  EXPECT_EQ(summary["service_evictions"], static_cast<long>(idle.size()) + 1);
}

TEST(Streams, SetvelMovesThePoseAndALateClientStartsAtTheNextTick) {
  RunningSim sim(wall_for(30));
  TestClient service(sim.service_port());
  EXPECT_EQ(service.call("id quad.ctrl setvel [0.5, 0.0, 0.0, 0.0, 0.001]"), "id SUCCESS true\n");
  // Lets the vehicle move for a while before anyone listens to the pose, so that a late client can
  // be told from one that gets the stream from its beginning.
  sleep_ms(500);
  TestClient pose(sim.stream_port("quad.real_pose"));
  const std::optional<std::string> first = pose.read_line();
  ASSERT_TRUE(first);
  // Whole lines from the first byte: the message starts with its time stamp.
  ASSERT_EQ(first->rfind("{\"timestamp\": ", 0), 0u) << *first;
  const nlohmann::json a = nlohmann::json::parse(*first);
  // The first stamp is close to the present: lines from before the connection are not sent again.
  EXPECT_GE(a["timestamp"].get<double>(), 0.4);
  EXPECT_GT(a["x"].get<double>(), 0.0);
  // Only x was given a speed, so y must stay at exactly its starting value.
  EXPECT_EQ(a["y"].get<double>(), -1.0);
  sleep_ms(300);
  const std::optional<std::string> later = pose.latest_line();
  ASSERT_TRUE(later);
  const nlohmann::json b = nlohmann::json::parse(*later);
  EXPECT_GT(b["x"].get<double>(), a["x"].get<double>());
  EXPECT_GT(b["timestamp"].get<double>(), a["timestamp"].get<double>());

  TestClient range(sim.stream_port("quad.rfinder01"));
  const nlohmann::json reading = nlohmann::json::parse(range.read_line().value_or("{}"));
  // rfinder01 looks ahead at the wall face 4.4 m from the start.
  EXPECT_LT(reading["range"].get<double>(), 4.4);
  // At 0.5 m/s it would take 2.8 s to fly the 1.4 m from 4.4 down to 3.0, far longer than this
  // test lasts, so the lower limit catches a reading that is off.
  EXPECT_GT(reading["range"].get<double>(), 3.0);
  service.close();
  pose.close();
  range.close();
  quit(sim);
}

TEST(Streams, AClientThatNeverReadsDoesNotSlowTheSimulation) {
  // At 2000 lines a second this run writes some 3000 lines, none of which the stalled client
  // takes.
  Scenario scenario = wall_for(1.5);
  scenario.rates.real_pose_hz = 2000;  // fills a stalled client's queue in well under a second
  RunningSim sim(scenario);
  const int pose_port = sim.stream_port("quad.real_pose");
  // The stalled client: a small receive buffer, never read.
  const int stalled = stalled_client(pose_port);
  ASSERT_GE(stalled, 0);
  TestClient reader(pose_port);
  const Clock::time_point start = Clock::now();
  std::string all;
  // The reader goes on until the server closes the stream at the end of the run; the time this
  // takes shows whether the stalled client held the run up.
  EXPECT_TRUE(reader.read_to_end(&all, 5000));
  const double wall = seconds_since(start);
  ::close(stalled);
  const nlohmann::ordered_json summary = sim.finish();
  const auto& stats = summary["streams"]["quad.real_pose"];
  EXPECT_GT(stats["dropped"].get<long>(), 0);
  // Every drop was the stalled client's: the reader got every line sent
  // while it was connected.
  const long lines = stats["lines"].get<long>();
  // The reader joins just after the stalled client, whose connection may already have started the
  // clock. Ten lines allow 5 ms for that at 2000 Hz.
  EXPECT_GE(static_cast<long>(lines_of(all).size()), lines - 10);
  EXPECT_EQ(stats["clients"], 2);
  EXPECT_EQ(summary["elapsed_s"], 1.5);
  EXPECT_LT(wall, 3.0);  // the run kept its pace
}

// Clients that take a stream's every place cannot keep out the next one,
// nor, once they lag, push out a client that reads.
TEST(Streams, AFullStreamPortMakesRoomFromTheClientsFurthestBehind) {
  // 4 s at 2000 Hz is about 8000 lines, which leaves time for the others to fall behind, for a
  // newcomer to arrive and for the reader to go on after it.
  Scenario scenario = wall_for(4.0);
  scenario.rates.real_pose_hz = 2000;  // the stalled clients lose lines within a second
  RunningSim sim(scenario);
  const int pose_port = sim.stream_port("quad.real_pose");
  TestClient reader(pose_port);
  // The reader connects first, so age alone would make it the one to go. What it reads is
  // collected from here on, because its lines are counted at the end.
  std::string taken = reader.read_some();
  std::vector<int> stalled;
  // Starts at 1 because the reader holds one place; together they fill the port.
  for (std::size_t i = 1; i < MAX_STREAM_CLIENTS; ++i) stalled.push_back(stalled_client(pose_port));
  for (int i = 0; i < 40; ++i) taken += reader.read_some(50);  // keeps up while the others fall behind
  TestClient newcomer(pose_port);
  EXPECT_TRUE(newcomer.read_line()) << "the newcomer got a place";
  std::string all;
  EXPECT_TRUE(reader.read_to_end(&all, 8000));
  const nlohmann::ordered_json summary = sim.finish();
  // Kept open until the run is over, so that no stalled client leaves by itself and the one
  // eviction is the port's own choice.
  for (const int fd : stalled) ::close(fd);
  const auto& stats = summary["streams"]["quad.real_pose"];
  EXPECT_EQ(stats["evicted"], 1);
  EXPECT_GT(stats["dropped"].get<long>(), 0);
  const long lines = stats["lines"].get<long>();
  // The two parts are joined before counting, because a line may have been split between two
  // reads. The 20 lines allowed are 10 ms of the stream.
  EXPECT_GE(static_cast<long>(lines_of(taken + all).size()), lines - 20) << "the reader kept its place to the end";
}

// Clients connected before the one that reads, and never reading, do not
// turn it away: it gets the stream.
TEST(Streams, IdleClientsOnEveryPlaceDoNotTurnAwayTheNextClient) {
  RunningSim sim(wall_for(30));
  const int pose_port = sim.stream_port("quad.real_pose");
  std::vector<std::unique_ptr<TestClient>> idle;
  // Takes every place, with no reader among them this time, so the next connection can only get in
  // at the cost of one of these.
  for (std::size_t i = 0; i < MAX_STREAM_CLIENTS; ++i) idle.push_back(std::make_unique<TestClient>(pose_port));
  sleep_ms(200);
  TestClient reader(pose_port);
  // Several lines and not just one, to show that the reader keeps being served after it was let
  // in.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(reader.read_line()) << "line " << i;
  EXPECT_TRUE(closed_by_peer(*idle.front())) << "the oldest of equals gave its place";
  // Only one place was needed, so the youngest still has its connection.
  EXPECT_FALSE(closed_by_peer(*idle.back()));
  for (auto& client : idle) client->close();
  reader.close();
  // quit() connects to the service port, so it does not add to this stream's evictions.
  EXPECT_EQ(quit(sim)["streams"]["quad.real_pose"]["evicted"], 1);
}

TEST(Streams, EveryStreamClosesAtTheEndOfTheRun) {
  RunningSim sim(wall_for(1.0));
  std::vector<std::unique_ptr<TestClient>> clients;
  // A sample of streams that includes each kind, connected while the run is under way or about to
  // begin.
  for (const char* name : {"quad.imu", "quad.real_pose", "quad.velocity", "quad.rfinder01", "quad.rfinder06",
                           "quad.rfinder12"}) {
    clients.push_back(std::make_unique<TestClient>(sim.stream_port(name)));
  }
  TestClient service(sim.service_port());
  for (auto& client : clients) {
    std::string all;
    EXPECT_TRUE(client->read_to_end(&all, 4000));
    const std::vector<std::string> lines = lines_of(all);
    ASSERT_FALSE(lines.empty());
    // The last byte is a newline: the stream is closed between lines, not in the middle of one.
    EXPECT_EQ(all.back(), '\n');
    // With exceptions turned off, a line that does not parse gives a discarded value, so the test
    // can report it and go on.
    for (const std::string& line : lines) EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
  }
  // The service port stays until its clients leave; requests are still answered.
  EXPECT_EQ(service.call("a simulation list_robots"), "a SUCCESS [\"quad\"]\n");
  service.close();
  const nlohmann::ordered_json summary = sim.finish();
  EXPECT_EQ(summary["end"], "duration");
  EXPECT_EQ(summary["streams"]["quad.imu"]["lines"], 60);        // 60 Hz for 1 s
  EXPECT_EQ(summary["streams"]["quad.rfinder01"]["lines"], 20);  // 20 Hz for 1 s
}

TEST(Streams, TheClockStartsWithTheFirstClient) {
  RunningSim sim(wall_for(0.5));
  sleep_ms(300);  // nobody there yet: the run has not begun
  // This connection sets the clock going; the 300 ms before it must not show in the time.
  TestClient service(sim.service_port());
  sleep_ms(50);
  const std::string now = service.call("a time now");
  ASSERT_EQ(now.rfind("a SUCCESS ", 0), 0u) << now;
  // "a SUCCESS " is 10 characters long. About 50 ms should have passed, whereas a clock started at
  // launch would show at least 0.35 s.
  EXPECT_LT(std::stod(now.substr(10)), 0.2);
  TestClient pose(sim.stream_port("quad.real_pose"));
  std::string all;
  // Waits for the end of the run, so that the whole 0.5 s is simulated before the summary is
  // taken.
  EXPECT_TRUE(pose.read_to_end(&all));
  service.close();
  EXPECT_EQ(sim.finish()["elapsed_s"], 0.5);
}

TEST(Streams, AfterTheEndLateClientsReadEndOfFileAndMayStillAsk) {
  // velta's case with a run of no length: its start-up check begins and ends
  // the run; discovery and the stream readers come after.
  RunningSim sim(wall_for(0.0));
  TestClient check(sim.service_port());
  // Time enough for the run to begin and end before the later clients connect.
  sleep_ms(100);
  TestClient discovery(sim.service_port());
  const int port = sim.stream_port("quad.rfinder03");
  EXPECT_EQ(discovery.call("id simulation get_stream_port [\"quad.rfinder03\"]"),
            "id SUCCESS " + std::to_string(port) + "\n");
  // The stream's port still accepts a connection after the end, so a late reader sees an empty
  // stream and not a refused connection.
  TestClient reader(port);
  ASSERT_GE(reader.fd(), 0);
  std::string all;
  EXPECT_TRUE(reader.read_to_end(&all, 1000));
  EXPECT_TRUE(all.empty());
  check.close();
  discovery.close();
  const nlohmann::ordered_json summary = sim.finish();
  EXPECT_EQ(summary["end"], "duration");
  EXPECT_EQ(summary["elapsed_s"], 0.0);
  EXPECT_EQ(summary["streams"]["quad.rfinder03"]["lines"], 0);
}

TEST(Streams, VeltasSocketFunctionsDiscoverEveryStreamAndCommand) {
  RunningSim sim(wall_for(30));
  // velta's three connections: the start-up check, the robot's, discovery's.
  const int check = velta::connect_socket(sim.service_port());
  const int robot = velta::connect_socket(sim.service_port());
  const int discovery = velta::connect_socket(sim.service_port());
  ASSERT_GE(check, 0);
  ASSERT_GE(robot, 0);
  ASSERT_GE(discovery, 0);
  // A reply must fit into this many bytes. The array has one more, because read() adds no
  // terminator and the test writes its own.
  constexpr int DISCOVERY_REPLY_BYTES = 512;
  char reply[DISCOVERY_REPLY_BYTES + 1];
  ASSERT_TRUE(velta::request_socket(discovery, "simulation list_streams"));
  // A single read, not a loop, so the reply has to arrive whole; the check for the final newline
  // below would catch a partial one.
  ssize_t got = ::read(discovery, reply, DISCOVERY_REPLY_BYTES);
  ASSERT_GT(got, 0);
  reply[got] = '\0';
  const std::string list(reply);
  // The request was given without an id, and "id" comes back, so request_socket puts it in front.
  ASSERT_EQ(list.rfind("id SUCCESS [", 0), 0u);
  ASSERT_EQ(list.back(), '\n');  // whole in one read
  const nlohmann::json names = nlohmann::json::parse(list.substr(std::string("id SUCCESS ").size()));
  EXPECT_EQ(names.size(), 15u);
  for (const auto& name : names) {
    // The name goes in as a quoted string inside a JSON array, the only form of arguments that the
    // service accepts.
    const std::string request = "simulation get_stream_port [\"" + name.get<std::string>() + "\"]";
    ASSERT_TRUE(velta::request_socket(discovery, request.c_str()));
    got = ::read(discovery, reply, DISCOVERY_REPLY_BYTES);
    ASSERT_GT(got, 0);
    reply[got] = '\0';
    EXPECT_EQ(std::string(reply), "id SUCCESS " + std::to_string(sim.stream_port(name.get<std::string>())) + "\n");
  }
  EXPECT_TRUE(velta::request_socket_success(robot, "quad.ctrl setvel [0.200000, 0.000000, 0.000000, 0.000000, 0.001000]\n"));
  // All three must be closed before quit(), which waits for the port's clients to leave.
  for (int fd : {check, robot, discovery}) velta::close_socket(fd);
  const nlohmann::ordered_json summary = quit(sim);
  EXPECT_EQ(summary["commands"]["setvel"], 1);
  // The arguments are kept as numbers, so 0.200000 in the request compares equal to 0.2 here.
  EXPECT_EQ(summary["commands"]["last"]["args"], nlohmann::ordered_json::array({0.2, 0.0, 0.0, 0.0, 0.001}));
}

TEST(ServicePort, ATakenPortIsAClearError) {
  RunningSim first(wall_for(30));
  std::string error;
  RunOptions options;
  options.service_port = first.service_port();
  // With 0 the stream ports are ephemeral, so the service port is the only one that can clash.
  options.stream_port_base = 0;
  options.quiet = true;
  // Never run, only opened: the error must come from open(), while the first simulator keeps the
  // port.
  QuadSim second(wall_for(30), {}, options);
  EXPECT_FALSE(second.open(&error));
  EXPECT_EQ(error, "the service port 127.0.0.1:" + std::to_string(first.service_port()) +
                       " is already in use (is another simulator running?)");
  quit(first);
}

TEST(Streams, PortsFollowTheNamesAlphabeticallyFromTheBaseSkippingTakenOnes) {
  // Listening on port 0 takes a free port and holds it for the rest of the test. The base below is
  // that same port, so the very first choice is certain to be taken.
  Listener taken;
  std::string error;
  bool in_use = false;
  ASSERT_TRUE(taken.open(0, &error, &in_use));
  RunOptions options;
  options.service_port = 0;
  options.stream_port_base = taken.port();
  options.quiet = true;
  std::string config_error;
  QuadSim sim(wall_for(30), *load_robot_config(QUADSIM_ROBOT_CONFIG, &config_error), options);
  // Other programs may hold the ports that follow, which says nothing about the code, so the test
  // is skipped and not failed.
  if (!sim.open(&error)) GTEST_SKIP() << "ports after " << taken.port() << " are busy: " << error;
  const auto ports = sim.stream_ports();
  ASSERT_EQ(ports.size(), 15u);
  EXPECT_EQ(ports.front().first, "quad.imu");
  EXPECT_EQ(ports[1].first, "quad.real_pose");
  EXPECT_EQ(ports[2].first, "quad.rfinder01");
  EXPECT_EQ(ports.back().first, "quad.velocity");
  // The taken base was passed over and not reported as an error.
  EXPECT_GT(ports.front().second, taken.port());
  // Strictly rising numbers in name order, but not necessarily consecutive, since any further busy
  // port is skipped too.
  for (std::size_t i = 1; i < ports.size(); ++i) EXPECT_GT(ports[i].second, ports[i - 1].second);
}
}  // namespace

}  // namespace quadsim

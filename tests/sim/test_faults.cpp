// Fault injection as a client sees it on the wire, and its counts in the
// summary.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "FaultRule.hpp"
#include "TestClient.hpp"

namespace quadsim {

namespace {
using Clock = std::chrono::steady_clock;

// The steady clock keeps the lower bounds on pauses and delays meaningful, since an adjustment of
// the system time cannot move it. The result keeps its fraction, so it can be compared with bounds
// such as 0.25.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Each test states its faults as rule text and passes them here. A rule that does not parse fails
// the test but throws nothing: it is left out, and the scenario comes back with the others. Tests
// that end by quit() pass 30 s, only a ceiling; the one that waits for the run's own end passes
// 1.5 s.
Scenario wall_with(double duration_s, const std::vector<std::string>& faults) {
  Scenario scenario = shipped_scenario("wall");
  scenario.duration_s = duration_s;
  for (const std::string& text : faults) {
    std::string error;
    const std::optional<FaultRule> rule = parse_fault_rule(text, &error);
    EXPECT_TRUE(rule) << text << ": " << error;
    if (rule) scenario.faults.push_back({*rule, "test"});
  }
  return scenario;
}

// With exceptions switched off, the parser hands back a discarded value for bad text instead of
// throwing. The newline at the end of a stream line counts as white space, so whole lines can be
// passed in.
bool parses(const std::string& line) { return !nlohmann::json::parse(line, nullptr, false).is_discarded(); }

// Looks a rule up by the exact text the test wrote. The -1 for a rule the summary does not list
// differs from a listed rule that never struck, which gives 0. The summary must have a "faults"
// member, as a const lookup may not create one.
long injected(const nlohmann::ordered_json& summary, const std::string& fault) {
  for (const auto& f : summary["faults"]) {
    if (f["fault"] == fault) return f["injected"].get<long>();
  }
  return -1;
}

// Ends the run over a connection of its own, so a test may close its clients first. The inner
// block destroys that client before finish() collects the summary.
nlohmann::ordered_json quit(RunningSim& sim) {
  {
    TestClient client(sim.service_port());
    // Also when replies are held back: the quit reply goes out after the run ended.
    EXPECT_EQ(client.call("q simulation quit"), "q SUCCESS\n");
  }
  return sim.finish();
}

TEST(Faults, MalformedNonFiniteAndLongMessages) {
  const std::string malformed = "malformed_json:stream=quad.real_pose,every=3";
  const std::string infinite = "non_finite:stream=quad.rfinder01,every=2,value=Infinity";
  const std::string padded = "long_line:stream=imu,every=5,bytes=1500";
  RunningSim sim(wall_with(30, {malformed, infinite, padded}));
  TestClient pose(sim.stream_port("quad.real_pose"));
  TestClient range(sim.stream_port("quad.rfinder01"));
  TestClient imu(sim.stream_port("quad.imu"));

  // Holds the index of each broken line among the twelve read. Which one comes first depends on
  // the message the client starts with, so only the count and the spacing are fixed.
  std::vector<int> bad_positions;
  for (int i = 0; i < 12; ++i) {
    const std::string line = pose.read_line().value_or("");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    if (!parses(line)) {
      bad_positions.push_back(i);
      // The last six characters are the colon, the space, the three of 0.0 and the newline: the
      // value is whole and just the closing brace is gone.
      EXPECT_EQ(line.substr(line.size() - 6), ": 0.0\n") << line;  // roll, then no brace
    }
  }
  // Any twelve messages in a row hold four multiples of three, for example positions 1, 4, 7 and
  // 10. The loop below needs at least one entry, as its differences start from the second.
  ASSERT_EQ(bad_positions.size(), 4u);
  for (std::size_t k = 1; k < bad_positions.size(); ++k) EXPECT_EQ(bad_positions[k] - bad_positions[k - 1], 3);

  int infinities = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string line = range.read_line().value_or("");
    // Searched as text, because Infinity is not valid JSON and the parser would reject the line.
    // The brace in the pattern makes the range the last member.
    if (line.find("\"range\": Infinity}") != std::string::npos) ++infinities;
  }
  EXPECT_EQ(infinities, 3);

  int long_lines = 0;
  for (int i = 0; i < 10; ++i) {
    const std::string line = imu.read_line().value_or("");
    ASSERT_TRUE(parses(line)) << line.substr(0, 80);
    // The 1024 only tells padded lines from ordinary ones; the checks inside hold the padded line
    // to the 1500 bytes asked for. Padding must leave the message valid JSON, which the assertion
    // above checks for long and short lines alike.
    if (line.size() > 1024) {
      ++long_lines;
      EXPECT_GE(line.size(), 1500u);
      EXPECT_NE(line.find("\"padding\": \"xxx"), std::string::npos);
    }
  }
  EXPECT_EQ(long_lines, 2);
  pose.close();
  range.close();
  imu.close();
  const nlohmann::ordered_json summary = quit(sim);
  // Lower bounds, since the run goes on between the last read and the quit, and messages this test
  // never read may have been hit too.
  EXPECT_GE(injected(summary, malformed), 4);
  EXPECT_GE(injected(summary, infinite), 3);
  EXPECT_GE(injected(summary, padded), 2);
}

TEST(Faults, OneMessageSplitOverTwoWritesAndTwoInOne) {
  const std::string split = "split_message:stream=velocity,at=0.3,pause_ms=300";
  const std::string merged = "merged_messages:stream=real_pose,at=0.3";
  RunningSim sim(wall_with(30, {split, merged}));
  TestClient velocity(sim.stream_port("quad.velocity"));
  TestClient pose(sim.stream_port("quad.real_pose"));

  bool saw_split = false;
  const Clock::time_point start = Clock::now();
  // The split is due at 0.3 s and happens once, so the loop has a time limit instead of waiting
  // forever for a part that never comes.
  while (!saw_split && seconds_since(start) < 2.0) {
    const std::string chunk = velocity.read_some(500);
    ASSERT_FALSE(chunk.empty());
    // A chunk that ends in a newline holds no unfinished message, however many it carries.
    if (chunk.back() == '\n') continue;
    // A part of a message: the rest comes after the pause.
    const Clock::time_point part = Clock::now();
    const std::string rest = velocity.read_some(1000);
    // Less than the full 300 ms, because the timer starts only when the first part has been read,
    // a little after the pause began.
    EXPECT_GE(seconds_since(part), 0.25);
    // Whole messages may precede the part in the first chunk and follow the remainder in the
    // second, so both are cut at newlines. From '{"a":1}\n{"b' and '":2}\n{"c":3}\n' this joins
    // '{"b":2}\n'. If the second chunk has no newline, npos + 1 wraps to 0, nothing is added and
    // the parse below fails.
    const std::string whole = chunk.substr(chunk.rfind('\n') == std::string::npos ? 0 : chunk.rfind('\n') + 1) +
                              rest.substr(0, rest.find('\n') + 1);
    EXPECT_TRUE(parses(whole)) << whole;
    saw_split = true;
  }
  EXPECT_TRUE(saw_split);

  bool saw_pair = false;
  for (int i = 0; i < 60 && !saw_pair; ++i) {
    const std::string chunk = pose.read_some(500);
    ASSERT_FALSE(chunk.empty());
    // Two newlines in one read mean that two messages arrived together.
    const auto lines = std::count(chunk.begin(), chunk.end(), '\n');
    if (lines >= 2) saw_pair = true;
  }
  EXPECT_TRUE(saw_pair);
  velocity.close();
  pose.close();
  const nlohmann::ordered_json summary = quit(sim);
  // A rule with a time but no repetition strikes once, so these counts are exact.
  EXPECT_EQ(injected(summary, split), 1);
  EXPECT_EQ(injected(summary, merged), 1);
}

TEST(Faults, StreamsThatCloseEarlyFallSilentOrStopForAWhile) {
  const std::string closes = "close_stream:stream=velocity,at=0.5";
  const std::string silent = "silent_stream:stream=real_pose,at=0.3";
  const std::string stop = "rfinder_stop:sensor=2,for=0.5";
  RunningSim sim(wall_with(30, {closes, silent, stop}));
  TestClient velocity(sim.stream_port("quad.velocity"));
  TestClient pose(sim.stream_port("quad.real_pose"));
  TestClient range(sim.stream_port("quad.rfinder02"));
  TestClient imu(sim.stream_port("quad.imu"));

  std::string all;
  ASSERT_TRUE(velocity.read_to_end(&all, 3000));  // closed early, the run goes on
  EXPECT_TRUE(imu.read_line());

  // Without a line, the empty object yields the default timestamp 0.0, and the check below fails
  // instead of the parser throwing.
  const nlohmann::json first_range = nlohmann::json::parse(range.read_line().value_or("{}"));
  EXPECT_GE(first_range.value("timestamp", 0.0), 0.5);

  // The velocity stream closed at 0.5 s, so the pose stream is past its 0.3 s already. The newest
  // line waiting there must be from before the silence; the 1e-9 allows for rounding in the
  // timestamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::optional<std::string> last_pose = pose.latest_line();
  ASSERT_TRUE(last_pose);
  EXPECT_LE(nlohmann::json::parse(*last_pose)["timestamp"].get<double>(), 0.3 + 1e-9);
  EXPECT_FALSE(pose.read_to_end(&all, 300));  // open, but silent
  EXPECT_TRUE(all.empty());

  for (TestClient* c : {&velocity, &pose, &range, &imu}) c->close();
  const nlohmann::ordered_json summary = quit(sim);
  EXPECT_EQ(injected(summary, closes), 1);
  EXPECT_GT(injected(summary, silent), 0);  // messages held back
  EXPECT_EQ(injected(summary, stop), 9);    // due at 0.05, 0.10 .. 0.45 s; 0.5 s is past the window
}

TEST(Faults, SetvelRefusedEveryNthTimeAndRepliesDelayed) {
  const std::string refuse = "setvel_fail:every=2";
  const std::string delay = "reply_delay:ms=300,at=0.5";
  RunningSim sim(wall_with(30, {refuse, delay}));
  TestClient client(sim.service_port());
  const std::string setvel = "id quad.ctrl setvel [0.2, 0, 0, 0, 0.001]";
  // With every=2 the count runs over the setvel calls: the first and third pass, the second and
  // fourth are refused.
  EXPECT_EQ(client.call(setvel), "id SUCCESS true\n");
  EXPECT_EQ(client.call(setvel), "id FAILED \"Injected fault: setvel refused\"\n");
  EXPECT_EQ(client.call(setvel), "id SUCCESS true\n");
  EXPECT_EQ(client.call(setvel), "id FAILED \"Injected fault: setvel refused\"\n");

  // Carries the run past 0.5 s, where the delay begins, so the next reply is sure to be held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(client.call("a simulation list_robots"), "a SUCCESS [\"quad\"]\n");
  EXPECT_GE(seconds_since(asked), 0.28);
  client.close();
  const nlohmann::ordered_json summary = quit(sim);
  EXPECT_EQ(injected(summary, refuse), 2);
  // Refused calls count as setvel commands too: four in all, two of them failed.
  EXPECT_EQ(summary["commands"]["setvel"], 4);
  EXPECT_EQ(summary["commands"]["failed"], 2);
  EXPECT_GE(injected(summary, delay), 2);  // list_robots and quit
}

TEST(Faults, ServicePortThatStopsAnswering) {
  const std::string stops = "service_stops:at=0.5";
  // The short duration ends the run, because a quit sent to a silent service port would get no
  // reply. That is why finish() is called directly below.
  RunningSim sim(wall_with(1.5, {stops}));
  TestClient client(sim.service_port());
  EXPECT_EQ(client.call("a simulation list_robots"), "a SUCCESS [\"quad\"]\n");
  TestClient pose(sim.stream_port("quad.real_pose"));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Sending still works, as the connection stays open; only the answer is missing.
  ASSERT_TRUE(client.send_text("b simulation list_robots\n"));
  EXPECT_FALSE(client.read_line(400));
  // The run still ends by itself: the streams close, the service port too.
  std::string all;
  EXPECT_TRUE(pose.read_to_end(&all, 3000));
  const nlohmann::ordered_json summary = sim.finish();
  EXPECT_EQ(summary["end"], "duration");
  EXPECT_EQ(injected(summary, stops), 1);
  EXPECT_TRUE(client.read_to_end(&all, 1000));
}

TEST(Faults, DeeplyNestedLinesAndZeroBytes) {
  const std::string nested = "deep_nesting:stream=quad.rfinder01,every=2,depth=100";
  const std::string zero = "zero_byte:stream=quad.real_pose,every=2";
  RunningSim sim(wall_with(30, {nested, zero}));
  TestClient range(sim.stream_port("quad.rfinder01"));
  TestClient pose(sim.stream_port("quad.real_pose"));
  // A hundred nested arrays are valid JSON, so parses() could not tell this line from an ordinary
  // one. It is compared as exact text.
  const std::string deep = std::string(100, '[') + std::string(100, ']') + "\n";
  int deep_lines = 0;
  int zero_lines = 0;
  for (int i = 0; i < 6; ++i) {
    const std::optional<std::string> line = range.read_line();
    ASSERT_TRUE(line);
    if (*line == deep) {
      ++deep_lines;
    } else {
      EXPECT_TRUE(parses(*line)) << *line;
    }
    const std::optional<std::string> pose_line = pose.read_line();
    ASSERT_TRUE(pose_line);
    const std::size_t zero_at = pose_line->find('\0');
    if (zero_at != std::string::npos) {
      ++zero_lines;
      // A whole message before the zero byte, more after it.
      EXPECT_TRUE(parses(pose_line->substr(0, zero_at))) << *pose_line;
      // The zero byte and the final newline account for zero_at + 2 bytes, so a greater size means
      // something stands between them.
      EXPECT_GT(pose_line->size(), zero_at + 2);
    } else {
      EXPECT_TRUE(parses(*pose_line)) << *pose_line;
    }
  }
  // Six lines in a row hold three hits of every=2, whichever message comes first.
  EXPECT_EQ(deep_lines, 3);
  EXPECT_EQ(zero_lines, 3);
  range.close();
  pose.close();
  const nlohmann::ordered_json summary = quit(sim);
  EXPECT_GE(injected(summary, nested), 3);
  EXPECT_GE(injected(summary, zero), 3);
}

TEST(Faults, RepliesThatDripAndAFloodOfUnsolicitedBytes) {
  const std::string drip = "reply_drip:ms=20,for=2";
  // The flood lasts from 2.5 to 3.0 s, after the drip's two seconds are over. The sleeps below aim
  // at 0.1 s, 2.7 s and 3.2 s: in the drip, in the flood and after both.
  const std::string flood = "service_flood:at=2.5,for=0.5";
  RunningSim sim(wall_with(30, {drip, flood}));
  TestClient client(sim.service_port());
  const Clock::time_point start = Clock::now();
  // The first client starts the clock; the faults strike from the first step on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(client.send_text("a simulation list_robots\n"));
  // One byte at a time, each in a read of its own.
  std::string reply;
  int reads = 0;
  // The reply has 19 bytes, which at 20 ms each take about 0.4 s, well inside the drip's window.
  // The limit of 100 reads stops the loop if no newline comes.
  while (reply.find('\n') == std::string::npos && reads < 100) {
    const std::string bytes = client.read_some();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.size(), 1u);
    reply += bytes;
    ++reads;
  }
  EXPECT_EQ(reply, "a SUCCESS [\"quad\"]\n");
  // The flood: lines that answer nothing, then, once it is over, the reply.
  std::this_thread::sleep_for(std::chrono::duration<double>(2.7 - seconds_since(start)));
  ASSERT_TRUE(client.send_text("b simulation list_robots\n"));
  std::optional<std::string> line = client.read_line();
  ASSERT_TRUE(line);
  // The first character other than f must be the last one, the newline, so the line holds nothing
  // else.
  EXPECT_EQ(line->find_first_not_of('f'), line->size() - 1) << line->substr(0, 40);
  long flood_lines = 0;
  // Ends at the reply or when no line comes; the assertion after the loop tells the two apart.
  while (line && *line != "b SUCCESS [\"quad\"]\n") {
    EXPECT_EQ(line->find("SUCCESS"), std::string::npos);
    ++flood_lines;
    line = client.read_line();
  }
  ASSERT_TRUE(line);
  EXPECT_GT(flood_lines, 0);
  client.close();
  // Past the flood, so the quit is answered at once.
  std::this_thread::sleep_for(std::chrono::duration<double>(3.2 - seconds_since(start)));
  const nlohmann::ordered_json summary = quit(sim);
  // Counted per strike, not per byte or line: the 19 single bytes make one drip, and the many
  // lines make one flood.
  EXPECT_EQ(injected(summary, drip), 1);
  EXPECT_EQ(injected(summary, flood), 1);
}
}  // namespace

}  // namespace quadsim

// velta on the simulation clock: the clock's texts, the simulator's clock
// over a scripted main port, and the wait for a tick's readings against
// scripted streams.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "SimulatorClock.hpp"
#include "morse_protocol.hpp"
#include "morse_test_support.hpp"
#include "sockets.hpp"

namespace velta {

namespace {
using Clock = std::chrono::steady_clock;

// A padded number is read, an empty result counts as time 0.0, and text left over after the number
// rejects the whole result, as with "12.5x". The comparison is between optionals, so "no time"
// (nullopt) and "time zero" cannot pass for one another.
TEST(TimeFromResult, ANumberOrNothingAtAll) {
  const struct {
    const char* result;
    std::optional<double> time;
  } cases[] = {
      {"12.5", 12.5}, {" 1797904486.2372718 ", 1797904486.2372718}, {"", 0.0}, {"0.0", 0.0},
      {"12.5x", std::nullopt}, {"\"12.5\"", std::nullopt}, {"NaN", std::nullopt}, {"Infinity", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(time_from_result(c.result), c.time) << "'" << c.result << "'";
}

// The stamp is found wherever its key stands in the line, with or without a space after the colon.
// A line without the key, or whose value is missing, quoted or NaN, has no stamp.
TEST(MessageStamp, TheTimestampOfAnyStreamLine) {
  const struct {
    const char* line;
    std::optional<double> stamp;
  } cases[] = {
      {R"({"timestamp": 12.5, "range": 2.37})", 12.5},
      {R"({"range": 2.37, "timestamp":3})", 3.0},
      {R"({"timestamp": 1.25, "x": 1.0, "y": -1.0)", 1.25},  // a cut line still tells its time
      {R"({"range": 2.37})", std::nullopt},
      {R"({"timestamp": NaN})", std::nullopt},
      {R"({"timestamp": "1"})", std::nullopt},
      {R"({"timestamp")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(message_stamp_s(c.line), c.stamp) << c.line;
}

// A main port whose "time" services answer as scripted.
struct ClockPeer {
  // The reply text follows "id ", so a case gives only the status and result. It is captured by
  // value because the answer function lives on in the port after the constructor's parameter is
  // gone. With answers_sleep false, a sleep request gets an empty chunk list, so nothing is
  // written back.
  explicit ClockPeer(std::string now_reply, bool answers_sleep)
      : port([now_reply, answers_sleep](const std::string& line) -> std::vector<Chunk> {
          if (line.find("time now") != std::string::npos) return whole("id " + now_reply + "\n");
          if (line.find("time sleep") != std::string::npos && answers_sleep) return whole("id SUCCESS\n");
          return {};
        }) {}
  ScriptedMainPort port;
};

// A bare SUCCESS reads as time 0.0, matching the empty result in TimeFromResult. The reason stays
// empty on success; a failed request quotes the whole reply, while an unreadable time quotes only
// the result part. Each case gets its own peer and connection, so no reply can carry over into the
// next.
TEST(SimulatorClock, ReadsTheTimeAndSaysWhyWhenThereIsNone) {
  const struct {
    const char* reply;
    std::optional<double> time;
    const char* why;
  } cases[] = {
      {"SUCCESS 4.25", 4.25, ""},
      {"SUCCESS", 0.0, ""},
      {"FAILED \"no clock\"", std::nullopt, "the reply was 'id FAILED \"no clock\"'"},
      {"SUCCESS soon", std::nullopt, "the reply held no time: 'soon'"},
  };
  for (const auto& c : cases) {
    ClockPeer peer(c.reply, true);
    const int fd = connect_socket(peer.port.port());
    SimulatorClock clock(&fd);
    std::string why;
    EXPECT_EQ(clock.now(&why), c.time) << c.reply;
    EXPECT_EQ(why, c.why) << c.reply;
    close_socket(fd);
  }
}

TEST(SimulatorClock, SleepsOnTheSimulatorAndGivesUpOnOneThatNeverAnswers) {
  ClockPeer answering("SUCCESS 1.0", true);
  ClockPeer silent("SUCCESS 1.0", false);
  const int answering_fd = connect_socket(answering.port.port());
  const int silent_fd = connect_socket(silent.port.port());
  // The clock waits for the requested sleep plus this margin: 0.1 s and 200 ms make the 300 ms
  // expected below, both as the lower bound and in the reason text.
  constexpr int MARGIN_MS = 200;
  // Far under the 5 s sleep asked below, far over any machine's delay.
  constexpr int BOUNDED_WAIT_MS = 3000;
  std::string why;
  // The callback tells whether the run is still going: true lets the wait continue, false ends it
  // with Sleep::stopped, as in the last case.
  EXPECT_EQ(SimulatorClock(&answering_fd, MARGIN_MS).sleep(0.1, [] { return true; }, &why),
            SimulatorClock::Sleep::slept);
  ASSERT_TRUE(answering.port.wait_for_bytes(0, 1, 1000));
  EXPECT_EQ(answering.port.requests(0).at(0).line, "id time sleep [0.100000000]");

  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(SimulatorClock(&silent_fd, MARGIN_MS).sleep(0.1, [] { return true; }, &why),
            SimulatorClock::Sleep::not_answered);
  const auto waited = Clock::now() - asked;
  EXPECT_GE(waited, std::chrono::milliseconds(300)) << "the sleep and the margin";
  // Bounded, not timed: a loaded machine may take longer, never for ever.
  EXPECT_LT(waited, std::chrono::milliseconds(BOUNDED_WAIT_MS));
  EXPECT_EQ(why, "no reply within 300 ms");

  // A run that ends (the streams gone, Ctrl-C) stops the wait at once.
  const Clock::time_point stopped = Clock::now();
  // This peer never replies to a sleep, so before the 5 s are over only the callback's false can
  // end the wait.
  EXPECT_EQ(SimulatorClock(&silent_fd).sleep(5.0, [] { return false; }, &why), SimulatorClock::Sleep::stopped);
  EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(BOUNDED_WAIT_MS)) << "not the 5 s asked for";
  close_socket(answering_fd);
  close_socket(silent_fd);
}

// Stream lines of one stream stamped first_s, first_s + step_s, ... up to
// last_s, in one chunk.
std::vector<Chunk> stamped_lines(const char* body, double first_s, double step_s, double last_s) {
  std::string text;
  // Adding 0.05 repeatedly gathers rounding error, so t may land slightly above last_s; without
  // the 1e-9 slack the last line could be missing. From 0.05 to 0.5 this gives 10 lines, to 1.0 it
  // gives 20.
  for (double t = first_s; t <= last_s + 1e-9; t += step_s) {
    // The body is bare JSON members without braces, which are added here. std::to_string prints
    // six decimals, so the gathered rounding error does not show in the stamps.
    text += "{\"timestamp\": " + std::to_string(t) + ", " + body + "}\n";
  }
  return whole(text);
}

// The waits below build on each other and must keep their order: the second one marks velocity as
// lagging, which is why the third succeeds for the same tick, and the fourth lets it catch up.
TEST(DeliveryWait, WaitsForEveryStreamUpToTheTickAndNamesOneThatLags) {
  RunDirectory run;
  const std::string pose_body = R"("x": 1.0, "y": -1.0, "z": 1.0, "yaw": 0.0, "pitch": 0.0, "roll": 0.0)";
  const std::string velocity_body =
      R"("linear_velocity": [0.2, 0.0, 0.0], "angular_velocity": [0.0, 0.0, 0.0])";
  ScriptedStream pose(stamped_lines(pose_body.c_str(), 0.05, 0.05, 1.0), ScriptedStream::End::STAY_OPEN);
  // Velocity ends at 0.5 while pose goes on to 1.0. Its connection stays open, so the parser sees
  // a stream that has gone quiet, not one that has closed.
  ScriptedStream velocity(stamped_lines(velocity_body.c_str(), 0.05, 0.05, 0.5), ScriptedStream::End::STAY_OPEN);
  ScriptedMainPort main_port(simulator_answers(
      {{"quad.real_pose", "quad.velocity"}, {{"quad.real_pose", pose.port()}, {"quad.velocity", velocity.port()}}, {}}));
  ConsoleCapture console;
  {
    RobotProbe robot(write_robot_config(run.path(), 2, 1), main_port.port(), ReaderOptions{}, ControllerKind::alpha,
                     SlamOptions{}, ClockSource::simulator);
    MorseParser& parser = *robot.stream_client();
    // The waits after this are timed, so both readers must be connected first; otherwise
    // connection time would count against the streams.
    ASSERT_TRUE(parser.wait_readers_open(std::chrono::milliseconds(2000)));
    EXPECT_TRUE(parser.wait_delivered(0.5, std::chrono::milliseconds(2000)));
    const Clock::time_point asked = Clock::now();
    EXPECT_FALSE(parser.wait_delivered(1.0, std::chrono::milliseconds(300))) << "velocity stopped at 0.5";
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(300));
    EXPECT_TRUE(parser.wait_delivered(1.0, std::chrono::milliseconds(300))) << "a lagging stream is not waited for";
    // Velocity sends nothing new here. Its lines are 0.05 s apart, so after 0.5 the next would be
    // due at 0.55, past the tick at 0.52, and the stream counts as caught up again.
    EXPECT_TRUE(parser.wait_delivered(0.52, std::chrono::milliseconds(300)))
        << "0.5 + its interval lies beyond 0.52: nothing more can be due";
    parser.join_threads();
  }
  console.stop();
  EXPECT_TRUE(in_order(console.errors(),
                       {err_text("<[PARSER]> Stream velocity has not delivered its lines up to 1 s within 300 ms: "
                                 "ticking without them until it catches up!")}));
  EXPECT_TRUE(in_order(console.out(), {info_text("<[PARSER]> Stream velocity has caught up with the simulation clock.")}));
  // Pose delivered its lines up to 1.0, so the report must name only the stream that really lags.
  EXPECT_EQ(console.errors().find("Stream real_pose has not"), std::string::npos);
}
}  // namespace

}  // namespace velta

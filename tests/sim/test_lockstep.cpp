// The lockstep clock (--speed max): its book of sleeps, and a run over real
// TCP whose clients sleep, leave, stop asking or never ask.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "SleepSchedule.hpp"
#include "TestClient.hpp"

namespace quadsim {

namespace {
using Clock = std::chrono::steady_clock;

// Both parameters are wall-clock bounds that a test shortens when it wants to reach them: 0.3 s
// without a first sleep for the free run, 0.5 s of idleness for the client that stops asking. The
// 5 s defaults are long enough that the other tests never run into them.
RunOptions lockstep(double first_sleep_wait_s = 5.0, double idle_s = 5.0) {
  RunOptions options;
  options.lockstep = true;
  options.client_wait_s = 2.0;
  options.first_sleep_wait_s = first_sleep_wait_s;
  options.lockstep_idle_s = idle_s;
  return options;
}

// Works on a copy of the shipped scenario, changing only how long the run lasts in simulated
// seconds.
Scenario wall_for(double duration_s) {
  Scenario scenario = shipped_scenario("wall");
  scenario.duration_s = duration_s;
  return scenario;
}

// The time a "time now" reply carries.
double time_of(const std::string& reply) {
  // "SUCCESS " is 8 characters, so the number starts at status + 8: "d SUCCESS 0.5" gives 0.5. A
  // failed reply gives NaN, which fails every comparison the tests make with it.
  const std::size_t status = reply.find("SUCCESS ");
  return status == std::string::npos ? std::nan("") : std::stod(reply.substr(status + 8));
}

// The key with its quotes, colon and space is 13 characters, and stod stops at the first character
// after the number. A line without a stamp gives NaN, so a comparison with it fails.
double stamp_of(const std::string& line) {
  const std::size_t key = line.find("\"timestamp\": ");
  return key == std::string::npos ? std::nan("") : std::stod(line.substr(key + 13));
}

// The inner block destroys the quitting client before finish() is called, so this connection is
// not among those still open while the run winds down.
nlohmann::ordered_json quit(RunningSim& sim) {
  {
    TestClient client(sim.service_port());
    EXPECT_EQ(client.call("q simulation quit"), "q SUCCESS\n");
  }
  return sim.finish();
}

TEST(SleepSchedule, AdvancesOnlyWhileEveryClientTakingPartWaits) {
  SleepSchedule book;
  EXPECT_TRUE(book.empty());
  // An empty book does not count as "all waiting"; otherwise the clock could advance before anyone
  // had asked for a sleep.
  EXPECT_FALSE(book.all_waiting());
  ASSERT_TRUE(book.add(1, 1.0, "a"));
  EXPECT_TRUE(book.all_waiting());
  ASSERT_TRUE(book.add(2, 0.1 + 0.2, "b"));  // 0.30000000000000004
  EXPECT_DOUBLE_EQ(book.earliest_end_s(), 0.1 + 0.2);
  // The sleep ends a hair after 0.3, so a plain comparison would leave it pending for one more
  // step. The second argument, 10.0, is the moment from which client 2 counts as idle.
  const std::vector<SleepSchedule::Due> due = book.take_due(0.3, 10.0);
  ASSERT_EQ(due.size(), 1u) << "the step clock's rounding must not cost a step";
  EXPECT_EQ(due[0], SleepSchedule::Due(2, "b"));
  EXPECT_FALSE(book.all_waiting()) << "client 2 is between two sleeps";
  // Client 2 has been idle since 10.0: at 14.0 that is 4 s, within the bound of 5, and at 15.5 it
  // is 5.5 s, beyond it. Client 1 is never dropped here, since it still has a sleep pending.
  EXPECT_TRUE(book.drop_idle(14.0, 5.0).empty());
  EXPECT_EQ(book.drop_idle(15.5, 5.0), std::vector<long>{2});
  EXPECT_TRUE(book.all_waiting());
  // The result tells whether the client had a sleep pending, so a second call for the same client
  // returns false.
  EXPECT_TRUE(book.forget(1)) << "client 1 was waiting";
  EXPECT_FALSE(book.forget(1));
  EXPECT_TRUE(book.empty());
}

TEST(SleepSchedule, AnswersEarliestFirstAndBoundsWhatOneClientHolds) {
  SleepSchedule book;
  // Each new sleep ends 1 ms before the one added before it, so the order of adding is the reverse
  // of the order of ending.
  for (std::size_t i = 0; i < MAX_PENDING_SLEEPS; ++i) ASSERT_TRUE(book.add(7, 2.0 - 0.001 * double(i), "x"));
  EXPECT_FALSE(book.add(7, 1.0, "one too many"));
  // The bound holds per client: client 7 is full, yet client 8 still gets its sleep in. Its end at
  // 0.5 is the earliest only while 2.0 - 0.001 * (MAX_PENDING_SLEEPS - 1) stays above it, that is
  // for a bound of up to 1500.
  ASSERT_TRUE(book.add(8, 0.5, "first"));
  const std::vector<SleepSchedule::Due> all = book.take_all();
  ASSERT_EQ(all.size(), MAX_PENDING_SLEEPS + 1);
  EXPECT_EQ(all.front().second, "first");
}

TEST(Lockstep, ClockStandsAtZeroUntilTheFirstSleepAndStopsAtItsEnd) {
  RunningSim sim(wall_for(5), lockstep());
  TestClient client(sim.service_port());
  TestClient pose(sim.stream_port("quad.real_pose"));
  EXPECT_EQ(client.call("a time now"), "a SUCCESS 0.0\n") << "a number at time 0 too";
  // Well inside the 5 s allowed for the first sleep, so the clock must still stand and not have
  // begun to run free.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(client.call("b time now"), "b SUCCESS 0.0\n");
  EXPECT_FALSE(pose.read_line(100)) << "nothing is simulated before the first sleep";

  EXPECT_EQ(client.call("c time sleep [0.5]"), "c SUCCESS\n");
  double newest_s = 0.0;
  // The first read waits for the default time, the later ones for 300 ms. The loop therefore ends
  // when the stream has been silent that long, which shows that the clock has stopped and leaves
  // the last stamp in newest_s.
  for (std::optional<std::string> line = pose.read_line(); line; line = pose.read_line(300)) {
    newest_s = stamp_of(*line);
  }
  EXPECT_DOUBLE_EQ(newest_s, 0.5) << "every line up to the sleep's end, and none beyond";
  EXPECT_DOUBLE_EQ(time_of(client.call("d time now")), 0.5);
  const nlohmann::ordered_json summary = quit(sim);
  EXPECT_EQ(summary["clock"]["mode"], "lockstep");
  EXPECT_EQ(summary["clock"]["sleeps"]["answered"], 1);
  // No simulated time passed outside a sleep.
  EXPECT_EQ(summary["clock"]["free_s"], 0.0);
  EXPECT_DOUBLE_EQ(summary["elapsed_s"].get<double>(), 0.5);
}

TEST(Lockstep, ASleepEndsOnlyOnceEveryClientThatSleepsWaits) {
  RunningSim sim(wall_for(10), lockstep());
  TestClient a(sim.service_port());
  TestClient b(sim.service_port());
  // The watcher asks for the time but never sleeps, so it takes no part and the clock does not
  // wait for it.
  TestClient watcher(sim.service_port());
  EXPECT_EQ(a.call("a1 time sleep [0.2]"), "a1 SUCCESS\n") << "a alone takes part";
  ASSERT_TRUE(b.send_text("b1 time sleep [0.1]\n"));
  EXPECT_FALSE(b.read_line(300)) << "b joins at 0.2; a, between two sleeps, holds the clock";
  // Asked at 0.2, this sleep ends at 0.7, and b's ends at 0.3. Now that both wait, the clock goes
  // to the earlier end and answers b alone.
  ASSERT_TRUE(a.send_text("a2 time sleep [0.5]\n"));
  EXPECT_EQ(b.read_line().value_or(""), "b1 SUCCESS\n");
  EXPECT_FALSE(a.read_line(300)) << "now b holds it";
  EXPECT_DOUBLE_EQ(time_of(watcher.call("w1 time now")), 0.3);
  // From 0.3 to 1.3. Both wait again, so the clock moves on to a's end at 0.7 and stops there.
  ASSERT_TRUE(b.send_text("b2 time sleep [1.0]\n"));
  EXPECT_EQ(a.read_line().value_or(""), "a2 SUCCESS\n");
  EXPECT_DOUBLE_EQ(time_of(watcher.call("w2 time now")), 0.7) << "b's sleep has not ended";
  // a1, b1 and a2; b2 was still pending when the run was quit.
  EXPECT_EQ(quit(sim)["clock"]["sleeps"]["answered"], 3);
}

TEST(Lockstep, RefusesBadSleepsAndLeavesTheClockAlone) {
  RunningSim sim(wall_for(5), lockstep());
  TestClient client(sim.service_port());
  // The first two are well-formed numbers that fail the sleep's own range check. The other three
  // fail earlier, on syntax, type or count, and so do not appear in the "refused" count below.
  const struct {
    const char* args;
    const char* reason;
  } cases[] = {
      {"[-1]", "time sleep: the time must be from 0 to 86400 s, not -1"},
      {"[1e300]", "time sleep: the time must be from 0 to 86400 s, not 1e+300"},
      {"[NaN]", "Invalid request syntax"},
      {"[\"1\"]", "must be a finite number"},
      {"[1, 2]", "wrong # of parameters"},
  };
  for (const auto& c : cases) {
    const std::string reply = client.call(std::string("r time sleep ") + c.args);
    EXPECT_EQ(reply.rfind("r FAILED \"", 0), 0u) << c.args << ": " << reply;
    EXPECT_NE(reply.find(c.reason), std::string::npos) << c.args << ": " << reply;
  }
  // A refused sleep must not make the client take part, nor start the clock.
  EXPECT_EQ(client.call("n time now"), "n SUCCESS 0.0\n");
  EXPECT_EQ(quit(sim)["clock"]["sleeps"]["refused"], 2);
}

TEST(Lockstep, GoesOnWhenAClientLeavesInASleepOrStopsAsking) {
  RunningSim sim(wall_for(30), lockstep(5.0, 0.5));
  TestClient steady(sim.service_port());
  EXPECT_EQ(steady.call("s1 time sleep [0.1]"), "s1 SUCCESS\n");
  {
    TestClient leaving(sim.service_port());
    ASSERT_TRUE(leaving.send_text("l1 time sleep [20]\n"));
    // Gives the simulator time to take up the sleep before the connection closes at the end of the
    // block, so that the client leaves while asleep and is counted under "left_sleeping".
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(steady.call("s2 time sleep [0.1]"), "s2 SUCCESS\n") << "the client that left holds nothing up";
  TestClient quiet(sim.service_port());
  ASSERT_TRUE(quiet.send_text("q1 time sleep [0.1]\n"));
  // 200 ms is less than the idle bound of 0.5 s, so steady has not yet been dropped.
  EXPECT_FALSE(quiet.read_line(200)) << "steady, between two sleeps, holds the clock";
  // Asked at 0.2, like q1, so both end at 0.3 and are answered at the same stop of the clock.
  EXPECT_EQ(steady.call("s3 time sleep [0.1]"), "s3 SUCCESS\n");
  EXPECT_EQ(quiet.read_line().value_or(""), "q1 SUCCESS\n");
  // quiet asks no more: steady's next sleep waits for the idle bound, no longer.
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(steady.call("s4 time sleep [0.1]"), "s4 SUCCESS\n");
  // Less than the full 500 ms, because quiet became idle when q1 was answered, a little before
  // this timing began.
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(400));
  const nlohmann::ordered_json summary = quit(sim);
  EXPECT_EQ(summary["clock"]["sleeps"]["left_sleeping"], 1);
  EXPECT_EQ(summary["clock"]["sleeps"]["stopped_asking"], 1);
  // Steady's four sleeps of 0.1 s follow one another; neither the abandoned 20 s sleep nor the
  // idle wait adds simulated time.
  EXPECT_NEAR(summary["elapsed_s"].get<double>(), 0.4, 1e-9);
}

TEST(Lockstep, RunsFreeInRealTimeWhenNoClientSleeps) {
  RunningSim sim(wall_for(1.0), lockstep(0.3));
  TestClient client(sim.service_port());
  // The clock stands for the first 0.3 s and then runs free, so about 0.4 s should show. The
  // limits of 0.1 and 0.9 leave room for a slow machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const double t = time_of(client.call("a time now"));
  EXPECT_GT(t, 0.1);
  EXPECT_LT(t, 0.9);
  // No quit here: the run reaches its duration by itself, all of it in free running.
  const nlohmann::ordered_json summary = sim.finish();
  EXPECT_EQ(summary["end"], "duration");
  EXPECT_NEAR(summary["clock"]["free_s"].get<double>(), 1.0, 1e-9);
}

TEST(Speed, TenTimesTheWallClock) {
  RunOptions options;
  options.speed = 10.0;
  options.client_wait_s = 2.0;
  RunningSim sim(wall_for(30), options);
  TestClient client(sim.service_port());
  const double before_s = time_of(client.call("a time now"));
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(client.call("b time sleep [2.0]"), "b SUCCESS\n");
  const double waited_s = std::chrono::duration<double>(Clock::now() - asked).count();
  // 2 s at ten times the wall clock is 0.2 s, less a small margin for timing.
  EXPECT_GE(waited_s, 0.19);
  // Under the 2 s it takes in real time, however loaded the machine.
  EXPECT_LT(waited_s, 1.9) << "2 s of simulated time in a fifth of a second";
  EXPECT_GE(time_of(client.call("c time now")) - before_s, 1.9);
  const nlohmann::ordered_json summary = quit(sim);
  EXPECT_EQ(summary["clock"]["mode"], "scaled");
  EXPECT_EQ(summary["clock"]["speed"], 10.0);
}

TEST(Lockstep, TheRunsEndAnswersTheSleepsStillPending) {
  RunningSim sim(wall_for(0.5), lockstep());
  TestClient client(sim.service_port());
  TestClient pose(sim.stream_port("quad.real_pose"));
  // The sleep would end at 2 s, but the run ends at 0.5 s; the reply comes then, as a success, so
  // the client is not left hanging.
  EXPECT_EQ(client.call("a time sleep [2]"), "a SUCCESS\n");
  std::string rest;
  EXPECT_TRUE(pose.read_to_end(&rest)) << "the streams end";
  EXPECT_EQ(client.call("b time sleep [1]"), "b SUCCESS\n") << "after the end, at once";
  // The sleep asked for after the end was answered without moving the clock.
  EXPECT_DOUBLE_EQ(sim.finish()["elapsed_s"].get<double>(), 0.5);
}
}  // namespace

}  // namespace quadsim

// The live view's HTTP server on loopback, against real runs of quadsim in
// a thread of their own: the page, what is refused, the event stream, and
// viewers that do not keep up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ReplayRun.hpp"
#include "RunColumns.hpp"
#include "TestClient.hpp"
#include "ViewHub.hpp"
#include "ViewServer.hpp"

namespace quadsim {

namespace {
using Clock = std::chrono::steady_clock;
// Granted anew to each read. A read that brings nothing ends the pump loops below, so a silent
// server shows up as a failed assertion and not as a hanging test.
constexpr int READ_MS = 3000;
// NaN equals nothing, itself included, so the replay table is checked with isnan where it holds
// this value.
constexpr double NO_RANGE = std::numeric_limits<double>::quiet_NaN();

Scenario wall_for(double duration_s) {
  Scenario scenario = shipped_scenario("wall");
  scenario.duration_s = duration_s;
  return scenario;
}

ViewScene wall_scene(const Scenario& scenario) {
  std::string error;
  return make_view_scene(scenario, *load_robot_config(scenario.robot_config, &error));
}

// A served view with no run behind it yet.
struct Served {
  // EXPECT and not ASSERT: a fatal assertion returns from its function, which a constructor does
  // not allow.
  explicit Served(const Scenario& scenario) : server(hub, wall_scene(scenario)) {
    std::string error;
    EXPECT_TRUE(server.start(ViewAddress{}, &error)) << error;
  }
  // Declared before server, whose constructor takes it. Members are built in this order and
  // destroyed in reverse, so the hub exists for as long as the server does.
  ViewHub hub;
  ViewServer server;
};

// Reads until the server closes the connection or READ_MS runs out, so a request should ask for
// the close. The outcome of the read is not checked here: callers judge whatever text arrived,
// status line and headers included.
std::string http_exchange(int port, const std::string& request) {
  TestClient client(port);
  EXPECT_TRUE(client.send_text(request));
  std::string reply;
  client.read_to_end(&reply, READ_MS);
  return reply;
}

std::string get(int port, const std::string& path) {
  return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// With no line end in the reply, find gives npos and substr returns the whole of it, so a failed
// comparison prints what did come.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The frames of an event stream as they arrive, and whether it ended.
struct EventReader {
  // No "Connection: close" here, as the stream has to stay open. Sending the request does not mean
  // the viewer has its place yet: callers pump until the first event shows that the server took it
  // in.
  explicit EventReader(int port) : client(port) {
    client.send_text("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  // Reads what has come within timeout_ms; false once the stream has closed.
  bool pump(int timeout_ms) {
    // What arrives need not end at a line's end: it can be half a line or several lines. It is
    // collected in pending and cut into lines below.
    const std::string more = client.read_some(timeout_ms);
    if (more.empty()) return false;
    pending += more;
    // Takes out complete lines only. If a read ends inside a data line, that piece stays in
    // pending and is parsed once a later read brings its newline.
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("event: ", 0) == 0) {
        events.push_back(line.substr(7));
      } else if (line.rfind("data: ", 0) == 0) {
        // Each data line must hold a whole JSON value: parse throws on anything less, which fails
        // the test.
        const nlohmann::json data = nlohmann::json::parse(line.substr(6));
        // Named events come with their name first; frames are unnamed.
        if (!named_data_pending) frames.push_back(data);
        // events.back() is valid here because the flag is set only by an event line, which has
        // just pushed its name. Data of other named events, such as the end, is parsed but not
        // kept.
        if (named_data_pending && events.back() == "scene") scene = data;
        named_data_pending = false;
        continue;
      }
      // Data counts as named only when it follows directly on its event line. Any other line, the
      // blank one between events included, clears the flag.
      named_data_pending = line.rfind("event: ", 0) == 0;
    }
    // True says that bytes came, not that an event is complete, which is why callers loop on
    // events or ended().
    return true;
  }
  // Unnamed frames add nothing to events, so a frame does not hide an end that was already seen.
  bool ended() const { return !events.empty() && events.back() == "end"; }

  TestClient client;
  bool named_data_pending = false;
  std::string pending;
  // Names of the named events, in order of arrival.
  std::vector<std::string> events;
  nlohmann::json scene;
  std::vector<nlohmann::json> frames;
};

TEST(ViewServer, ServesThePageAndItsScriptsOnlyAndOnlyToGet) {
  Served view(wall_for(1));
  const int port = view.server.port();
  const struct {
    const char* request;
    const char* status;
    const char* content;  // a piece the reply must hold
  } cases[] = {
      {"GET / HTTP/1.1", "HTTP/1.1 200 OK", "<script src=\"view.js\"></script>"},
      {"GET /index.html HTTP/1.1", "HTTP/1.1 200 OK", "Content-Type: text/html"},
      {"GET /view.js HTTP/1.1", "HTTP/1.1 200 OK", "new EventSource(\"events\")"},
      {"GET /view.js HTTP/1.1", "HTTP/1.1 200 OK", "Content-Type: text/javascript"},
      {"GET /view.css HTTP/1.1", "HTTP/1.1 200 OK", "Content-Type: text/css"},
      {"HEAD / HTTP/1.1", "HTTP/1.1 200 OK", "Content-Length:"},
      {"GET /viewXjs HTTP/1.1", "HTTP/1.1 404 Not Found", ""},
      {"GET /etc/passwd HTTP/1.1", "HTTP/1.1 404 Not Found", ""},
      {"GET /../../../../etc/passwd HTTP/1.1", "HTTP/1.1 404 Not Found", ""},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1", "HTTP/1.1 404 Not Found", ""},
      {"GET /view.js/../../CMakeLists.txt HTTP/1.1", "HTTP/1.1 404 Not Found", ""},
      {"POST / HTTP/1.1\r\nContent-Length: 2", "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
      {"PUT /view.js HTTP/1.1\r\nContent-Length: 2", "HTTP/1.1 405 Method Not Allowed", ""},
      {"DELETE /events HTTP/1.1", "HTTP/1.1 405 Method Not Allowed", ""},
  };
  for (const auto& c : cases) {
    // The request line, with any header of its own, is completed here. The trailing "xx" is the
    // two-byte body that the POST and PUT rows announce.
    const std::string reply =
        http_exchange(port, std::string(c.request) + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\nxx");
    EXPECT_EQ(status_line(reply), c.status) << c.request;
    EXPECT_NE(reply.find(c.content), std::string::npos) << c.request << "\n" << reply.substr(0, 400);
    // A password file would show its root entry, so this catches a path that got out of the page's
    // files whatever the status says.
    EXPECT_EQ(reply.find("root:"), std::string::npos) << c.request;
  }
  // Requests beyond the bounds get no page.
  const std::string long_header = "GET / HTTP/1.1\r\nX-Big: " + std::string(16 * 1024, 'a') + "\r\n\r\n";
  const std::string long_path = "GET /" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
  // Announces 1073741824 bytes and sends none. A server that waited for the body would give no
  // status line before the read runs out.
  const std::string big_body =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(1 << 30) + "\r\n\r\n";
  const struct {
    const std::string& request;
    const char* status;
  } too_big[] = {
      {long_header, "HTTP/1.1 400 Bad Request"},
      {long_path, "HTTP/1.1 414 URI Too Long"},
      {big_body, "HTTP/1.1 405 Method Not Allowed"},  // refused before its body is read
  };
  for (const auto& c : too_big) EXPECT_EQ(status_line(http_exchange(port, c.request)), c.status);
}

TEST(ViewServer, EventStreamSendsTheSceneThenFramesWhoseTimeAdvancesThenTheEnd) {
  const Scenario scenario = wall_for(2.0);
  ViewHub hub;
  ViewServer server(hub, wall_scene(scenario));
  std::string error;
  ASSERT_TRUE(server.start(ViewAddress{}, &error)) << error;
  RunningSim sim(scenario, 2.0, &hub);
  EventReader viewer(server.port());
  // Waits for the scene before the run is started, so this viewer is in place for the first frame.
  // The frame count compared at the end depends on that order.
  while (viewer.events.empty() && viewer.pump(READ_MS)) {
  }
  ASSERT_FALSE(viewer.events.empty());
  EXPECT_EQ(viewer.events.front(), "scene");
  EXPECT_EQ(viewer.scene["name"], "wall");
  EXPECT_EQ(viewer.scene["obstacles"].size(), 1u);
  TestClient client(sim.service_port());  // the first client starts the run
  while (!viewer.ended() && viewer.pump(READ_MS)) {
  }
  EXPECT_TRUE(viewer.ended());
  ASSERT_GT(viewer.frames.size(), 40u);
  // Strictly later: a frame sent twice fails as well as one out of order.
  for (std::size_t i = 1; i < viewer.frames.size(); ++i) {
    ASSERT_GT(viewer.frames[i]["t"].get<double>(), viewer.frames[i - 1]["t"].get<double>()) << i;
  }
  EXPECT_NEAR(viewer.frames.back()["t"].get<double>(), 2.0, 1e-6);
  EXPECT_EQ(viewer.frames.back()["beams"].size(), 12u);
  EXPECT_EQ(viewer.frames.back()["beams"][0][1], "far") << "the wall is 4.4 m ahead";
  client.close();
  const nlohmann::ordered_json summary = sim.finish();
  // Equal only if the sole viewer received every frame the run counted.
  EXPECT_EQ(summary["view"]["frames"].get<std::size_t>(), viewer.frames.size());
  EXPECT_EQ(summary["view"]["frames_dropped"], 0);
}

TEST(ViewServer, TurnsAwayViewersBeyondTheLimit) {
  Served view(wall_for(1));
  std::vector<std::unique_ptr<EventReader>> viewers;
  for (std::size_t i = 0; i < VIEW_MAX_VIEWERS; ++i) {
    viewers.push_back(std::make_unique<EventReader>(view.server.port()));
    // Waiting for each viewer's first event makes sure it holds its place before the next one
    // connects. Without it the request below could arrive before the limit is reached.
    while (viewers.back()->events.empty() && viewers.back()->pump(READ_MS)) {
    }
    ASSERT_FALSE(viewers.back()->events.empty()) << "viewer " << i;
  }
  EXPECT_EQ(status_line(get(view.server.port(), "/events")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_line(get(view.server.port(), "/")), "HTTP/1.1 200 OK") << "the page is still served";
  // One refusal: the /events request counts, the page request after it does not.
  EXPECT_EQ(view.hub.stats().refused, 1);
  // There is no run here to finish the hub, so the test does it while the viewers are still
  // connected.
  view.hub.finish();
}

// Viewers that leave before the run has a frame for them give their places
// back at once, though nothing was written that could fail.
TEST(ViewServer, ViewersThatLeaveBeforeTheRunGiveTheirPlacesBack) {
  Served view(wall_for(1));
  // The second round needs the places of the first: if they were not given back, its viewers would
  // be refused and get no scene.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<EventReader>> viewers;
    for (std::size_t i = 0; i < VIEW_MAX_VIEWERS; ++i) {
      viewers.push_back(std::make_unique<EventReader>(view.server.port()));
      while (viewers.back()->events.empty() && viewers.back()->pump(READ_MS)) {
      }
      ASSERT_EQ(viewers.back()->events, std::vector<std::string>{"scene"}) << "round " << round << ", viewer " << i;
    }
    for (auto& viewer : viewers) viewer->client.close();
    // The server notices the closed connections in its own time, so the count is polled for up to
    // two seconds instead of being read once.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (view.hub.viewer_count() > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(view.hub.viewer_count(), 0u) << "round " << round;
  }
  EXPECT_EQ(view.hub.stats().refused, 0);
  view.hub.finish();
}

// A viewer that sends its request and then never reads: its socket buffers
// fill, its frames queue up to the bound, then it loses them.
int stalled_viewer(int port) {
  const int fd = stalled_client(port);
  EXPECT_GE(fd, 0);
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the server into an error return; a SIGPIPE would end
  // the whole test program.
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The caller owns the descriptor and must close it.
  return fd;
}

TEST(ViewServer, AViewerThatNeverReadsLosesFramesAndHoldsNothingBack) {
  const double duration_s = 10.0;
  const Scenario scenario = wall_for(duration_s);
  ViewHub hub;
  ViewServer server(hub, wall_scene(scenario));
  std::string error;
  ASSERT_TRUE(server.start(ViewAddress{}, &error)) << error;
  RunningSim sim(scenario, 2.0, &hub);
  EventReader keen(server.port());
  const Clock::time_point start = Clock::now();
  TestClient client(sim.service_port());
  // The keen viewer does not read during this sleep either, so its frames have to wait for it. The
  // count below shows that such a pause costs it none.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int stalled = stalled_viewer(server.port());
  while (!keen.ended() && keen.pump(READ_MS)) {
  }
  client.close();
  const nlohmann::ordered_json summary = sim.finish();
  // Wall time from just before the run's first client to after its finish. It is printed and not
  // asserted, as it depends on the machine.
  const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(stalled);
  std::printf("run of %.0f s took %.2f s of wall time; late steps %ld; frames %ld, dropped %ld\n", duration_s,
              elapsed_s, summary["late_steps"].get<long>(), summary["view"]["frames"].get<long>(),
              summary["view"]["frames_dropped"].get<long>());
  EXPECT_TRUE(keen.ended()) << "the reading viewer saw the run to its end";
  ASSERT_FALSE(keen.frames.empty());
  EXPECT_NEAR(keen.frames.back()["t"].get<double>(), duration_s, 1e-6);
  EXPECT_EQ(keen.frames.size(), summary["view"]["frames"].get<std::size_t>()) << "the reading viewer lost none";
  // The count covers both viewers. The keen one got every frame, so the drops belong to the
  // stalled one.
  EXPECT_GT(summary["view"]["frames_dropped"].get<long>(), 0) << "the stalled viewer lost frames";
  EXPECT_EQ(summary["view"]["viewers"], 2);
  EXPECT_EQ(summary["elapsed_s"].get<double>(), duration_s);
}

// Replay: a finished run's files become frames again.
class ReplayFiles : public ::testing::Test {
 protected:
  // Gives each test a directory of its own. mkdtemp writes the final name over the X's, so pattern
  // must be a writable array and not a pointer to a literal.
  void SetUp() override {
    char pattern[] = "/tmp/quadsim-replay-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // rmdir removes only an empty directory, so the files go first. Removing one that the test did
  // not write merely fails, and that is ignored.
  void TearDown() override {
    for (const char* name : {REPLAY_SUMMARY, REPLAY_TRAJECTORY, REPLAY_READINGS, REPLAY_COMMANDS}) {
      std::remove((dir_ + "/" + name).c_str());
    }
    ::rmdir(dir_.c_str());
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before load_replay opens it. Earlier content is replaced.
  void write(const char* name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string dir_;
};

TEST_F(ReplayFiles, FramesFollowTheRecordedTrajectoryReadingsAndCommands) {
  const std::string scenario = std::string(QUADSIM_SCENARIO_DIR) + "/wall.ini";
  write(REPLAY_SUMMARY, "{\"scenario_file\": \"" + scenario + "\", \"robot_config\": \"" + QUADSIM_ROBOT_CONFIG +
                            "\", \"duration_s\": 0.2, \"faults\": [{\"fault\": \"rfinder_stop:sensor=1,at=0.1\"}]}");
  // Contact at 0.08 s, clear again at 0.12 s, a second contact at 0.16 s.
  std::string trajectory = run_columns::header(run_columns::TRAJECTORY) + "\n";
  // 41 rows, 5 ms apart, from 0 to 0.2 s inclusive.
  for (int i = 0; i <= 40; ++i) {
    const double t = i * 0.005;
    // Clearance 0 stands for contact: rows 16 to 23 (0.080 to 0.115 s) and 32 to 40 (from 0.160
    // s). The 1e-9 margins keep rounding in i * 0.005 from moving a boundary row to the wrong
    // side.
    const double clearance = (t >= 0.08 - 1e-9 && t < 0.12 - 1e-9) || t >= 0.16 - 1e-9 ? 0.0 : 0.5;
    char row[200];
    std::snprintf(row, sizeof row, "%.4f,%.5f,-1.00000,1.00000,0.10000,0,0,0.20000,0,0,0,%.5f\n", t, t * 0.2,
                  clearance);
    trajectory += row;
  }
  write(REPLAY_TRAJECTORY, trajectory);
  // Sensor 1 reads 4.4 m at 0.05 s and 1.0 m at 0.10 s. The frame at 0.04 s therefore has no range
  // yet, the one at 0.08 s shows 4.4 and the one at 0.12 s shows 1.0.
  write(REPLAY_READINGS,
        run_columns::header(run_columns::READINGS) + "\n0.0500,1,4.40000\n0.0500,4,6.00000\n0.1000,1,1.00000\n");
  // Commands at 0.03 s and 0.13 s: the count is 1 from the frame at 0.04 s and 2 from the one at
  // 0.16 s.
  write(REPLAY_COMMANDS,
        run_columns::header(run_columns::COMMANDS) + "\n0.0300,0.20000,0,0,0\n0.1300,0.10000,0,0,0\n");
  std::string error;
  const std::optional<ReplayRun> run = load_replay(dir_, "", &error);
  ASSERT_TRUE(run) << error;
  EXPECT_TRUE(run->scene.replay);
  EXPECT_EQ(run->scene.obstacles.size(), 1u);
  // Fatal, because the loop below uses the frame's index to pick one of the six rows of cases.
  ASSERT_EQ(run->frames.size(), 6u) << "0.2 s at 25 frames a second, both ends included";
  const struct {
    double t_s;
    // Counts entries into contact, not frames in contact: 1 at 0.08 s, still 1 when clear at 0.12
    // s, 2 at 0.16 s, and still 2 at 0.20 s while the second contact lasts.
    int collisions;
    bool contact;
    long commands;
    double range_1_m;  // NaN: no reading yet
    bool fault;
  } cases[] = {
      {0.00, 0, false, 0, NO_RANGE, false}, {0.04, 0, false, 1, NO_RANGE, false},
      {0.08, 1, true, 1, 4.4, false},       {0.12, 1, false, 1, 1.0, true},
      {0.16, 2, true, 2, 1.0, true},        {0.20, 2, true, 2, 1.0, true},
  };
  for (std::size_t i = 0; i < run->frames.size(); ++i) {
    const ViewFrame& f = run->frames[i];
    const auto& c = cases[i];
    EXPECT_NEAR(f.t_s, c.t_s, 1e-9);
    EXPECT_EQ(f.collisions, c.collisions) << c.t_s;
    EXPECT_EQ(f.contact, c.contact) << c.t_s;
    EXPECT_EQ(f.commands, c.commands) << c.t_s;
    if (std::isnan(c.range_1_m)) {
      EXPECT_TRUE(std::isnan(f.range_m[0])) << c.t_s;
    } else {
      EXPECT_NEAR(f.range_m[0], c.range_1_m, 1e-6) << c.t_s;
    }
    EXPECT_EQ(f.active_faults != 0, c.fault) << c.t_s;
    // The trajectory moves at 0.2 m/s along x, so the frame at 0.20 s must stand at 0.04 m.
    EXPECT_NEAR(f.position.x, c.t_s * 0.2, 1e-4) << c.t_s;
    EXPECT_EQ(f.lines_sent, -1) << "not recorded";
  }
  EXPECT_NEAR(run->frames[5].command.vx_mps, 0.1, 1e-9);
  // Ranges are indexed from 0, so sensor 4 is at index 3. Its one reading, from 0.05 s, is still
  // held at 0.08 s.
  EXPECT_EQ(run->frames[2].range_m[3], 6.0f);
}

// The directory starts empty and each step adds the next file, so the reported fault moves on from
// the summary to the trajectory and then to a line within it.
TEST_F(ReplayFiles, MissingOrBrokenFilesAreReportedByName) {
  std::string error;
  EXPECT_FALSE(load_replay(dir_, "", &error));
  EXPECT_NE(error.find(REPLAY_SUMMARY), std::string::npos) << error;
  const std::string scenario = std::string(QUADSIM_SCENARIO_DIR) + "/wall.ini";
  write(REPLAY_SUMMARY, "{\"scenario_file\": \"" + scenario + "\"}");
  EXPECT_FALSE(load_replay(dir_, "", &error));
  EXPECT_NE(error.find(REPLAY_TRAJECTORY), std::string::npos) << error;
  write(REPLAY_TRAJECTORY, run_columns::header(run_columns::TRAJECTORY) + "\n0.1,2,3\n");
  EXPECT_FALSE(load_replay(dir_, "", &error));
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
}
}  // namespace

}  // namespace quadsim

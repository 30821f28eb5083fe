// pymorse, MORSE's own Python client library, as an independent client.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "TestClient.hpp"

namespace quadsim {

namespace {
// The full path skips the PATH lookup, so the probe and the client run under the same interpreter.
constexpr const char* SYSTEM_PYTHON = "/usr/bin/python3";

// Runs command and returns its standard output; *status gets its exit status.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose waits for the command to end and returns a wait status, not an exit code. A command
  // killed by a signal has no exit code and gives -1.
  const int raw = ::pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

TEST(Pymorse, ReadsAPoseCallsSetvelAndCloses) {
  int status = -1;
  // Only the exit status of the import counts here; a failed import skips the test instead of
  // failing it.
  run(std::string(SYSTEM_PYTHON) + " -c 'import pymorse' 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "pymorse (python3-morse-simulator) is not installed; tools/setup.sh installs it";

  Scenario scenario = shipped_scenario("wall");
  scenario.duration_s = 30;
  // The simulation must be up before the client starts, because the client's only argument is its
  // service port.
  RunningSim sim(scenario);
  const std::string out = run(std::string(SYSTEM_PYTHON) + " " + QUADSIM_PYMORSE_CLIENT + " " +
                                  std::to_string(sim.service_port()) + " 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("robots ['quad']\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pose 0.0 -1.0 1.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("setvel True\n"), std::string::npos) << out;
  EXPECT_NE(out.find("closed\n"), std::string::npos) << out;
  // "moved " is 6 characters long, so the number starts at moved + 6.
  const std::size_t moved = out.find("moved ");
  ASSERT_NE(moved, std::string::npos) << out;
  // 0.5 m/s for 1 s through the 0.3 s lag: about 0.35 m.
  EXPECT_GT(std::atof(out.c_str() + moved + 6), 0.2) << out;

  // The quit call goes out on a second connection, after pymorse has closed its own.
  TestClient client(sim.service_port());
  client.call("q simulation quit");
  client.close();
  const nlohmann::ordered_json summary = sim.finish();
  EXPECT_EQ(summary["commands"]["setvel"], 1);
}
}  // namespace

}  // namespace quadsim

// quadsim: runs one scenario in real time (or faster, or in lockstep with
// its clients) as the peer of velta (or of any MORSE client) and reports
// how the flight went.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.hpp"
#include "QuadSim.hpp"
#include "ReplayRun.hpp"
#include "RobotConfig.hpp"
#include "Scenario.hpp"
#include "ShippedFiles.hpp"
#include "ViewHub.hpp"
#include "ViewServer.hpp"

namespace quadsim {
namespace {
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILURE_OTHER = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int SUMMARY_INDENT = 2;
// How long viewers get to take the last frames of a run that has ended.
constexpr std::chrono::milliseconds VIEW_LINGER{1000};
constexpr std::chrono::milliseconds REPLAY_POLL{100};

// The service port's places take at most this share of the descriptors:
// the streams, the view and the files need the rest.
constexpr std::size_t DESCRIPTORS_PER_SERVICE_PLACE = 2;

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested = true; }

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "quadsim: %s\n", message.c_str());
  return status;
}

void announce_view(const ViewAddress& address, const ViewServer& server, const char* what) {
  std::fprintf(stderr, "quadsim: %s on http://%s:%d/\n", what, address.host.c_str(), server.port());
  std::fflush(stderr);
}

// The service port's places: every one holds a descriptor, so the soft
// limit of descriptors is raised as far as the places want and the hard
// limit allows, and the places shrink to fit a lower limit.
std::size_t service_places() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return DEFAULT_SERVICE_PLACES;
  const rlim_t wanted = DEFAULT_SERVICE_PLACES * DESCRIPTORS_PER_SERVICE_PLACE;
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return std::min<std::size_t>(DEFAULT_SERVICE_PLACES, limit.rlim_cur / DESCRIPTORS_PER_SERVICE_PLACE);
}

// Serves a finished run's files until a signal comes.
int replay(const CommandLine& line) {
  std::string error;
  std::optional<ReplayRun> run = load_replay(line.replay_dir, line.scenario_file, &error);
  if (!run) return fail(EXIT_BAD_INPUT, error);
  ViewHub hub;
  for (const ViewFrame& frame : run->frames) hub.publish(frame);
  hub.finish();
  ViewServer server(hub, run->scene);
  if (!server.start(*line.view, &error)) return fail(EXIT_FAILURE_OTHER, error);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  announce_view(*line.view, server, ("replay of " + line.replay_dir).c_str());
  while (!stop_requested) std::this_thread::sleep_for(REPLAY_POLL);
  server.stop(std::chrono::milliseconds(0));
  return EXIT_OK;
}
}  // namespace

// The program, with the exit status main returns.
int quadsim_main(int argc, char** argv) {
  std::string error;
  const std::optional<CommandLine> line =
      parse_command_line(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!line) {
    std::fprintf(stderr, "quadsim: %s\n%s", error.c_str(), usage_text());
    return EXIT_BAD_INPUT;
  }
  if (line->help) {
    std::fputs(usage_text(), stdout);
    return EXIT_OK;
  }
  if (line->version) {
    std::printf("quadsim %s\n", QUADSIM_VERSION);
    return EXIT_OK;
  }

  if (!line->replay_dir.empty()) return replay(*line);

  const ShippedFiles& shipped = shipped_files();
  const std::string scenario_file = find_scenario(line->scenario_file, shipped.scenario_dir);
  std::optional<Scenario> scenario = load_scenario(scenario_file, &error);
  if (!scenario) {
    // A bare name that no shipped scenario has: say where they were looked for.
    if (scenario_file == line->scenario_file && scenario_file.find('/') == std::string::npos) {
      error += "; nor is it a shipped scenario (quadsim looked in " + shipped.looked_in + ")";
    }
    return fail(EXIT_BAD_INPUT, error);
  }
  apply_overrides(*line, *scenario);
  for (const std::string& text : line->faults) {
    std::optional<FaultRule> rule = parse_fault_rule(text, &error);
    if (!rule) return fail(EXIT_BAD_INPUT, "--fault " + text + ": " + error);
    scenario->faults.push_back({*rule, "--fault"});
  }
  const std::optional<std::vector<RangeFinderMount>> mounts = load_robot_config(scenario->robot_config, &error);
  if (!mounts) {
    if (!shipped.found && scenario->robot_config == shipped.robot_config) {
      error += " (no shipped robot configuration found: quadsim looked in " + shipped.looked_in + ")";
    }
    return fail(EXIT_BAD_INPUT, error);
  }

  RunOptions options;
  options.service_places = service_places();
  if (line->port) options.service_port = *line->port;
  if (line->stream_port_base) options.stream_port_base = *line->stream_port_base;
  if (line->speed) options.speed = *line->speed;
  options.lockstep = line->lockstep;
  options.quiet = line->quiet;
  options.trajectory_path = line->trajectory_path;
  options.truth_map_path = line->truth_map_path;
  options.readings_path = line->readings_path;
  options.commands_path = line->commands_path;
  ViewHub hub;
  std::optional<ViewServer> view;
  if (line->view) {
    options.view = &hub;
    view.emplace(hub, make_view_scene(*scenario, *mounts));
  }

  QuadSim sim(*scenario, *mounts, options);
  if (!sim.prepare(&error)) return fail(EXIT_BAD_INPUT, error);
  if (!sim.open(&error)) return fail(EXIT_FAILURE_OTHER, error);
  if (view) {
    if (!view->start(*line->view, &error)) return fail(EXIT_FAILURE_OTHER, error);
    announce_view(*line->view, *view, "live view");
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  const auto ports = sim.stream_ports();
  std::printf("quadsim: scenario %s, %zu range finders, %.1f s; service port 127.0.0.1:%d; %zu streams",
              scenario->name.c_str(), mounts->size(), scenario->duration_s, sim.service_port(), ports.size());
  for (const auto& [name, port] : ports) std::printf(" %s:%d", name.c_str(), port);
  std::printf("\n");
  std::fflush(stdout);

  const nlohmann::ordered_json summary = sim.run(&stop_requested);
  // A signal ends the run and the view at once, viewers or not.
  if (view) view->stop(VIEW_LINGER, &stop_requested);
  const std::string text = summary.dump(SUMMARY_INDENT);
  std::printf("%s\n", text.c_str());
  if (!line->summary_path.empty()) {
    std::ofstream out(line->summary_path);
    out << text << "\n";
    if (!out) return fail(EXIT_FAILURE_OTHER, "cannot write the summary '" + line->summary_path + "'");
  }
  return summary["end"] == "signal" ? EXIT_FAILURE_OTHER : EXIT_OK;
}

}  // namespace quadsim

int main(int argc, char** argv) { return quadsim::quadsim_main(argc, argv); }

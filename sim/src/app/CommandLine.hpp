#ifndef QUADSIM_COMMAND_LINE_HPP
#define QUADSIM_COMMAND_LINE_HPP

#include <optional>
#include <string>
#include <vector>

#include "Scenario.hpp"
#include "ViewAddress.hpp"

namespace quadsim {

// How fast simulated time may run: at most this many times the wall clock.
constexpr double MAX_SPEED_FACTOR = 1000.0;

// quadsim's command line. Options given override the scenario's values.
struct CommandLine {
  std::string scenario_file;
  std::optional<std::string> robot_config;
  std::optional<double> duration_s;
  std::optional<int> port;
  // Simulated seconds per wall second; lockstep ("max") runs as fast as the
  // clients let it.
  std::optional<double> speed;
  bool lockstep = false;
  std::optional<int> stream_port_base;
  std::optional<unsigned long long> seed;
  std::string summary_path;
  std::string trajectory_path;
  std::string truth_map_path;
  std::vector<std::string> faults;
  std::optional<RangeModel> rfinder_model;
  std::optional<double> cone_width_deg;
  std::optional<double> dropout;
  std::optional<double> latency_s;
  std::optional<double> time_constant_s;
  std::optional<double> max_accel_mps2;
  std::string readings_path;
  std::string commands_path;
  std::optional<ViewAddress> view;
  std::string replay_dir;  // serve this finished run instead of flying (needs view)
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Reads argv[1..]; none, with the reason in *error, for a bad command line.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args, std::string* error);

// Puts the options that override scenario values (robot configuration,
// duration, seed, sensors, vehicle) into scenario.
void apply_overrides(const CommandLine& line, Scenario& scenario);

// The --help text.
const char* usage_text();

}  // namespace quadsim

#endif

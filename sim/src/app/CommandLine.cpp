/*
 * Parses quadsim's words into a CommandLine and later lays the given values over a loaded
 * Scenario. Each word is a switch, the scenario file, or an option whose value follows "=" or is
 * the next word. The option's name is looked up before its value is taken; then a branch, or the
 * table of checked options, converts and stores it. Rules that join several options are tested
 * after the last word. Options not given stay empty where they are optional, which is how
 * apply_overrides knows what to leave alone.
 */
#include "CommandLine.hpp"

#include <cmath>
#include <cstdlib>

namespace quadsim {

namespace {
constexpr long MAX_PORT = 65535;

// The whole text must be a number: "80x" leaves end on the "x", and empty text, which strtol reads
// as 0, is refused by its own test. Port 0 stays valid, as it asks for any free port.
std::optional<long> port_number(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > MAX_PORT) return std::nullopt;
  return value;
}

// None for empty text, for trailing characters as in "0.3s", and for the "inf" and "nan" that
// strtod would accept. Limits beyond that are left to the caller.
std::optional<double> finite_number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The options whose value is a number checked as the scenario's key is.
struct CheckedOption {
  const char* name;
  // A pointer to member, so that a single branch of the parser can store the value of whichever
  // option matched.
  std::optional<double> CommandLine::*field;
  // Gives the text of the problem, or none when the value is acceptable.
  std::optional<std::string> (*check)(double);
};

// A further number option of this kind needs only a row here: takes_value and the parser both find
// it through checked_option.
const CheckedOption CHECKED_OPTIONS[] = {
    {"--cone-width", &CommandLine::cone_width_deg, check_cone_width_deg},
    {"--dropout", &CommandLine::dropout, check_dropout},
    {"--latency", &CommandLine::latency_s, check_latency_s},
    {"--time-constant", &CommandLine::time_constant_s, check_time_constant_s},
    {"--max-accel", &CommandLine::max_accel_mps2, check_max_accel_mps2},
};

// The pointer leads into the static table, so it stays valid after the call; null means the name
// is not a checked option.
const CheckedOption* checked_option(const std::string& name) {
  for (const CheckedOption& option : CHECKED_OPTIONS) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// The options that take a value besides the checked ones.
const char* const VALUE_OPTIONS[] = {"--robot-config", "--duration", "--port",       "--stream-port-base",
                                     "--seed",         "--summary",  "--trajectory", "--truth-map",
                                     "--readings",     "--commands", "--view",       "--replay",
                                     "--fault",        "--rfinder-model", "--speed"};

// Decides whether the parser goes on to take a value. A name added to VALUE_OPTIONS also needs its
// branch in parse_command_line, or it ends in the last else there as unknown.
bool takes_value(const std::string& name) {
  for (const char* option : VALUE_OPTIONS) {
    if (name == option) return true;
  }
  return checked_option(name) != nullptr;
}
}  // namespace

const char* usage_text() {
  // The defaults and limits in this text are written out by hand, so they have to be kept in step
  // with the values the program uses.
  return "usage: quadsim SCENARIO_FILE [options]\n"
         "       quadsim --view [ADDR:]PORT --replay RUN_DIR [SCENARIO_FILE]\n"
         "\n"
         "A quadrotor world that speaks the MORSE socket protocol. SCENARIO_FILE may\n"
         "also be the name of a shipped scenario: wall, corridor, pillars, room.\n"
         "\n"
         "  --robot-config FILE    range finders to simulate (default: the scenario's)\n"
         "  --duration S           simulated seconds from the first client on; 0: the\n"
         "                         streams end as soon as a client comes\n"
         "  --port N               service port on 127.0.0.1 (default 4000; 0: any free)\n"
         "  --speed X              simulated seconds per wall second (default 1), or max:\n"
         "                         lockstep with the clients that ask for time sleep\n"
         "  --stream-port-base N   first stream port (default 60000; 0: any free)\n"
         "  --seed N               seed of the range finders' noise and dropouts\n"
         "  --summary FILE         write the run's JSON summary there too\n"
         "  --trajectory FILE      write the trajectory as CSV\n"
         "  --truth-map FILE       write the true obstacles as a 2000x2000 PGM\n"
         "  --readings FILE        write every range reading sent as CSV\n"
         "  --commands FILE        write every velocity command taken as CSV\n"
         "  --view [ADDR:]PORT     serve a live top view of the flight over HTTP\n"
         "                         (ADDR default 127.0.0.1; PORT 0: any free)\n"
         "  --replay RUN_DIR       with --view: serve the finished run of RUN_DIR\n"
         "                         (summary.json, trajectory.csv, readings.csv,\n"
         "                         commands.csv) until interrupted\n"
         "  --fault RULE           inject a fault, e.g. malformed_json:stream=quad.imu,every=10\n"
         "                         (repeatable; see docs/quadsim.md)\n"
         "  --rfinder-model M      range finders as a pencil beam (ray) or a cone (cone)\n"
         "  --cone-width DEG       full width of the cone model (default 30)\n"
         "  --dropout P            probability that a reading misses its echo (reads 6.0)\n"
         "  --latency S            a reading reports the distance of S seconds ago\n"
         "  --time-constant S      the vehicle's horizontal velocity lag (default 0.3)\n"
         "  --max-accel MPS2       the vehicle's horizontal acceleration limit (default 2)\n"
         "  --quiet                no progress line\n"
         "  --help                 this text\n"
         "  --version              quadsim's version\n"
         "\n"
         "An option's value may also follow it after '=' (--duration=30).\n"
         "Exit status: 0 after a complete run, 2 for bad arguments or files, 1 otherwise.\n";
}

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args, std::string* error) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") {
      // Like --version below, this ends the parse at once: later words are not read and the rules
      // after the loop do not apply.
      line.help = true;
      return line;
    }
    if (word == "--version") {
      line.version = true;
      return line;
    }
    if (word == "--quiet") {
      line.quiet = true;
      continue;
    }
    if (word.rfind("--", 0) != 0) {
      if (!line.scenario_file.empty()) {
        *error = "only one scenario file, please: '" + word + "'";
        return std::nullopt;
      }
      line.scenario_file = word;
      continue;
    }
    // --name=value or --name value.
    const std::size_t equals = word.find('=');
    // The cut is at the first "=", so --fault=malformed_json:stream=quad.imu,every=10 keeps the
    // later ones in its value. Without any "=", equals is npos and substr returns the whole word.
    const std::string arg = word.substr(0, equals);
    // Testing the name first means that an unknown option is reported as unknown even when it is
    // the last word and no value follows.
    if (!takes_value(arg)) {
      *error = "unknown option " + arg;
      return std::nullopt;
    }
    if (equals == std::string::npos && i + 1 >= args.size()) {
      *error = "option " + arg + " needs a value";
      return std::nullopt;
    }
    // Only the two-word form moves the index on, to step over the value. "--summary=" gives an
    // empty value, while "--summary" as the last word has already been refused.
    const std::string value = equals == std::string::npos ? args[++i] : word.substr(equals + 1);
    // Copies what into *error before it returns, so callers may pass the c_str() of a string that
    // lives only for the call.
    const auto bad = [&](const char* what) {
      *error = "option " + arg + " '" + value + "': " + what;
      return std::nullopt;
    };
    if (arg == "--robot-config") {
      line.robot_config = value;
    } else if (arg == "--duration") {
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // Zero is allowed here, unlike for --speed; "inf", "nan" and an overflowing "1e999" are not.
      if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0) {
        return bad("a duration of 0 s or more is needed");
      }
      line.duration_s = seconds;
    } else if (arg == "--speed") {
      if (value == "max") {
        line.lockstep = true;
        // Lockstep and a factor exclude each other, and the last --speed wins: "--speed 2 --speed
        // max" leaves no factor, while the reverse order clears lockstep below.
        line.speed.reset();
        continue;
      }
      const std::optional<double> factor = finite_number(value);
      if (!factor || *factor <= 0.0 || *factor > MAX_SPEED_FACTOR) {
        // The cast keeps the limit a whole number in the message; std::to_string would write a
        // double with six decimals.
        return bad(("max, or a factor above 0 and at most " + std::to_string(static_cast<int>(MAX_SPEED_FACTOR)) +
                    ", is needed")
                       .c_str());
      }
      line.speed = factor;
      line.lockstep = false;
    } else if (arg == "--port" || arg == "--stream-port-base") {
      const std::optional<long> port = port_number(value);
      if (!port) return bad("a port from 0 to 65535 is needed");
      (arg == "--port" ? line.port : line.stream_port_base) = static_cast<int>(*port);
    } else if (arg == "--seed") {
      char* end = nullptr;
      const unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
      // strtoull would wrap "-1" to the largest unsigned value instead of failing, so the minus
      // sign is caught in the text.
      if (value.empty() || *end != '\0' || value[0] == '-') return bad("a whole number of 0 or more is needed");
      line.seed = seed;
    } else if (arg == "--summary") {
      line.summary_path = value;
    } else if (arg == "--trajectory") {
      line.trajectory_path = value;
    } else if (arg == "--truth-map") {
      line.truth_map_path = value;
    } else if (arg == "--readings") {
      line.readings_path = value;
    } else if (arg == "--commands") {
      line.commands_path = value;
    } else if (arg == "--view") {
      std::string why;
      line.view = parse_view_address(value, &why);
      // The parser of the address supplies the reason, which bad puts behind the option and its
      // value.
      if (!line.view) return bad(why.c_str());
    } else if (arg == "--replay") {
      line.replay_dir = value;
    } else if (arg == "--fault") {
      line.faults.push_back(value);
    } else if (arg == "--rfinder-model") {
      line.rfinder_model = parse_range_model(value);
      if (!line.rfinder_model) return bad("ray or cone is needed");
    } else if (const CheckedOption* option = checked_option(arg)) {
      const std::optional<double> number = finite_number(value);
      // This comes before the option's own check, which therefore sees finite numbers only.
      if (!number) return bad("not a number");
      if (const std::optional<std::string> problem = option->check(*number)) return bad(problem->c_str());
      // Stores into the field that the matched row names: "--dropout 0.1" sets line.dropout to
      // 0.1.
      line.*(option->field) = number;
    } else {
      *error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  // Tested only now because the two options may come in either order. An empty --replay value
  // counts as not given.
  if (!line.replay_dir.empty() && !line.view) {
    *error = "--replay needs --view";
    return std::nullopt;
  }
  // A replay can do without a scenario file; a simulated run cannot.
  if (line.scenario_file.empty() && line.replay_dir.empty()) {
    *error = "a scenario file is needed";
    return std::nullopt;
  }
  return line;
}

// Call it once the scenario holds its own values, since a value laid on earlier would be lost to a
// later load. An option counts as given even when it is 0: "--dropout 0" replaces a scenario's
// 0.2, while leaving it out keeps the 0.2. Nothing is checked again here, as parse_command_line
// has refused bad values already. Ports, speed and output paths are not part of this and stay in
// the CommandLine.
void apply_overrides(const CommandLine& line, Scenario& scenario) {
  if (line.robot_config) scenario.robot_config = *line.robot_config;
  if (line.duration_s) scenario.duration_s = *line.duration_s;
  if (line.seed) scenario.seed = *line.seed;
  if (line.rfinder_model) scenario.sensors.model = *line.rfinder_model;
  if (line.cone_width_deg) scenario.sensors.cone_width_deg = *line.cone_width_deg;
  if (line.dropout) scenario.sensors.dropout = *line.dropout;
  if (line.latency_s) scenario.sensors.latency_s = *line.latency_s;
  if (line.time_constant_s) scenario.vehicle.time_constant_s = *line.time_constant_s;
  if (line.max_accel_mps2) scenario.vehicle.max_accel_mps2 = *line.max_accel_mps2;
}

}  // namespace quadsim

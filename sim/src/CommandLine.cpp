/*
 * Turns the argument words into a CommandLine, or into none with a message in *error. One pass
 * runs from left to right: --help and --quiet stand alone, a word that does not begin with "--" is
 * the scenario file, and every other option uses up the word after it. Each value is checked as it
 * is read, so the first bad word ends the parse and names itself in the message.
 */
#include "CommandLine.hpp"

#include <cmath>
#include <cstdlib>

namespace {
constexpr long MAX_PORT = 65535;

// strtol stops at the first character it cannot use, so "80x" leaves end on the "x" and is
// refused. Empty text has to be tested by itself: it leaves end on the terminator and would pass
// as port 0. A number too long for a long comes back as its largest or smallest value and fails
// the range test.
std::optional<long> port_number(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > MAX_PORT) return std::nullopt;
  return value;
}
}  // namespace

const char* usage_text() {
  return "usage: quadsim SCENARIO_FILE [options]\n"
         "\n"
         "A quadrotor world that speaks the MORSE socket protocol. SCENARIO_FILE may\n"
         "also be the name of a shipped scenario: wall, corridor, pillars, room.\n"
         "\n"
         "  --robot-config FILE    range finders to simulate (default: the scenario's)\n"
         "  --duration S           simulated seconds from the first client on; 0: the\n"
         "                         streams end as soon as a client comes\n"
         "  --port N               service port on 127.0.0.1 (default 4000; 0: any free)\n"
         "  --stream-port-base N   first stream port (default 60000; 0: any free)\n"
         "  --seed N               seed of the range finders' noise\n"
         "  --summary FILE         write the run's JSON summary there too\n"
         "  --trajectory FILE      write the trajectory as CSV\n"
         "  --truth-map FILE       write the true obstacles as a 2000x2000 PGM\n"
         "  --fault RULE           inject a fault, e.g. malformed_json:stream=quad.imu,every=10\n"
         "                         (repeatable; see docs/quadsim.md)\n"
         "  --quiet                no progress line\n"
         "  --help                 this text\n"
         "\n"
         "Exit status: 0 after a complete run, 2 for bad arguments or files, 1 otherwise.\n";
}

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args, std::string* error) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      // Words after --help are not looked at, and no scenario file is needed; a bad word before it
      // still fails the parse.
      return line;
    }
    if (arg == "--quiet") {
      line.quiet = true;
      continue;
    }
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (arg.rfind("--", 0) != 0) {
      if (!line.scenario_file.empty()) {
        *error = "only one scenario file, please: '" + arg + "'";
        return std::nullopt;
      }
      line.scenario_file = arg;
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = "option " + arg + " needs a value";
      return std::nullopt;
    }
    // The increment makes the loop step over the value, so a value may itself begin with "--". The
    // test above keeps the index inside args.
    const std::string& value = args[++i];
    const auto bad = [&](const char* what) {
      *error = "option " + arg + " '" + value + "': " + what;
      return std::nullopt;
    };
    if (arg == "--robot-config") {
      line.robot_config = value;
    } else if (arg == "--duration") {
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // strtod also reads "inf" and "nan", and turns "1e999" into infinity; isfinite refuses all
      // three.
      if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0) {
        return bad("a duration of 0 s or more is needed");
      }
      line.duration_s = seconds;
    } else if (arg == "--port" || arg == "--stream-port-base") {
      const std::optional<long> port = port_number(value);
      if (!port) return bad("a port from 0 to 65535 is needed");
      (arg == "--port" ? line.port : line.stream_port_base) = static_cast<int>(*port);
    } else if (arg == "--seed") {
      char* end = nullptr;
      const unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
      // strtoull accepts "-1" and wraps it to the largest unsigned value, so the sign is looked
      // for in the text.
      if (value.empty() || *end != '\0' || value[0] == '-') return bad("a whole number of 0 or more is needed");
      line.seed = seed;
    } else if (arg == "--summary") {
      line.summary_path = value;
    } else if (arg == "--trajectory") {
      line.trajectory_path = value;
    } else if (arg == "--truth-map") {
      line.truth_map_path = value;
    } else if (arg == "--fault") {
      line.faults.push_back(value);
    } else {
      *error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  // This waits for the end of the loop because the scenario file may stand before, between or
  // after the options.
  if (line.scenario_file.empty()) {
    *error = "a scenario file is needed";
    return std::nullopt;
  }
  return line;
}

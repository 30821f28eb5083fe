// velta: the on-board control program of a simulated quadrotor.
// Start-up: banner, fresh main log, main configuration, wait for the simulator;
// then the robot run: assemble the robot, fly until the simulator ends its
// streams (or Ctrl-C), take the robot apart.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "MorseRobot.hpp"
#include "debug.hpp"
#include "sockets.hpp"
#include "stop_signals.hpp"
#include "velta.hpp"
#include "velta_init.hpp"

namespace velta {
namespace {
constexpr const char* BANNER = "-=Morse Collision Avoidance System Simulation=-";
constexpr const char* MAIN_LOG_PATH = "./log/velta_log";
constexpr useconds_t CONNECT_RETRY_US = 500000;
// Exit statuses, one per way a run can end (the README's table); when
// several apply, the lowest one.
constexpr int EXIT_CONFIG_FAILED = -1;     // 255: the main configuration cannot be used
// The run ended without a single stream line: it never saw the simulator's
// data (kept out by connections that hold every place, say).
constexpr int EXIT_NO_STREAM_DATA = 2;
constexpr int EXIT_NO_USABLE_SENSORS = 3;  // the vehicle was held: no usable range finders
constexpr int EXIT_MAP_NOT_WRITTEN = 4;    // flown, but the map file could not be written
// Failed runs: the run ended before its first control tick; a stream ended
// while others were still open; fewer than half of the set-points were
// acknowledged; a log entry or the run record could not be written.
constexpr int EXIT_NO_TICK = 5;
constexpr int EXIT_STREAM_ENDED_EARLY = 6;
constexpr int EXIT_COMMANDS_UNACKNOWLEDGED = 7;
constexpr int EXIT_RECORDS_LOST = 8;
// Flown and the map written, but a checkpoint of it could not be.
constexpr int EXIT_CHECKPOINT_NOT_WRITTEN = 9;
// On the simulation clock: the simulator stopped answering its clock.
constexpr int EXIT_CLOCK_LOST = 10;
// An option velta does not know (sysexits' EX_USAGE): nothing was started.
constexpr int EXIT_USAGE = 64;

constexpr const char* USAGE =
    "usage: velta [--help | --version]\n"
    "\n"
    "The on-board control program of a simulated quadrotor. Without arguments it\n"
    "reads ../velta_init.ini, logs into ./log/, waits for the simulator on\n"
    "127.0.0.1:4000 and flies until the simulator ends its streams or Ctrl-C;\n"
    "then it writes its map ./slam_map_test and ./log/run_record.json.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit status: 0 for a run flown with stream data and its map written; 2 to 10\n"
    "and 255 for the failed runs the README's table names; 64 for a bad option.\n";

// The exit status of a run that saw stream data.
int exit_status_of(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::no_usable_sensors:
      return EXIT_NO_USABLE_SENSORS;
    case RunOutcome::map_not_written:
      return EXIT_MAP_NOT_WRITTEN;
    case RunOutcome::no_tick:
      return EXIT_NO_TICK;
    case RunOutcome::stream_ended_early:
      return EXIT_STREAM_ENDED_EARLY;
    case RunOutcome::commands_unacknowledged:
      return EXIT_COMMANDS_UNACKNOWLEDGED;
    case RunOutcome::record_not_written:
      return EXIT_RECORDS_LOST;
    case RunOutcome::checkpoint_not_written:
      return EXIT_CHECKPOINT_NOT_WRITTEN;
    case RunOutcome::clock_lost:
      return EXIT_CLOCK_LOST;
    case RunOutcome::flown:
      break;
  }
  return 0;
}

// Handles the command line before anything starts: true when the program is
// done (the text printed), with its status in *status.
bool answered_command_line(int argc, char** argv, int* status) {
  if (argc < 2) return false;
  const std::string option = argv[1];
  if (argc == 2 && (option == "--help" || option == "-h")) {
    std::fputs(USAGE, stdout);
    *status = 0;
  } else if (argc == 2 && option == "--version") {
    std::printf("velta %s\n", VELTA_VERSION);
    *status = 0;
  } else {
    const bool first_known = option == "--help" || option == "-h" || option == "--version";
    std::fprintf(stderr, "velta: unknown option '%s' (velta takes --help or --version, or nothing)\n",
                 first_known ? argv[2] : argv[1]);
    *status = EXIT_USAGE;
  }
  return true;
}

// The whole program: start-up, then the robot run; the exit status.
int run(int argc, char** argv) {
  int status = 0;
  if (answered_command_line(argc, argv, &status)) return status;
  ignore_broken_pipe();
  info(BANNER);
  std::remove(MAIN_LOG_PATH);
  Logger main_log{"velta_log", '\n'};
  log_message(main_log, BANNER);

  if (!init()) {
    err("<[INIT]> Initialization from file failed!\nVelta stopped...");
    return EXIT_CONFIG_FAILED;
  }
  info("<[INIT]> Initialization from file successful!");

  // This connection only proves the simulator is up; it stays open until exit.
  int check_fd = connect_socket(MORSE_MAIN_PORT);
  if (check_fd == -1) {
    info("<[SOCKET]> Cannot connect to Morse simulator main port! Trying again...");
    while (check_fd == -1) {
      check_fd = connect_socket(MORSE_MAIN_PORT);
      usleep(CONNECT_RETRY_US);
    }
  }
  info("<[SOCKET]> Connected to Morse simulator!");
  log_message(main_log, "Connected to Morse.");

  // From here on Ctrl-C ends the run as the simulator's end of streams does,
  // so the map is still written.
  install_stop_signals();
  auto robot = std::make_unique<MorseRobot>(ROBOT_INIT_FILE_PATH, MORSE_MAIN_PORT, READER_OPTIONS,
                                            CONTROLLER_KIND, SLAM_OPTIONS, CLOCK_SOURCE, VIEW_OPTIONS);
  robot->set_obstacle_memory_s(OBSTACLE_MEMORY_S);
  robot->wait_before_control();
  robot->start_controller();
  const bool saw_streams = robot->received_stream_lines();
  const RunOutcome outcome = robot->outcome();
  robot.reset();
  if (!saw_streams) {
    err("<[ROBOT]> No stream line arrived during the run: the run failed!");
    return EXIT_NO_STREAM_DATA;
  }
  const int run_status = exit_status_of(outcome);
  // Entries may be lost up to the robot's destruction, so they are looked at
  // only now; the lowest status still wins.
  if (log_entry_lost() && (run_status == 0 || run_status > EXIT_RECORDS_LOST)) {
    err("<[MAIN]> Log entries were lost: the run failed!");
    return EXIT_RECORDS_LOST;
  }
  return run_status;
}

}  // namespace
}  // namespace velta

int main(int argc, char** argv) { return velta::run(argc, argv); }

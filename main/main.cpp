// velta: the on-board control program of a simulated quadrotor.
// Start-up: banner, fresh main log, main configuration, wait for the simulator.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "debug.hpp"
#include "sockets.hpp"
#include "velta.hpp"
#include "velta_init.hpp"

namespace {
constexpr const char* BANNER = "-=Morse Collision Avoidance System Simulation=-";
constexpr const char* MAIN_LOG_PATH = "./log/velta_log";
constexpr useconds_t CONNECT_RETRY_US = 500000;
constexpr int EXIT_CONFIG_FAILED = -1;
}  // namespace

int main() {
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
  return 0;
}

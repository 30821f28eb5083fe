#ifndef VELTA_TESTS_MORSE_TEST_SUPPORT_HPP
#define VELTA_TESTS_MORSE_TEST_SUPPORT_HPP

// Shared pieces of the simulator-link tests: a simulator main port that
// answers discovery, console capture, and access to the stream client's
// protected state.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorseParser.hpp"
#include "MorseRobot.hpp"
#include "scripted_peer.hpp"

namespace velta {

// What a scripted simulator offers: stream names in list order, each with the
// port its get_stream_port request is answered with (none: FAILED), and the
// answers of the flight controller's setvel requests in order (then always
// success); HANG_UP_REPLY closes the connection instead of answering.
struct SimulatorScript {
  std::vector<std::string> names;
  std::map<std::string, int> ports;
  std::vector<std::string> setvel_replies;
};

// A main port answering as the simulator does: "id SUCCESS <json>" for
// list_streams and get_stream_port, FAILED for unknown streams, setvel as
// scripted, and ` FAILED "Malformed request! "` for an empty line.
ScriptedMainPort::Answer simulator_answers(SimulatorScript script);
extern const std::string HANG_UP_REPLY;

// JSON array of the names with the simulator's ", " separators.
std::string json_names(const std::vector<std::string>& names);

// The console form of a tagged message.
std::string info_text(const char* message);
std::string err_text(const char* message);

// True when every piece occurs in text, in the given order.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& pieces);

// Standard output and standard error of one stretch of a test.
class ConsoleCapture {
 public:
  ConsoleCapture();
  // Ends the capture (once) and returns both texts.
  void stop();
  const std::string& out() { stop(); return out_text; }
  const std::string& errors() { stop(); return err_text; }
  ~ConsoleCapture() { stop(); }

 private:
  bool capturing = true;
  std::string out_text;
  std::string err_text;
};

// The stream client's class-wide discovery state and its lookup.
class ParserProbe : public MorseParser {
 public:
  using MorseParser::find_stream;
  using MorseParser::MorseParser;
  static const std::list<Stream>& streams() { return streamlist; }
  static int rfinder_streams() { return num_rfinder_streams; }
  static bool scanned() { return streams_scanned; }
};

// The robot's owned parts and its connection.
class RobotProbe : public MorseRobot {
 public:
  using MorseRobot::MorseRobot;
  MorseParser* stream_client() { return parser.get(); }
  Controller* control_law() { return controller.get(); }
  Slam* mapping() { return slam; }
  int command_fd() const { return main_port_fd; }
  const char* describe() const { return description; }
};

// A port on 127.0.0.1 with no listener (one that was just free).
int unused_port();

// A robot configuration of sensor_count range finders (ids 1..n, type 1,
// std_dev 0.01, ring capacity ring_capacity, mounts 30 degrees apart) in dir;
// returns its path.
std::string write_robot_config(const std::string& dir, int sensor_count, int ring_capacity);

// A fresh directory with a "log" directory inside, made the working
// directory while alive (the control loop writes "slam_map_test" and the
// controller its logs relative to it). Empties the class-wide sensor
// registry and stream list on entry and exit.
class RunDirectory {
 public:
  RunDirectory();
  ~RunDirectory();
  const std::string& path() const { return dir; }

 private:
  std::string dir;
  std::string previous;
};

}  // namespace velta

#endif

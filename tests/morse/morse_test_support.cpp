/*
 * Builds the scripted simulator replies, console captures and run directories that the
 * simulator-link tests share. A SimulatorScript becomes one answer function, which receives a
 * complete request line without its line feed and picks a reply by the line's exact text or by how
 * it starts. The script and its setvel count are shared by all copies of that function, so the
 * count runs on when a robot reconnects. RunDirectory changes process-wide state (working
 * directory, sensor registry, stream list), so two of them must not overlap.
 */
#include "morse_test_support.hpp"

#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Robot.hpp"

#include "debug.hpp"

namespace velta {

namespace {
constexpr const char* LIST_REQUEST = "id simulation list_streams";
constexpr const char* PORT_REQUEST_START = "id simulation get_stream_port [\"";
constexpr const char* PORT_REQUEST_END = "\"]";
constexpr const char* SETVEL_REQUEST_START = "id quad.ctrl setvel ";
}  // namespace

std::string json_names(const std::vector<std::string>& names) {
  std::string list = "[";
  for (size_t i = 0; i < names.size(); ++i) list += (i > 0 ? ", \"" : "\"") + names[i] + "\"";
  return list + "]";
}

// No simulator reply starts with a control character.
const std::string HANG_UP_REPLY = "\x04hang up";

ScriptedMainPort::Answer simulator_answers(SimulatorScript script) {
  auto shared = std::make_shared<SimulatorScript>(std::move(script));
  // Atomic: a robot that opens its connection again is answered on another
  // connection's thread.
  auto setvel_count = std::make_shared<std::atomic<size_t>>(0);
  return [shared, setvel_count](const std::string& line) -> std::vector<Chunk> {
    if (line.empty()) return whole(" FAILED \"Malformed request! \"\n");
    if (line == LIST_REQUEST) return whole("id SUCCESS " + json_names(shared->names) + "\n");
    const std::string port_start = PORT_REQUEST_START;
    if (line.rfind(port_start, 0) == 0) {
      // Cuts out what lies between the fixed start and end. For quad.imu the line has 42
      // characters: 42 - 32 - 2 leaves the 8 of the name.
      const std::string name =
          line.substr(port_start.size(), line.size() - port_start.size() - std::string(PORT_REQUEST_END).size());
      const auto port = shared->ports.find(name);
      if (port == shared->ports.end()) {
        return whole("id FAILED \"Stream unavailable for component " + name + "\"\n");
      }
      return whole("id SUCCESS " + std::to_string(port->second) + "\n");
    }
    if (line.rfind(SETVEL_REQUEST_START, 0) == 0) {
      // fetch_add returns the count before the increment, so the first setvel takes reply 0.
      // Requests past the end of the script fall through to success.
      const size_t index = setvel_count->fetch_add(1);
      if (index < shared->setvel_replies.size()) {
        const std::string& reply = shared->setvel_replies[index];
        return reply == HANG_UP_REPLY ? hang_up() : whole(reply);
      }
      return whole("id SUCCESS true\n");
    }
    return whole("id FAILED \"The request has not been registered\"\n");
  };
}

std::string info_text(const char* message) { return format_tagged(message, TAG_START_INFO); }
std::string err_text(const char* message) { return format_tagged(message, TAG_START_ERR); }

::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& piece : pieces) {
    const size_t found = text.find(piece, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing (in this order): \"" << piece << "\"\nin:\n" << text;
    }
    // The next search starts behind this piece, so a piece listed twice must occur twice.
    at = found + piece.size();
  }
  return ::testing::AssertionSuccess();
}

ConsoleCapture::ConsoleCapture() {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
}

void ConsoleCapture::stop() {
  // GoogleTest hands over a capture once, so later calls must return here and leave the stored
  // texts as they are.
  if (!capturing) return;
  capturing = false;
  out_text = ::testing::internal::GetCapturedStdout();
  err_text = ::testing::internal::GetCapturedStderr();
}

int unused_port() {
  // The listener closes its socket on return, which frees the port again.
  Listener listener;
  return listener.port();
}

std::string write_robot_config(const std::string& dir, int sensor_count, int ring_capacity) {
  constexpr double SECTOR_RAD = M_PI / 6.0;
  const std::string path = dir + "/robot_init.ini";
  std::ofstream file(path);
  file << "[sensor_config_info]\nnumber_of_sensors = " << sensor_count << "\n";
  for (int id = 1; id <= sensor_count; ++id) {
    // Two digits, as in rfinder03 or rfinder12. Yaw falls by 30 degrees per sensor from 0, so
    // sensor 4 is mounted at -90 degrees.
    file << "[rfinder" << id / 10 << id % 10 << "]\nid = " << id << "\ntype = 1\nstd_dev = 0.01\n"
         << "num_of_saved_measurements = " << ring_capacity << "\nmount_yaw = " << -(id - 1) * SECTOR_RAD
         << "\n";
  }
  return path;
}

RunDirectory::RunDirectory() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/velta-morse-XXXXXX";
  dir = ::mkdtemp(pattern);
  std::filesystem::create_directory(dir + "/log");
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  Robot::reset_sensor_registry();
  MorseParser::reset_streams();
}

RunDirectory::~RunDirectory() {
  Robot::reset_sensor_registry();
  MorseParser::reset_streams();
  // Leaves the directory before deleting it, so the process is not left in one that no longer
  // exists.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

}  // namespace velta

#include "MorseParser.hpp"

#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "debug.hpp"
#include "morse_protocol.hpp"
#include "parser_messages.hpp"
#include "printable_text.hpp"
#include "sockets.hpp"
#include "stop_signals.hpp"

namespace velta {

// Construction and the decoders; discovery is in MorseDiscovery.cpp, the
// reader threads in MorseReader.cpp, the lean reader in MorseLeanReader.cpp.

std::mutex MorseParser::JSON_mutex;
int MorseParser::num_rfinder_streams = 0;
bool MorseParser::streams_scanned = false;
std::list<MorseParser::Stream> MorseParser::streamlist;
std::vector<std::thread> MorseParser::threadlist;
std::thread MorseParser::real_pose_thread;

using namespace parser_messages;

void parser_messages::report_bad_message(const char* error_line, const char* text, const std::string& what) {
  err(error_line);
  // Both may hold whatever a peer sent: bounded, and with no control
  // character that could drive the terminal.
  // One write, so another thread's line cannot land between the two.
  std::cout << ("Parsed string: " + printable_excerpt(text) + "\nJSON exception: " + printable_excerpt(what) + "\n");
}

namespace {
// Decodes str under json_mutex and, on success, hands the record on while
// still holding it; a bad message gets the pose decoders' error lines.
template <class Record, class Decode, class HandOn>
bool decode_and_hand_on(std::mutex& json_mutex, const char* str, Decode decode, HandOn hand_on) {
  std::lock_guard<std::mutex> lock(json_mutex);
  Record record;
  const DecodeStatus status = decode(str, record);
  if (!status.ok()) {
    report_bad_message(POSE_ERROR, str, status.what);
    return false;
  }
  hand_on(record);
  return true;
}
}  // namespace

MorseParser::MorseParser(ReadingSink* m_robot, int main_port, const ReaderOptions& options)
    : M_ROBOT(m_robot), reading(options) {
  buffer.reset(new (std::nothrow) char[BUFFER_SIZE]());
  if (!buffer) {
    std::cout << "[MorseParser] \033[1;31mERROR\033[0;30m: Cannot allocate buffer of size" << BUFFER_SIZE
              << "!!!\n";
    return;
  }
  watch_stop_flag(&threads_end);
  main_port_fd = connect_socket(main_port);
  if (main_port_fd == -1) {
    err("<[SOCKET]> Cannot connect to main port (Parser)!");
  } else if (streamlist.empty()) {
    get_stream_list();
  }
}

MorseParser::~MorseParser() {
  std::cout << "MorseParser destructor.\n";
  // Readers of a run whose control loop never ran must not outlive the parser
  // they read into.
  stop_readers();
  join_started_readers();
  watch_stop_flag(nullptr);
  close_socket(main_port_fd);
}

void MorseParser::print_buffer() {
  std::cout << "Buffer: " << std::string_view(buffer.get(), strnlen(buffer.get(), BUFFER_SIZE)) << "\n"
            << "newline";
}

bool MorseParser::JSON_pose(const char* str) {
  return decode_and_hand_on<Pose>(JSON_mutex, str, decode_pose,
                                  [this](const Pose& pose) { M_ROBOT->take_real_pose(pose); });
}

bool MorseParser::JSON_velocity(const char* str) {
  return decode_and_hand_on<Velocity>(JSON_mutex, str, decode_velocity,
                                      [this](const Velocity& velocity) { M_ROBOT->take_velocity(velocity); });
}

bool MorseParser::JSON_IMU(const char* str) {
  std::lock_guard<std::mutex> lock(JSON_mutex);
  IMU sample{};
  const DecodeStatus status = decode_imu(str, sample);
  if (status.failure != DecodeFailure::PARSE) std::cout << "IMU\n";
  if (!status.ok()) {
    report_bad_message(POSE_ERROR, str, status.what);
    return false;
  }
  std::cout << sample.ax << "=" << sample.ax << "\n";
  M_ROBOT->take_IMU(sample);
  return true;
}

bool MorseParser::JSON_rfinder(const char* str, Measurement* meas) {
  std::lock_guard<std::mutex> lock(JSON_mutex);
  const DecodeStatus status = decode_rfinder(str, *meas);
  if (!status.ok()) {
    report_bad_message(status.failure == DecodeFailure::PARSE ? RFINDER_PARSE_ERROR : RFINDER_TYPE_ERROR,
                       str, status.what);
    return false;
  }
  return true;
}

}  // namespace velta

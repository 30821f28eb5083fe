#include "MorseParser.hpp"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>
#include <string>

#include "LineFramer.hpp"
#include "MorseRobot.hpp"
#include "debug.hpp"
#include "morse_protocol.hpp"
#include "sockets.hpp"
#include "stop_signals.hpp"

std::mutex MorseParser::JSON_mutex;
int MorseParser::num_rfinder_streams = 0;
bool MorseParser::streams_scanned = false;
std::list<MorseParser::Stream> MorseParser::streamlist;
std::vector<std::thread> MorseParser::threadlist;
std::thread MorseParser::real_pose_thread;

namespace {
// A reader waits for data at most this long before it looks at the stop
// flag again: well within the time a stop may take.
constexpr int STREAM_POLL_TIMEOUT_MS = MorseParser::READER_STOP_LATENCY_MS / 4;
constexpr int MS_PER_S = 1000;
// How long discovery waits for the rest of a reply that came in pieces.
constexpr int REPLY_REST_TIMEOUT_MS = 500;
// Shown by tools like top -H; at most 15 characters.
constexpr const char* READER_THREAD_NAME = "velta-reader";

constexpr const char* POSE_STREAM = "real_pose";
constexpr const char* VELOCITY_STREAM = "velocity";
constexpr const char* IMU_STREAM = "imu";

constexpr const char* POSE_ERROR = "<[PRASER]> JSON parser failed while parsing pose!";
constexpr const char* RFINDER_PARSE_ERROR = "<[PRASER]> JSON parser failed while parsing rfinder!";
constexpr const char* RFINDER_TYPE_ERROR = "<[PRASER]> JSON parser failed while parsing rfinder stream!";
constexpr const char* LIST_PARSE_ERROR = "<[PRASER]> JSON parser failed while getting stream list!";
constexpr const char* LIST_TYPE_ERROR = "<[PRASER]> JSON parser failed while parsing stream list!";
constexpr const char* UNEXPECTED_FORMAT =
    "<[PARSER]> Unexpected socket format while obtaining stream list!";

// The three lines of a message that could not be decoded.
void report_bad_message(const char* error_line, const char* text, const std::string& what) {
  err(error_line);
  std::cout << "Parsed string: " << text << "\n"
            << "JSON exception: " << what << "\n";
}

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

// Waits up to STREAM_POLL_TIMEOUT_MS for fd to become readable or to end.
// False on a time-out or an interrupted wait: the caller checks its stop
// flag and waits again.
bool wait_for_stream(int fd) {
  pollfd watched{fd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, STREAM_POLL_TIMEOUT_MS);
  if (ready < 0 && errno != EINTR) return true;  // let the read report the failure
  return ready > 0;
}

// Closes a descriptor when it goes out of scope.
struct SocketCloser {
  int fd;
  ~SocketCloser() { close_socket(fd); }
};
}  // namespace

MorseParser::MorseParser(MorseRobot* m_robot, int main_port) : M_ROBOT(m_robot) {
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
  threads_end.store(true);
  // Readers of a run whose control loop never ran must not outlive the parser
  // they read into.
  join_started_readers();
  watch_stop_flag(nullptr);
  close_socket(main_port_fd);
}

void MorseParser::reset_streams() {
  streamlist.clear();
  num_rfinder_streams = 0;
  streams_scanned = false;
}

bool MorseParser::ask_main_port(const char* request, std::string& reply) {
  discard_waiting_bytes(main_port_fd);
  request_socket(main_port_fd, request);
  if (sockets_ready(main_port_fd) < 0) return false;
  pollfd first_byte{main_port_fd, POLLIN, 0};
  // An interrupted wait (Ctrl-C) gives up too.
  if (::poll(&first_byte, 1, DISCOVERY_REPLY_TIMEOUT_MS) <= 0) return false;
  char received[TEMP_BUFF_SIZE];
  reply.clear();
  const int count = read_socket(main_port_fd, received, TEMP_BUFF_SIZE);
  if (count <= 0) return true;
  reply.assign(received, static_cast<size_t>(count));
  // A reply is one line, which TCP may still hand over in pieces: wait
  // briefly for the rest of it.
  while (reply.size() < static_cast<size_t>(TEMP_BUFF_SIZE) && reply.find('\n') == std::string::npos) {
    pollfd watched{main_port_fd, POLLIN, 0};
    if (::poll(&watched, 1, REPLY_REST_TIMEOUT_MS) <= 0) break;
    const int more = read_socket(main_port_fd, received, TEMP_BUFF_SIZE - static_cast<int>(reply.size()));
    if (more <= 0) break;
    reply.append(received, static_cast<size_t>(more));
  }
  return true;
}

bool MorseParser::get_stream_list() {
  if (streams_scanned) {
    info("<[PARSER]>: Streams allready scanned.");
    return true;
  }
  const std::clock_t start = std::clock();
  num_rfinder_streams = 0;
  std::string reply;
  const bool answered = ask_main_port("simulation list_streams", reply);
  info("<[PARSER]> Getting list of streams:");
  if (!answered) {
    err("<SOCKET> No message recieved from main port (not ready)!");
    return false;
  }
  if (!skip_success(reply)) {
    err(UNEXPECTED_FORMAT);
    return false;
  }
  std::vector<std::string> names;
  DecodeStatus status;
  {
    std::lock_guard<std::mutex> lock(JSON_mutex);
    status = decode_stream_names(reply, names);
  }
  if (!status.ok()) {
    report_bad_message(status.failure == DecodeFailure::PARSE ? LIST_PARSE_ERROR : LIST_TYPE_ERROR,
                       reply.c_str(), status.what);
    return false;
  }
  for (const std::string& full_name : names) add_stream(full_name);
  std::cout << " Found " << streamlist.size() << " streams (" << num_rfinder_streams
            << " range finders).\n";
  std::cout << " Obtainig list took: "
            << static_cast<long>((std::clock() - start) * MS_PER_S / CLOCKS_PER_SEC) << " ms.\n";
  streams_scanned = true;
  return true;
}

void MorseParser::add_stream(const std::string& full_name) {
  if (full_name.size() >= Stream::NAME_BYTES) {
    // Cutting it could make two streams of one name.
    err("<[PARSER]> Stream name too long, stream refused!");
    std::cout << "Name: " << full_name << "\n";
    return;
  }
  Stream record;
  std::memcpy(record.name, full_name.c_str(), full_name.size() + 1);
  const StreamNameKind kind = classify_stream_name(full_name);
  record.is_range_finder = kind.is_range_finder;
  if (kind.is_range_finder) {
    if (kind.id_number > 0) {
      record.id = kind.id_number;
    } else {
      err("<[PARSER]> Cannot get ID for rfinder while getting stream_list.");
      std::cout << "ID: " << kind.id_number << "\n";
      record.id = -1;  // readers refuse it
    }
    ++num_rfinder_streams;
  }
  const std::string request = "simulation get_stream_port [\"" + full_name + "\"]";
  std::string reply;
  if (!ask_main_port(request.c_str(), reply)) {
    err("<[SOCKET]> No response on port request!");
  } else {
    const std::optional<int> port = skip_success(reply) ? port_from_result(reply) : std::nullopt;
    if (port) {
      record.port = *port;
      const size_t prefix = std::min(full_name.size(), STREAM_NAME_PREFIX_CHARS);
      std::memcpy(record.name, full_name.c_str() + prefix, full_name.size() - prefix + 1);
      std::cout << " -" << record.name << (record.is_range_finder ? "*" : "") << "\n";
    } else {
      err(UNEXPECTED_FORMAT);
    }
  }
  streamlist.push_back(record);
}

MorseParser::Stream* MorseParser::find_stream(const char* name) {
  if (name == nullptr) return nullptr;
  Stream* found = nullptr;
  for (Stream& record : streamlist) {
    if (std::strcmp(record.name, name) != 0) continue;
    if (found != nullptr) return nullptr;  // two of one name are ambiguous
    found = &record;
  }
  return found;
}

int MorseParser::start_streaming_rfinders() {
  info("<[PARSER]>: Starting to stream range finders:");
  if (!streams_scanned) get_stream_list();
  threadlist.clear();
  threadlist.reserve(static_cast<size_t>(num_rfinder_streams));
  for (Stream& record : streamlist) {
    if (std::strncmp(record.name, RFINDER_WORD.data(), RFINDER_WORD.size()) != 0) continue;
    threadlist.push_back(new_stream_thread(&record));
    std::cout << " - streaming '" << record.name << "'\n";
  }
  std::cout << "Streaming " << threadlist.size() << " range finder streams.\n";
  return static_cast<int>(threadlist.size());
}

void MorseParser::stream_real_pose() {
  Stream* stream = find_stream(POSE_STREAM);
  std::cout << "Streaming real_pose.\n";
  real_pose_thread = new_stream_thread(stream);
}

void MorseParser::stream_velocity() {
  Stream* stream = find_stream(VELOCITY_STREAM);
  std::cout << "Streaming velocity.\n";
  velocity_thread = new_stream_thread(stream);
}

void MorseParser::stream_IMU() {
  Stream* stream = find_stream(IMU_STREAM);
  std::cout << "Streaming imu.\n";
  imu_thread = new_stream_thread(stream);
}

void MorseParser::join_threads() {
  threads_end.store(true);
  join_started_readers();
  for (const LineCount& count : line_counts) {
    if (!count.connected) continue;
    std::cout << "Stream " << count.stream->name << ": " << count.decoded << " lines decoded, " << count.bad
              << " bad.\n";
  }
  info("<[PARSER]> All threads terminated.");
}

void MorseParser::join_started_readers() {
  for (std::thread& reader : threadlist) {
    if (reader.joinable()) reader.join();
  }
  for (std::thread* reader : {&real_pose_thread, &velocity_thread, &imu_thread}) {
    if (reader->joinable()) reader->join();
  }
}

void MorseParser::print_buffer() {
  std::cout << "Buffer: " << std::string_view(buffer.get(), strnlen(buffer.get(), BUFFER_SIZE)) << "\n"
            << "newline";
}

std::thread MorseParser::new_stream_thread(Stream* stream) {
  // Created with the stop signals blocked, the reader keeps them blocked
  // from its first instruction on.
  LineCount& count = line_counts.emplace_back();
  count.stream = stream;
  ++readers_started;
  readers_running.fetch_add(1);
  ScopedStopSignalBlock blocked;
  return std::thread([this, stream, &count] {
    read_stream(stream, count);
    readers_running.fetch_sub(1);
  });
}

void MorseParser::read_stream(Stream* stream, LineCount& count) {
  pthread_setname_np(pthread_self(), READER_THREAD_NAME);
  if (stream == nullptr || stream->port < 0 || stream->id < 0) {
    err("<[PARSER]> Cannot read stream - no stream of that name or invalid stream!");
    return;
  }
  const std::unique_ptr<char[]> read_buffer(new (std::nothrow) char[STREAM_BUFFER_SIZE]);
  if (!read_buffer) {
    err("<[PARSER]> Memory allocation error!");
    return;
  }
  const SocketCloser connection{connect_socket(stream->port)};
  if (connection.fd <= 0) {
    err("<[PARSER]> Cannot connect to stream socket!");
    return;
  }
  count.connected = true;
  StreamKind kind = StreamKind::UNKNOWN;
  if (stream->is_range_finder) {
    kind = StreamKind::RFINDER;
  } else if (std::strcmp(stream->name, POSE_STREAM) == 0) {
    kind = StreamKind::REAL_POSE;
  } else if (std::strcmp(stream->name, IMU_STREAM) == 0) {
    kind = StreamKind::IMU;
  } else if (std::strcmp(stream->name, VELOCITY_STREAM) == 0) {
    kind = StreamKind::VELOCITY;
  }
  LineFramer framer;
  Measurement meas;  // reused: its values keep their storage from message to message
  int empty_reads = 0;
  while (!threads_end.load()) {
    if (!wait_for_stream(connection.fd)) continue;
    const int received = read_socket(connection.fd, read_buffer.get(), STREAM_BUFFER_SIZE);
    if (received <= 0) {
      if (++empty_reads < MAX_STREAM_READ_ATTEMPTS) continue;
      err("<[PARSER]>: Nothing arrived from stream!");
      threads_end.store(true);
      break;
    }
    empty_reads = 0;
    framer.feed(read_buffer.get(), static_cast<size_t>(received));
    while (const std::optional<std::string_view> line = framer.next_line()) {
      ++(handle_line(kind, *stream, line->data(), meas) ? count.decoded : count.bad);
    }
    if (const size_t overlong = framer.take_overlong_count(); overlong > 0) {
      count.bad += static_cast<long>(overlong);
      err("<[PARSER]> Stream line too long, skipped!");
      std::cout << "Stream: " << stream->name << ", longest line kept: "
                << LineFramer::DEFAULT_MAX_LINE_BYTES << " bytes\n";
    }
  }
  std::cout << "Stream end.\n";
}

bool MorseParser::handle_line(StreamKind kind, const Stream& stream, const char* line, Measurement& meas) {
  switch (kind) {
    case StreamKind::RFINDER: {
      // A message that fails to decode leaves the record empty, and the robot
      // model refuses it with its own message.
      meas.vect_measurements.clear();
      meas.num_of_measurements = 0;
      const bool decoded = JSON_rfinder(line, &meas);
      M_ROBOT->write_meas_to_sensor(stream.id, &meas);
      return decoded;
    }
    case StreamKind::REAL_POSE:
      return JSON_pose(line);
    case StreamKind::IMU:
      return JSON_IMU(line);
    case StreamKind::VELOCITY:
      return JSON_velocity(line);
    case StreamKind::UNKNOWN:
      info("<[PARSER]> Stream not recognized.");
      return false;
  }
  return false;
}

bool MorseParser::JSON_pose(const char* str) {
  return decode_and_hand_on<Pose>(JSON_mutex, str, decode_pose,
                                  [this](const Pose& pose) { M_ROBOT->set_real_pose(pose); });
}

bool MorseParser::JSON_velocity(const char* str) {
  return decode_and_hand_on<Velocity>(JSON_mutex, str, decode_velocity,
                                      [this](const Velocity& velocity) { M_ROBOT->set_velocity(velocity); });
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
  M_ROBOT->update_IMU(sample);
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

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <thread>
#include <string>

#include "LineFramer.hpp"
#include "MorseParser.hpp"
#include "debug.hpp"
#include "morse_protocol.hpp"
#include "parser_messages.hpp"
#include "printable_text.hpp"
#include "sockets.hpp"
#include "stop_signals.hpp"

namespace velta {

// The reader threads: one per stream, each with its own connection to the
// stream's port, framing lines and handing each to its decoder; what every
// reader shares with the lean one (MorseLeanReader.cpp).

using namespace parser_messages;

namespace {
// Reader thread names, shown by tools like top -H and used by
// tools/cpu_use.py to group the threads; at most 15 characters.
constexpr const char* RFINDER_THREAD_NAME = "velta-rfinder";
constexpr const char* POSE_THREAD_NAME = "velta-pose";
constexpr const char* VELOCITY_THREAD_NAME = "velta-velocity";
constexpr const char* IMU_THREAD_NAME = "velta-imu";
constexpr const char* OTHER_READER_THREAD_NAME = "velta-reader";
// How often wait_for_stream_ends looks whether the readers have ended.
constexpr int SETTLE_POLL_MS = 5;
}  // namespace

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
    std::cout << (" - streaming '" + std::string(record.name) + "'\n");
  }
  std::cout << ("Streaming " + std::to_string(threadlist.size()) + " range finder streams.\n");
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
  stop_readers();
  join_started_readers();
  for (const LineCount& count : line_counts) {
    if (!count.connected) continue;
    std::cout << "Stream " << count.stream->name << ": " << count.decoded << " lines decoded, " << count.bad
              << " bad.\n";
  }
  info("<[PARSER]> All threads terminated.");
}

long MorseParser::lines_received() const {
  long lines = 0;
  for (const LineCount& count : line_counts) lines += count.decoded + count.bad;
  return lines;
}

std::vector<MorseParser::StreamLines> MorseParser::connected_line_counts() const {
  std::vector<StreamLines> counts;
  for (const LineCount& count : line_counts) {
    if (count.connected) counts.push_back({count.stream->name, count.decoded, count.bad});
  }
  return counts;
}

bool MorseParser::wait_for_stream_ends(int settle_ms) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settle_ms);
  while (readers_running.load() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_POLL_MS));
  }
  return true;
}

std::vector<std::string> MorseParser::ended_streams() const {
  std::vector<std::string> names;
  for (const LineCount& count : line_counts) {
    if (count.connected && count.ended) names.emplace_back(count.stream->name);
  }
  return names;
}

std::vector<std::string> MorseParser::open_streams() const {
  std::vector<std::string> names;
  for (const LineCount& count : line_counts) {
    if (count.connected && !count.ended) names.emplace_back(count.stream->name);
  }
  return names;
}

void MorseParser::join_started_readers() {
  for (std::thread& reader : threadlist) {
    if (reader.joinable()) reader.join();
  }
  for (std::thread* reader : {&real_pose_thread, &velocity_thread, &imu_thread, &lean_thread}) {
    if (reader->joinable()) reader->join();
  }
  for (int* fd : {&lean_epoll_fd, &lean_wake_fd}) {
    close_socket(*fd);
    *fd = -1;
  }
}

void MorseParser::stop_readers() {
  threads_end.store(true);
  const std::lock_guard<std::mutex> lock(connections_mutex);
  // Under the lock: a reader that connects after this sees it and keeps no
  // connection that would not be shut down.
  stopping.store(true);
  for (const LineCount& count : line_counts) {
    // Shut down, not closed: the reader still owns the descriptor, and its
    // blocked read returns at once with the end of the stream.
    if (count.connection >= 0) ::shutdown(count.connection, SHUT_RDWR);
  }
  if (lean_wake_fd >= 0) ::eventfd_write(lean_wake_fd, 1);
}

std::thread MorseParser::new_stream_thread(Stream* stream) {
  LineCount& count = line_counts.emplace_back();
  count.stream = stream;
  ++readers_started;
  readers_running.fetch_add(1);
  // The processor the program runs on as the readers start: warm already.
  if (reading.pin_readers && !reading.lean && reader_processor < 0) reader_processor = ::sched_getcpu();
  if (reading.lean && hand_to_lean_reader(count)) return std::thread();
  // Created with the stop signals blocked, the reader keeps them blocked
  // from its first instruction on.
  ScopedStopSignalBlock blocked;
  return std::thread([this, stream, &count] {
    read_stream(stream, count);
    note_finished(count);
    readers_running.fetch_sub(1);
  });
}

void MorseParser::pin_reader() const {
  if (!reading.pin_readers || reader_processor < 0) return;
  cpu_set_t processors;
  CPU_ZERO(&processors);
  CPU_SET(reader_processor, &processors);
  // A refusal (the processor taken away since) leaves the reader where the
  // kernel puts it, which changes nothing but the cost.
  ::pthread_setaffinity_np(::pthread_self(), sizeof processors, &processors);
}

int MorseParser::open_stream(const Stream* stream, LineCount& count) {
  if (stream == nullptr || stream->port < 0 || stream->id < 0) {
    err("<[PARSER]> Cannot read stream - no stream of that name or invalid stream!");
    note_opened(count);
    return -1;
  }
  const int fd = connect_socket(stream->port);
  if (fd <= 0) {
    close_socket(fd);
    err("<[PARSER]> Cannot connect to stream socket!");
    note_opened(count);
    return -1;
  }
  count.connected = true;
  {
    const std::lock_guard<std::mutex> lock(connections_mutex);
    // Once stopping, the reader sees it before its first read; a
    // connection kept now is shut down by the stop_readers still to come.
    if (!stopping.load()) count.connection = fd;
  }
  note_opened(count);
  return fd;
}

void MorseParser::close_stream(LineCount& count, int fd) {
  const std::lock_guard<std::mutex> lock(connections_mutex);
  count.connection = -1;
  close_socket(fd);
}

bool MorseParser::take_read(StreamState& state, const char* bytes, int received) {
  if (received <= 0) {
    if (++state.empty_reads < MAX_STREAM_READ_ATTEMPTS) return true;
    err("<[PARSER]>: Nothing arrived from stream!");
    state.count->ended = true;
    threads_end.store(true);
    return false;
  }
  state.empty_reads = 0;
  state.framer.feed(bytes, static_cast<size_t>(received));
  LineCount& count = *state.count;
  while (const std::optional<std::string_view> line = state.framer.next_line()) {
    const bool decoded = handle_line(state.kind, *state.stream, *line, state.meas);
    ++(decoded ? count.decoded : count.bad);
    if (watching_delivery) note_stamp(count, *line, decoded && state.kind == StreamKind::REAL_POSE);
  }
  if (const size_t overlong = state.framer.take_overlong_count(); overlong > 0) {
    count.bad += static_cast<long>(overlong);
    err("<[PARSER]> Stream line too long, skipped!");
    std::cout << ("Stream: " + std::string(state.stream->name) + ", longest line kept: " +
                  std::to_string(LineFramer::DEFAULT_MAX_LINE_BYTES) + " bytes\n");
  }
  return true;
}

MorseParser::StreamKind MorseParser::kind_of(const Stream* stream) {
  if (stream == nullptr) return StreamKind::UNKNOWN;
  if (stream->is_range_finder) return StreamKind::RFINDER;
  if (std::strcmp(stream->name, POSE_STREAM) == 0) return StreamKind::REAL_POSE;
  if (std::strcmp(stream->name, IMU_STREAM) == 0) return StreamKind::IMU;
  if (std::strcmp(stream->name, VELOCITY_STREAM) == 0) return StreamKind::VELOCITY;
  return StreamKind::UNKNOWN;
}

namespace {
const char* thread_name_of(MorseParser::StreamKind kind) {
  switch (kind) {
    case MorseParser::StreamKind::RFINDER:
      return RFINDER_THREAD_NAME;
    case MorseParser::StreamKind::REAL_POSE:
      return POSE_THREAD_NAME;
    case MorseParser::StreamKind::VELOCITY:
      return VELOCITY_THREAD_NAME;
    case MorseParser::StreamKind::IMU:
      return IMU_THREAD_NAME;
    case MorseParser::StreamKind::UNKNOWN:
      break;
  }
  return OTHER_READER_THREAD_NAME;
}
}  // namespace

void MorseParser::read_stream(Stream* stream, LineCount& count) {
  const StreamKind kind = kind_of(stream);
  pthread_setname_np(pthread_self(), thread_name_of(kind));
  pin_reader();
  const int fd = open_stream(stream, count);
  if (fd < 0) return;
  // On the reader's stack: it cannot fail to be there.
  char read_buffer[STREAM_BUFFER_SIZE];
  StreamState state{stream, kind, &count, fd, LineFramer(), Measurement(), 0};
  while (!stopping.load()) {
    const int received = read_socket(fd, read_buffer, STREAM_BUFFER_SIZE);
    if (!take_read(state, read_buffer, received)) break;
  }
  close_stream(count, fd);
  std::cout << "Stream end.\n";
}

bool MorseParser::handle_line(StreamKind kind, const Stream& stream, std::string_view text,
                              Measurement& meas) {
  // Refused before the JSON lock is taken: a hostile line costs its reader
  // one scan, not every decoder a deep parse.
  if (const std::optional<std::string> refusal = line_refusal(text)) {
    err("<[PARSER]> Stream line refused!");
    // One write, so another thread's line cannot land between the two.
    std::cout << ("Stream: " + std::string(stream.name) + ", " + *refusal + "\nParsed string: " +
                  printable_excerpt(text) + "\n");
    return false;
  }
  const char* line = text.data();  // the framer ends every line with a zero byte
  switch (kind) {
    case StreamKind::RFINDER: {
      // A message that fails to decode has been reported already; handing
      // the robot an empty record would only have it refused a second time.
      if (!JSON_rfinder(line, &meas)) return false;
      M_ROBOT->take_range_reading(stream.id, &meas);
      return true;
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

}  // namespace velta

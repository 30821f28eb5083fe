#ifndef VELTA_MORSEPARSER_HPP
#define VELTA_MORSEPARSER_HPP

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LineFramer.hpp"
#include "ReadingSink.hpp"
#include "reader_options.hpp"
#include "velta.hpp"

namespace velta {

// The simulator's main port as the robot side uses it.
constexpr int M_MAIN_PORT = MORSE_MAIN_PORT;

// The stream client: learns from the simulator's main port which data streams
// exist and on which port each can be read (discovery), reads every stream on
// a thread of its own, decodes each line into the robot model, and tells the
// control loop when the simulator has ended its streams. With the lean reader
// (ReaderOptions::lean) one thread reads every stream instead, taking the
// streams' lines in the order they became readable; every line is decoded,
// counted and reported as with a thread per stream.
//
// Threads: construction, discovery, the stream starts, join_threads and
// destruction run on the thread that owns the parser (the main thread); each
// reader runs on its own thread and blocks the stop signals. The stream list
// is filled before any reader starts and only read afterwards. JSON_mutex
// serialises every decoder and discovery's list decoding; the decoders hand
// poses, velocities and IMU samples to the reading sink with it held, so it
// comes before every robot lock.
//
// Stopping: threads_end only goes from false to true. Readers block in their
// reads; join_threads and the destructor set threads_end and shut every
// stream connection down, so each reader ends within READER_STOP_LATENCY_MS
// of that, and join_threads returns. A reader that saw threads_end set by
// another (a stream's end, Ctrl-C) reads on until its own stream ends or
// join_threads stops it: whether the other streams ended too or still flow
// tells the simulator's end of the run from one stream's end
// (wait_for_stream_ends, ended_streams).
class MorseParser {
 public:
  // One discovered stream.
  struct Stream {
    static constexpr size_t NAME_BYTES = 64;  // zero included
    int port = -1;                // -1 when the simulator did not tell it
    char name[NAME_BYTES] = {};   // component name once the port is known, else the full name
    int id = 0;                   // range finder's sensor id; 0 for other streams, -1 when unknown
    bool is_range_finder = false;
  };

  static constexpr int BUFFER_SIZE = 2048;        // bytes of buffer
  static constexpr int STREAM_BUFFER_SIZE = 1024;  // bytes taken by one read of a stream
  static constexpr int MAX_STREAM_READ_ATTEMPTS = 5;  // consecutive empty reads before a reader gives up
  static constexpr int READER_STOP_LATENCY_MS = 200;
  // Discovery replies are read up to their line feed, whole, and bounded as
  // stream lines are: a list of a hundred range finders takes under 2 KiB.
  // A reply longer than this is refused with a message.
  static constexpr size_t MAX_REPLY_BYTES = LineFramer::DEFAULT_MAX_LINE_BYTES;
  // Bytes one read of a discovery reply takes at most.
  static constexpr int REPLY_READ_BYTES = 4096;
  // How long discovery waits for a reply. A simulator may take a second or
  // two to take a new connection (the real one takes one per tick and
  // queues them), and only then reads the request; one that has not
  // answered by then will not, and the run goes on without that stream (or
  // without any) instead of waiting for ever.
  static constexpr int DISCOVERY_REPLY_TIMEOUT_MS = 5000;

  // Connects to 127.0.0.1:main_port and, while the stream list is empty,
  // discovers the streams. m_robot, the reading sink (the robot), receives
  // all decoded data and must outlive the parser; it may be null as long as
  // no stream delivers data. Registers threads_end as the flag of Ctrl-C
  // (watch_stop_flag). reading chooses how the streams are read.
  MorseParser(ReadingSink* m_robot, int main_port, const ReaderOptions& reading = ReaderOptions{});
  // Sets threads_end, joins every reader still running, closes the discovery
  // connection.
  virtual ~MorseParser();
  MorseParser(const MorseParser&) = delete;
  MorseParser& operator=(const MorseParser&) = delete;

  // Starts one reader per range-finder stream with a known port (discovering
  // first if needed); returns how many were started.
  int start_streaming_rfinders();
  // Start the readers of "real_pose", "velocity" and "imu". A stream that is
  // missing (or ambiguous) still gets a reader, which ends at once with a
  // refusal message.
  void stream_real_pose();
  void stream_velocity();
  void stream_IMU();

  // True until threads_end is set: by a reader that saw its stream end, by
  // join_threads, by the destructor or by Ctrl-C. Also false once readers
  // were started and every one of them has ended, refused ones included: a
  // run none of whose streams can be read (a discovery that failed, say)
  // would otherwise fly blind and never end. Main thread.
  bool is_active() const {
    return !threads_end.load() && (readers_started == 0 || readers_running.load() > 0);
  }
  // Sets threads_end, waits for every reader started, then prints for each
  // reader that connected "Stream NAME: N lines decoded, M bad." (bad: lines
  // that could not be decoded or were too long), so a run's output can be
  // checked against the lines the simulator sent.
  void join_threads();
  // After join_threads: the counts join_threads prints, one per reader that
  // connected, in start order.
  struct StreamLines {
    std::string stream;
    long decoded;
    long bad;
  };
  std::vector<StreamLines> connected_line_counts() const;

  // Lines the readers took from their streams, decoded or bad. Main thread,
  // after join_threads.
  long lines_received() const;

  // For a control loop on the simulation clock: from now on every reader
  // notes the "timestamp" of each line it has handed on, so the loop can
  // wait until a tick's readings are in. Main thread, before the readers
  // start.
  void watch_delivery() { watching_delivery = true; }
  // Waits at most bound until every reader started has connected to its
  // stream or been refused; false when the bound was hit. Main thread.
  bool wait_readers_open(std::chrono::milliseconds bound);
  // Waits at most bound until every stream being read has delivered its
  // lines stamped up to t_s: its newest line is stamped t_s or later, or
  // its next one cannot be (the newest stamp plus the least interval seen
  // between two of its stamps lies beyond t_s). Streams that ended are not
  // waited for. A stream still behind at the bound is reported by name and
  // not waited for again until it has caught up (reported too); false then.
  // Main thread, after watch_delivery.
  bool wait_delivered(double t_s, std::chrono::milliseconds bound);
  // Stamps this close count as equal (the step clock's rounding).
  static constexpr double DELIVERY_TOLERANCE_S = 1e-6;
  // Waits at most settle_ms for every reader started to end by itself (its
  // stream ended, or it was refused); true when they all did. Main thread,
  // before join_threads. The simulator ends all its streams in one step, so
  // after its end every reader is done within a few milliseconds, while a
  // stream that still flows keeps its reader running.
  bool wait_for_stream_ends(int settle_ms) const;
  // After join_threads: the streams (names as in connected_line_counts) whose
  // reader saw the stream end by itself, and those that were still open when
  // join_threads stopped them, each in start order.
  std::vector<std::string> ended_streams() const;
  std::vector<std::string> open_streams() const;

  // Diagnostic print of buffer.
  void print_buffer();

  // Discovery results are class-wide and filled once per process; test
  // fixtures that build several parsers empty them between them.
  static void reset_streams();

 protected:
  // The one record whose name is exactly name; null for none or several.
  static Stream* find_stream(const char* name);

  // One stream list, JSON lock and set of readers for the process (it makes one parser).
  static std::mutex JSON_mutex;
  static int num_rfinder_streams;
  static bool streams_scanned;
  // A list, so records keep their addresses: readers hold pointers to them.
  static std::list<Stream> streamlist;
  static std::vector<std::thread> threadlist;  // range-finder readers
  static std::thread real_pose_thread;
  std::thread imu_thread;
  std::thread velocity_thread;
  std::atomic<bool> threads_end{false};
  // Set by stop_readers before it shuts the connections down: a reader
  // stops once it sees it. Only goes from false to true.
  std::atomic<bool> stopping{false};
  int readers_started = 0;  // main thread only
  std::atomic<int> readers_running{0};
  ReadingSink* M_ROBOT;  // not owned
  int main_port_fd = -1;
  std::unique_ptr<char[]> buffer;  // BUFFER_SIZE bytes, zeroed; only print_buffer reads it
  const ReaderOptions reading;

  // What one reader took from its stream. Written by that reader alone and
  // read only after it has been joined, so it needs no lock; connection
  // alone is shared, under connections_mutex.
  struct LineCount {
    const Stream* stream = nullptr;
    bool connected = false;
    long decoded = 0;
    long bad = 0;
    bool ended = false;   // the stream ended by itself (its reader gave up)
    int connection = -1;  // the stream socket while it is read, for stop_readers
    // What the delivery waits look at (watch_delivery): set by the reader,
    // read by the main thread.
    std::atomic<double> newest_stamp_s{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<double> least_interval_s{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<bool> opened{false};    // connected, or refused
    std::atomic<bool> finished{false};  // the reader has ended
    double previous_stamp_s = std::numeric_limits<double>::quiet_NaN();  // the reader's own
    bool lagging = false;  // the main thread's own: not waited for until caught up
  };
  // One per reader started, in start order; a list, so readers can hold
  // references into it.
  std::list<LineCount> line_counts;
  std::mutex connections_mutex;  // guards every LineCount's connection
  // The processor every reader is kept on; -1 until the first reader starts
  // (or for none). Main thread, before the readers exist.
  int reader_processor = -1;

  bool watching_delivery = false;  // set before the readers start
  // The delivery waits sleep on delivery_changed while waiters > 0; readers
  // notify it under delivery_mutex after each change.
  std::mutex delivery_mutex;
  std::condition_variable delivery_changed;
  std::atomic<int> delivery_waiters{0};

  std::thread lean_thread;
  int lean_epoll_fd = -1;  // the streams and lean_wake_fd, watched by the lean reader
  int lean_wake_fd = -1;   // eventfd: streams queued, or stop
  std::mutex lean_mutex;   // guards lean_queue
  std::vector<LineCount*> lean_queue;

 public:
  // What a reader does with each line of its stream.
  enum class StreamKind { RFINDER, REAL_POSE, VELOCITY, IMU, UNKNOWN };
  static StreamKind kind_of(const Stream* stream);

 private:
  // How a reader stands with one stream it reads.
  struct StreamState {
    const Stream* stream;
    StreamKind kind;
    LineCount* count;
    int fd;
    LineFramer framer;
    Measurement meas;  // reused: its values keep their storage from message to message
    int empty_reads = 0;
  };
  // Ready streams the lean reader takes from one wait at most.
  static constexpr int LEAN_MAX_EVENTS = 32;

  bool get_stream_list();
  // Appends the record of one listed stream, asking for its port.
  void add_stream(const std::string& full_name);
  // Sends request on the discovery connection and reads its reply up to its
  // line feed (at most MAX_REPLY_BYTES bytes before it, else the reply is
  // refused: "<[PARSER]> Discovery reply longer than 65536 bytes, refused!";
  // empty when the connection ended). The whole wait is bounded by DISCOVERY_REPLY_TIMEOUT_MS on the
  // steady clock, however slowly the reply drips; what came by then is the
  // reply. False when the connection reports an error, no reply byte came in
  // time, or a stop was requested (threads_end, Ctrl-C), which also ends the
  // wait at once. Late replies of earlier requests are dropped first, so
  // they cannot answer this one.
  bool ask_main_port(const char* request, std::string& reply);
  // Starts the reader of stream: a thread of its own, or with the lean
  // reader a place in its thread (the result is then an empty thread).
  std::thread new_stream_thread(Stream* stream);
  // Sets threads_end and shuts every stream connection down (and wakes the
  // lean reader), so every reader blocked in a read returns at once.
  void stop_readers();
  void join_started_readers();
  void read_stream(Stream* stream, LineCount& count);
  // The stream's socket, connected and kept for stop_readers; -1 when the
  // record is invalid or the port refuses (reported as the reader's
  // refusal).
  int open_stream(const Stream* stream, LineCount& count);
  // Forgets the stream's socket for stop_readers and closes it.
  void close_stream(LineCount& count, int fd);
  // One read's result: the bytes are framed, each complete line decoded and
  // counted; a read without bytes counts towards giving up. False once the
  // stream has given up: reported, marked ended, threads_end set.
  bool take_read(StreamState& state, const char* bytes, int received);
  // Keeps the calling reader on reader_processor when pinning is on.
  void pin_reader() const;
  // A reader's changes the delivery waits look at; pose: the line was a
  // decoded ground-truth pose, whose stamp the robot keeps with it.
  void note_stamp(LineCount& count, std::string_view line, bool pose);
  void note_opened(LineCount& count);
  void note_finished(LineCount& count);
  void wake_delivery_waiter();
  static bool delivered_up_to(const LineCount& count, double t_s);

  // The lean reader. hand_to_lean_reader (main thread) queues a stream for
  // it, starting its thread first; false when the thread cannot be set up
  // (no descriptors left), and the stream gets a thread of its own.
  bool hand_to_lean_reader(LineCount& count);
  void read_streams_lean();
  // Opens the streams queued for the lean reader and watches them.
  void take_lean_streams(std::list<StreamState>& streams);
  // Stops watching one stream of the lean reader, closes it and counts its
  // reader ended.
  void end_lean_stream(StreamState& state);
  // Decodes one line of a stream (zero-terminated after its end) and hands
  // the result on; false when the line could not be decoded or was refused
  // before decoding (line_refusal).
  bool handle_line(StreamKind kind, const Stream& stream, std::string_view text, Measurement& meas);

  bool JSON_pose(const char* str);
  bool JSON_velocity(const char* str);
  bool JSON_IMU(const char* str);
  bool JSON_rfinder(const char* str, Measurement* meas);
};

}  // namespace velta

#endif

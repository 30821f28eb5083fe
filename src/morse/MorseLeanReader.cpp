#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <iostream>

#include "MorseParser.hpp"
#include "debug.hpp"
#include "sockets.hpp"
#include "stop_signals.hpp"

namespace velta {

// The lean reader: one thread reads every stream. A thread per stream costs
// a wake-up, a switch and often a move to another processor for every line,
// and the simulator sends all its streams in one step, so fourteen threads
// wake together and queue on the JSON lock; one thread that waits for
// whichever stream has data pays one wake-up per step instead.
//
// Order: the kernel lists ready streams in the order they became readable,
// and each ready stream gets one read per round, so lines are handed on in
// the order they arrived (a pose before the beams that followed it) whenever
// the reader keeps up, which it does as long as a round takes less than a
// simulation step. Every stream is read, framed, decoded and counted as by
// its own thread (take_read), so the end-of-run counts and every message
// are the same.

namespace {
constexpr const char* LEAN_THREAD_NAME = "velta-streams";
}  // namespace

bool MorseParser::hand_to_lean_reader(LineCount& count) {
  if (!lean_thread.joinable()) {
    lean_epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    lean_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = nullptr;  // no stream: the wake-up
    if (lean_epoll_fd < 0 || lean_wake_fd < 0 || ::epoll_ctl(lean_epoll_fd, EPOLL_CTL_ADD, lean_wake_fd, &wake) != 0) {
      err("<[PARSER]> Cannot start the lean reader, reading a thread per stream!");
      for (int* fd : {&lean_epoll_fd, &lean_wake_fd}) {
        close_socket(*fd);
        *fd = -1;
      }
      return false;
    }
    ScopedStopSignalBlock blocked;
    lean_thread = std::thread([this] { read_streams_lean(); });
  }
  {
    const std::lock_guard<std::mutex> lock(lean_mutex);
    lean_queue.push_back(&count);
  }
  ::eventfd_write(lean_wake_fd, 1);
  return true;
}

void MorseParser::take_lean_streams(std::list<StreamState>& streams) {
  eventfd_t ignored = 0;
  ::eventfd_read(lean_wake_fd, &ignored);
  std::vector<LineCount*> queued;
  {
    const std::lock_guard<std::mutex> lock(lean_mutex);
    queued.swap(lean_queue);
  }
  for (LineCount* count : queued) {
    const int fd = open_stream(count->stream, *count);
    if (fd < 0) {
      note_finished(*count);
      readers_running.fetch_sub(1);
      continue;
    }
    StreamState& state = streams.emplace_back(
        StreamState{count->stream, kind_of(count->stream), count, fd, LineFramer(), Measurement(), 0});
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.ptr = &state;
    if (::epoll_ctl(lean_epoll_fd, EPOLL_CTL_ADD, fd, &watch) != 0) {
      // Not watched, so never read: the stream ends as a silent one would.
      err("<[PARSER]> Cannot watch stream socket!");
    }
  }
}

void MorseParser::read_streams_lean() {
  // Not pinned: keeping threads together is what pinning is for, and one
  // thread kept on a processor only loses the way out when another program
  // keeps that processor busy.
  pthread_setname_np(pthread_self(), LEAN_THREAD_NAME);
  std::list<StreamState> streams;  // a list: the kernel holds pointers to its records
  epoll_event ready[LEAN_MAX_EVENTS];
  char read_buffer[STREAM_BUFFER_SIZE];
  bool waiting = true;
  while (waiting && !stopping.load()) {
    const int count = ::epoll_wait(lean_epoll_fd, ready, LEAN_MAX_EVENTS, -1);
    if (count < 0 && errno != EINTR) {
      err("<[PARSER]> Cannot wait for the streams!");
      threads_end.store(true);
      waiting = false;
    }
    // A stream that gives up stops the others as their own threads would:
    // each reads on until its own stream ends or the stop comes.
    for (int i = 0; i < count; ++i) {
      if (ready[i].data.ptr == nullptr) {
        take_lean_streams(streams);
        continue;
      }
      StreamState& state = *static_cast<StreamState*>(ready[i].data.ptr);
      if (state.fd < 0) continue;  // ended earlier in this round
      if (!take_read(state, read_buffer, read_socket(state.fd, read_buffer, STREAM_BUFFER_SIZE))) {
        end_lean_stream(state);
      }
    }
  }
  // Streams queued as the run stopped are opened and ended as their own
  // threads would have been.
  take_lean_streams(streams);
  for (StreamState& state : streams) {
    if (state.fd >= 0) end_lean_stream(state);
  }
}

void MorseParser::end_lean_stream(StreamState& state) {
  ::epoll_ctl(lean_epoll_fd, EPOLL_CTL_DEL, state.fd, nullptr);
  close_stream(*state.count, state.fd);
  state.fd = -1;
  std::cout << "Stream end.\n";
  note_finished(*state.count);
  readers_running.fetch_sub(1);
}

}  // namespace velta

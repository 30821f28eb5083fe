#ifndef VELTA_READER_OPTIONS_HPP
#define VELTA_READER_OPTIONS_HPP

#include <INIReader.h>

namespace velta {

// How the stream client reads the simulator's streams, from the optional
// section "streams" of the main configuration file:
//
//   [streams]
//   reader = lean       ; one thread reads every stream (default: one thread per stream)
//   pin_readers = no    ; let the reader threads run on any processor (default: yes)
//
// Without the section the program reads as it always has: a thread per
// stream. Pinning changes nothing the program does, only where the kernel
// runs the readers: kept on one processor they wake each other there, with
// warm caches and no migrations, instead of on whichever processor is idle.
// It concerns the thread per stream only; the lean reader's one thread is
// never pinned.
struct ReaderOptions {
  bool lean = false;
  bool pin_readers = true;
};

constexpr const char* READER_OPTIONS_SECTION = "streams";
constexpr const char* READER_KEY = "reader";
constexpr const char* LEAN_READER = "lean";
constexpr const char* THREAD_PER_STREAM_READER = "thread_per_stream";
constexpr const char* PIN_READERS_KEY = "pin_readers";

// The options the file's section gives. A value it does not know is
// reported with a tagged error ("<[INIT]> ...") and the default kept.
ReaderOptions reader_options_from(const INIReader& reader);

}  // namespace velta

#endif

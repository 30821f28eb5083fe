#include "reader_options.hpp"

#include <string>

#include "debug.hpp"

namespace velta {

ReaderOptions reader_options_from(const INIReader& reader) {
  ReaderOptions options;
  const std::string kind = reader.Get(READER_OPTIONS_SECTION, READER_KEY, THREAD_PER_STREAM_READER);
  if (kind == LEAN_READER) {
    options.lean = true;
  } else if (kind != THREAD_PER_STREAM_READER) {
    err(("<[INIT]> Unknown stream reader '" + kind + "', reading one thread per stream.").c_str());
  }
  // inih's GetBoolean takes yes/no, true/false, on/off and 1/0 and gives the
  // default for anything else: a value read the same with either default is
  // one of those words.
  const bool read_as_true = reader.GetBoolean(READER_OPTIONS_SECTION, PIN_READERS_KEY, true);
  const bool read_as_false = reader.GetBoolean(READER_OPTIONS_SECTION, PIN_READERS_KEY, false);
  if (read_as_true == read_as_false) {
    options.pin_readers = read_as_true;
  } else if (const std::string pin = reader.Get(READER_OPTIONS_SECTION, PIN_READERS_KEY, ""); !pin.empty()) {
    err(("<[INIT]> Unknown pin_readers value '" + pin + "', readers kept on one processor.").c_str());
  }
  return options;
}

}  // namespace velta

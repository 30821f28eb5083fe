#ifndef VELTA_LINEFRAMER_HPP
#define VELTA_LINEFRAMER_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velta {

// Cuts a TCP byte stream into lines. A read may end in the middle of a line
// or hold several lines: the bytes after the last line feed are kept and
// joined to the next read, and every complete line comes out once, whole and
// in order. A line longer than the bound is dropped up to its line feed and
// counted once; the framer never holds more than the bound plus one read.
//
// Pure: no I/O, no clock, no locks. One framer per stream, used by one thread.
class LineFramer {
 public:
  // Longest line kept, line feed excluded.
  static constexpr size_t DEFAULT_MAX_LINE_BYTES = 64 * 1024;

  explicit LineFramer(size_t max_line_bytes = DEFAULT_MAX_LINE_BYTES);

  // Appends the bytes of one read. Lines handed out earlier become invalid.
  void feed(const char* bytes, size_t count);

  // The oldest complete line not yet handed out, without its line feed. The
  // view is followed by a zero byte in the framer's storage, so data() is a C
  // string; it stays valid until the next feed. None when no complete line is
  // buffered.
  std::optional<std::string_view> next_line();

  // The number of over-long lines dropped since the previous call.
  size_t take_overlong_count();

  // Bytes held: lines not yet handed out and the unfinished line.
  size_t buffered_bytes() const { return buffer.size() - consumed; }

 private:
  const size_t MAX_LINE_BYTES;
  std::string buffer;
  size_t consumed = 0;    // bytes at the front of buffer already handed out
  size_t tail_bytes = 0;  // bytes of buffer after its last line feed
  bool skipping = false;  // dropping the rest of an over-long line
  size_t overlong_count = 0;
};

}  // namespace velta

#endif

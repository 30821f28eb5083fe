#include "LineFramer.hpp"

#include <cstring>

namespace velta {

namespace {
constexpr char LINE_FEED = '\n';

// The position just after the last line feed in [bytes, bytes + count), or
// null when there is none.
const char* after_last_line_feed(const char* bytes, size_t count) {
  const void* found = ::memrchr(bytes, LINE_FEED, count);
  return found == nullptr ? nullptr : static_cast<const char*>(found) + 1;
}
}  // namespace

LineFramer::LineFramer(size_t max_line_bytes) : MAX_LINE_BYTES(max_line_bytes) {}

void LineFramer::feed(const char* bytes, size_t count) {
  buffer.erase(0, consumed);
  consumed = 0;
  if (skipping) {
    const void* line_end = std::memchr(bytes, LINE_FEED, count);
    if (line_end == nullptr) return;
    const size_t skipped = static_cast<size_t>(static_cast<const char*>(line_end) - bytes) + 1;
    bytes += skipped;
    count -= skipped;
    skipping = false;
  }
  buffer.append(bytes, count);
  const char* tail_start = after_last_line_feed(bytes, count);
  tail_bytes = tail_start == nullptr ? tail_bytes + count
                                     : static_cast<size_t>(bytes + count - tail_start);
  if (tail_bytes > MAX_LINE_BYTES) {
    // The unfinished line can no longer fit: drop what came of it so far and
    // the rest of it up to its line feed.
    buffer.resize(buffer.size() - tail_bytes);
    tail_bytes = 0;
    skipping = true;
    ++overlong_count;
  }
}

std::optional<std::string_view> LineFramer::next_line() {
  for (;;) {
    char* start = buffer.data() + consumed;
    const size_t available = buffer.size() - consumed - tail_bytes;
    if (available == 0) return std::nullopt;
    char* line_end = static_cast<char*>(std::memchr(start, LINE_FEED, available));
    const size_t length = static_cast<size_t>(line_end - start);
    consumed += length + 1;
    if (length > MAX_LINE_BYTES) {
      ++overlong_count;
      continue;
    }
    *line_end = '\0';
    return std::string_view(start, length);
  }
}

size_t LineFramer::take_overlong_count() {
  const size_t count = overlong_count;
  overlong_count = 0;
  return count;
}

}  // namespace velta

// libFuzzer target: the line framer against a plain model of it. The first
// byte picks the line bound (1 .. 64), every further byte b < 16 ends a read
// of the stream that is the remaining bytes (so reads of any size, empty
// ones included, come out), and the framer must hand out exactly the lines
// the model finds in the whole stream.
#include <cstdint>
#include <string>
#include <vector>

#include "LineFramer.hpp"
#include "fuzz_decode_common.hpp"

namespace velta {

namespace {
constexpr size_t MAX_BOUND = 64;
constexpr uint8_t READ_END_BELOW = 16;

// Every complete line of stream, in order; those longer than bound dropped
// and counted, and the unfinished rest counted too when already too long.
void model(const std::string& stream, size_t bound, std::vector<std::string>& lines, size_t& overlong) {
  size_t start = 0;
  for (size_t end = stream.find('\n'); end != std::string::npos; end = stream.find('\n', start)) {
    if (end - start > bound) {
      ++overlong;
    } else {
      lines.push_back(stream.substr(start, end - start));
    }
    start = end + 1;
  }
  if (stream.size() - start > bound) ++overlong;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t bound = 1 + data[0] % MAX_BOUND;
  LineFramer framer(bound);
  std::string stream;
  std::string read;
  std::vector<std::string> lines;
  size_t overlong = 0;
  size_t longest_read = 0;
  auto feed = [&] {
    framer.feed(read.data(), read.size());
    stream += read;
    longest_read = std::max(longest_read, read.size());
    read.clear();
    while (const auto line = framer.next_line()) {
      require(line->find('\n') == std::string_view::npos && line->size() <= bound);
      require(line->data()[line->size()] == '\0');
      lines.emplace_back(*line);
    }
    overlong += framer.take_overlong_count();
    require(framer.buffered_bytes() <= bound + longest_read);
  };
  for (size_t i = 1; i < size; ++i) {
    if (data[i] < READ_END_BELOW) {
      feed();
    } else {
      read += static_cast<char>(data[i]);
    }
    // Line feeds are common in the stream, not only as read ends.
    if (data[i] == '\n' + READ_END_BELOW) read += '\n';
  }
  feed();
  std::vector<std::string> expected_lines;
  size_t expected_overlong = 0;
  model(stream, bound, expected_lines, expected_overlong);
  require(lines == expected_lines);
  require(overlong == expected_overlong);
  return 0;
}

}  // namespace velta

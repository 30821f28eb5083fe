// libFuzzer target: what velta makes of a peer's line before and instead of
// parsing it. The refusal must see every zero byte and never let through a
// nesting deeper than its bound (checked against a plain count that ignores
// brackets inside strings), and the console excerpt must be bounded and hold
// no byte a terminal would obey.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_decode_common.hpp"
#include "printable_text.hpp"

namespace velta {

namespace {
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHAR = 0x7f;
// The longest escape of one byte: "\xHH".
constexpr size_t MAX_ESCAPE_CHARS = 4;
// " ... (N bytes left out)" with N of up to 20 digits.
constexpr size_t MAX_SUFFIX_CHARS = 48;

// The deepest nesting of objects and arrays outside strings.
int deepest(std::string_view line) {
  int depth = 0;
  int deepest_depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest_depth = std::max(deepest_depth, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest_depth;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line = as_text(data, size);
  const bool refused = line_refusal(line).has_value();
  const bool has_zero = line.find('\0') != std::string_view::npos;
  require(refused == (has_zero || deepest(line) > MAX_MESSAGE_NESTING));

  const std::string shown = printable_excerpt(line);
  require(shown.size() <= EXCERPT_BYTES * MAX_ESCAPE_CHARS + MAX_SUFFIX_CHARS);
  for (char c : shown) {
    const unsigned char byte = static_cast<unsigned char>(c);
    require(byte >= FIRST_PRINTABLE && byte < DELETE_CHAR);
  }
  // A long text says how much of it was left out.
  if (line.size() > EXCERPT_BYTES) require(shown.find(" bytes left out)") != std::string::npos);
  return 0;
}

}  // namespace velta

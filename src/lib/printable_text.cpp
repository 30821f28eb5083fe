/*
 * Renders the start of a text as one line of printable ASCII, escaping other bytes, and appends
 * how many bytes were cut off.
 */
#include "printable_text.hpp"

namespace velta {

namespace {
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHAR = 0x7f;
constexpr const char* HEX_DIGITS = "0123456789abcdef";
constexpr unsigned HEX_DIGIT_BITS = 4;
constexpr unsigned char LOW_NIBBLE = 0x0f;

void append_escaped(std::string& out, char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    // Doubled so that a backslash in the input cannot be mistaken for the start of an escape.
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (byte >= FIRST_PRINTABLE && byte < DELETE_CHAR) {
    out += c;
    return;
  }
  out += "\\x";
  // The unsigned byte keeps both indexes within 0 to 15: 0x1b splits into 1 and b and reads \x1b.
  out += HEX_DIGITS[byte >> HEX_DIGIT_BITS];
  out += HEX_DIGITS[byte & LOW_NIBBLE];
}
}  // namespace

std::string printable_excerpt(std::string_view text, size_t max_bytes) {
  const std::string_view shown = text.substr(0, max_bytes);
  std::string out;
  out.reserve(shown.size());
  for (char c : shown) append_escaped(out, c);
  if (shown.size() < text.size()) {
    out += " ... (" + std::to_string(text.size() - shown.size()) + " bytes left out)";
  }
  return out;
}

}  // namespace velta

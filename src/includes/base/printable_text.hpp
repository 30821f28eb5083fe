#ifndef VELTA_PRINTABLE_TEXT_HPP
#define VELTA_PRINTABLE_TEXT_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace velta {

// How much of a peer's text a console message shows: enough to recognise a
// simulator message (they are under 200 bytes), too little to flood the
// console.
constexpr size_t EXCERPT_BYTES = 200;

// Text from a peer as a console message may show it: at most max_bytes of
// it, each control character, backslash and byte from 0x7f on written as an
// escape ("\n", "\r", "\t", "\\", else "\xHH"), so no terminal sequence gets
// through; when bytes were left out, " ... (N bytes left out)" follows.
std::string printable_excerpt(std::string_view text, size_t max_bytes = EXCERPT_BYTES);

}  // namespace velta

#endif

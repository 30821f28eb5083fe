#ifndef VELTA_TESTS_CONSOLE_TEXT_HPP
#define VELTA_TESTS_CONSOLE_TEXT_HPP

#include <string>

namespace velta {

// What err prints for "<" + tag + "> " + text: a line break, the tag in bold
// red, a blank, the colour reset, the text and a line break.
inline std::string err_text(const std::string& tag, const std::string& text) {
  return "\n\033[1;31m" + tag + " \033[0;39m" + text + "\n";
}

}  // namespace velta

#endif

#ifndef QUADSIM_TEST_NAME_HPP
#define QUADSIM_TEST_NAME_HPP

#include <cctype>
#include <string>

namespace quadsim {

// A table case's description as a test name: letters and digits kept,
// everything else an underscore.
inline std::string test_name(const char* what) {
  std::string name = what;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace quadsim

#endif

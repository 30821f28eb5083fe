#ifndef QUADSIM_INI_INDEX_HPP
#define QUADSIM_INI_INDEX_HPP

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quadsim {

// Where the sections and keys of an INI file stand, line by line, read the
// way inih reads the file (comments from ";" or "#", "=" or ":" after the
// key, an indented line continuing the previous value). inih gives values
// but neither the keys of a section nor line numbers; this gives both, so
// messages can name the line. Reading is linear in the file, each look-up
// constant in time, so a file of many sections loads in proportion to its
// size.
class IniIndex {
 public:
  struct Entry {
    std::string section;  // lower case, as inih matches it
    std::string key;      // lower case; empty for a section line
    int line = 0;         // 1-based
  };

  // Reads the file; false when it cannot be opened.
  bool read(const std::string& path);

  // Section lines and key lines in file order.
  const std::vector<Entry>& entries() const { return entries_; }
  // The line of the section or key (key empty: the section line); 0 when
  // absent. The first, when given twice.
  int line_of(const std::string& section, const std::string& key) const;
  // The entries of the section's first appearance: its section line and the
  // key lines that follow it, as [begin, end) indices into entries(); an
  // empty range when the section is absent.
  std::pair<std::size_t, std::size_t> section_range(const std::string& section) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, int> lines_;  // by section, a zero byte, key
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> sections_;
};

// s in lower case (ASCII).
std::string lower_case(std::string s);

}  // namespace quadsim

#endif

#ifndef QUADSIM_INI_INDEX_HPP
#define QUADSIM_INI_INDEX_HPP

#include <string>
#include <vector>

// Where the sections and keys of an INI file stand, line by line, read the
// way inih reads the file (comments from ";" or "#", "=" or ":" after the
// key, an indented line continuing the previous value). inih gives values
// but neither the keys of a section nor line numbers; this gives both, so
// messages can name the line.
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
  // The line of the section or key (key empty: the section line); 0 when absent.
  int line_of(const std::string& section, const std::string& key) const;

 private:
  std::vector<Entry> entries_;
};

// s in lower case (ASCII).
std::string lower_case(std::string s);

#endif

/*
 * Scans an INI file line by line into a flat list of section and key entries, then builds two maps
 * over that list: first line by name, and entry range by section. Look-ups answer from those maps,
 * so read() must have succeeded first, and names must be passed in lower case.
 */
#include "IniIndex.hpp"

#include <cctype>
#include <fstream>

namespace quadsim {

namespace {
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Section names may hold any character but a zero byte.
std::string lookup_key(const std::string& section, const std::string& key) {
  // The zero byte keeps pairs apart: section "a" with key "bc" and section "ab" with key "c" would
  // otherwise both join to "abc".
  std::string joined = section;
  joined += '\0';
  joined += key;
  return joined;
}

std::string trim(const std::string& s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && is_space(s[begin])) ++begin;
  while (end > begin && is_space(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}
}  // namespace

std::string lower_case(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may have, hence the
  // unsigned cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IniIndex::read(const std::string& path) {
  std::ifstream file(path);
  if (!file) return false;
  entries_.clear();
  lines_.clear();
  sections_.clear();
  std::string section;
  bool after_key = false;
  std::string raw;
  for (int line = 1; std::getline(file, raw); ++line) {
    const std::string text = trim(raw);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    // raw[0] exists because the trimmed text is not empty. An indented line right after a section
    // line is still a key, as after_key is false there.
    if (after_key && is_space(raw[0])) continue;  // continues the previous value
    after_key = false;
    if (text[0] == '[') {
      const std::size_t close = text.find(']');
      // For "[ Start ]" the bracket is at 8, so 7 characters from position 1 are taken and trimmed
      // to "start".
      section = lower_case(trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      entries_.push_back({section, "", line});
      continue;
    }
    const std::size_t separator = text.find_first_of("=:");
    if (separator == std::string::npos) continue;  // inih reports it as a parse error
    entries_.push_back({section, lower_case(trim(text.substr(0, separator))), line});
    after_key = true;
  }
  // The range of the section being read, none once it is a repeat (the map
  // keeps its elements in place as it grows).
  std::pair<std::size_t, std::size_t>* open = nullptr;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    // emplace keeps an existing element, so a repeated name retains its first line.
    lines_.emplace(lookup_key(entry.section, entry.key), entry.line);
    if (entry.key.empty()) {
      const auto [where, added] = sections_.emplace(entry.section, std::make_pair(i, i + 1));
      open = added ? &where->second : nullptr;
    } else if (open != nullptr) {
      // The end moves past each key: a section line at 0 with two keys gets [0, 3).
      open->second = i + 1;
    }
  }
  return true;
}

int IniIndex::line_of(const std::string& section, const std::string& key) const {
  const auto found = lines_.find(lookup_key(section, key));
  return found == lines_.end() ? 0 : found->second;
}

std::pair<std::size_t, std::size_t> IniIndex::section_range(const std::string& section) const {
  const auto found = sections_.find(section);
  return found == sections_.end() ? std::make_pair(std::size_t{0}, std::size_t{0}) : found->second;
}

}  // namespace quadsim

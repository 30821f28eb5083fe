#include "config_keys.hpp"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <utility>

#include "clock_options.hpp"
#include "debug.hpp"
#include "printable_text.hpp"
#include "reader_options.hpp"
#include "robot_config.hpp"
#include "slam_options.hpp"
#include "view_options.hpp"

namespace velta {

namespace {
// Shown for a numbered section when its name is suggested.
constexpr std::string_view NUMBER_PLACEHOLDER = "NN";
// The digits a numbered section is compared with when the name has none.
constexpr std::string_view FIRST_NUMBER = "01";
// ini_parse's handler result that lets it go on.
constexpr int KEEP_PARSING = 1;
// Reports for one file: a typing error or two, not a file of garbage.
constexpr size_t MAX_REPORTED_ENTRIES = 20;
// A name as a report shows it: a file of garbage has names of any bytes.
constexpr size_t NAME_EXCERPT_BYTES = 64;

std::string shown(std::string_view name) { return printable_excerpt(name, NAME_EXCERPT_BYTES); }

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool section_matches(const KnownSection& known, std::string_view name) {
  if (!known.numbered) return name == known.name;
  return name.size() > known.name.size() && name.substr(0, known.name.size()) == known.name &&
         is_digits(name.substr(known.name.size()));
}

const KnownSection* find_section(const ConfigTable& table, std::string_view name) {
  for (const KnownSection& known : table) {
    if (section_matches(known, name)) return &known;
  }
  return nullptr;
}

// The digits that end name, or FIRST_NUMBER when it ends in none.
std::string_view trailing_digits(std::string_view name) {
  size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  return start == name.size() ? FIRST_NUMBER : name.substr(start);
}

// One known name as a report shows it, and as it is compared.
struct Candidate {
  std::string shown;
  std::string compared;
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The candidate nearest to name: one that begins with name, or that name
// begins with ("robot" for "robot_config", "stale_after_s_x"), comes first,
// as a word cut short or run on is the likelier slip; then the least edit
// distance; the first of equals.
std::string nearest(std::string_view name, const std::vector<Candidate>& candidates) {
  std::string best;
  std::pair<int, size_t> best_rank{std::numeric_limits<int>::max(), 0};
  for (const Candidate& candidate : candidates) {
    const bool related = starts_with(candidate.compared, name) || starts_with(name, candidate.compared);
    const std::pair<int, size_t> rank{related ? 0 : 1, edit_distance(name, candidate.compared)};
    if (rank < best_rank) {
      best_rank = rank;
      best = candidate.shown;
    }
  }
  return best;
}

std::string nearest_section(const ConfigTable& table, std::string_view name) {
  std::vector<Candidate> candidates;
  for (const KnownSection& known : table) {
    const std::string base(known.name);
    candidates.push_back(known.numbered ? Candidate{base + std::string(NUMBER_PLACEHOLDER),
                                                    base + std::string(trailing_digits(name))}
                                        : Candidate{base, base});
  }
  return nearest(name, candidates);
}

std::string nearest_key(const KnownSection& known, std::string_view key) {
  std::vector<Candidate> candidates;
  for (std::string_view candidate : known.keys) candidates.push_back({std::string(candidate), std::string(candidate)});
  return nearest(key, candidates);
}

using Entries = std::vector<std::pair<std::string, std::string>>;  // section, key (lower case)

int collect_entry(void* user, const char* section, const char* name, const char* /*value*/) {
  static_cast<Entries*>(user)->emplace_back(lower_case(section), lower_case(name));
  return KEEP_PARSING;
}
}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

const ConfigTable& main_config_table() {
  static const ConfigTable table = {
      {"robot_config", {"path"}},
      {"control", {"controller", "memory_s"}},
      {READER_OPTIONS_SECTION, {READER_KEY, PIN_READERS_KEY}},
      {SLAM_OPTIONS_SECTION, {CHECKPOINT_KEY}},
      {CLOCK_SECTION, {CLOCK_SOURCE_KEY}},
      {VIEW_OPTIONS_SECTION, {VIEW_PORT_KEY, VIEW_ADDRESS_KEY}},
  };
  return table;
}

const ConfigTable& robot_config_table() {
  static const ConfigTable table = {
      {"sensor_config_info", {"number_of_sensors", "stale_after_s"}},
      {"rfinder",
       {"id", "type", "std_dev", "num_of_saved_measurements", "mount_x", "mount_y", "mount_z", "mount_yaw",
        "mount_pitch", "mount_roll", FIELD_OF_VIEW_KEY},
       true},
  };
  return table;
}

namespace {
// The unknown entries of the file, at most `most` of them as texts (the
// nearest known name is worked out only for those: a file of garbage has
// entries by the hundred thousand), and how many there are in all.
struct UnknownEntries {
  std::vector<std::string> texts;
  size_t count = 0;
};

UnknownEntries find_unknown_entries(const std::string& path, const ConfigTable& table, size_t most) {
  UnknownEntries unknown;
  Entries entries;
  if (::ini_parse(path.c_str(), collect_entry, &entries) < 0) return unknown;
  std::set<std::string> seen;  // sections and keys already counted
  for (const auto& [section, key] : entries) {
    const KnownSection* known = find_section(table, section);
    const bool known_key = known != nullptr && !section.empty() &&
                           std::find(known->keys.begin(), known->keys.end(), key) != known->keys.end();
    if (known_key) continue;
    // A section is counted once however many keys it holds; a key once per
    // section it is in.
    const std::string identity = known == nullptr && !section.empty() ? "[" + section + "]" : section + '\0' + key;
    if (!seen.insert(identity).second) continue;
    ++unknown.count;
    if (unknown.texts.size() >= most) continue;
    if (section.empty()) {
      unknown.texts.push_back("key '" + shown(key) + "' before any section");
    } else if (known == nullptr) {
      unknown.texts.push_back("unknown section [" + shown(section) + "] (nearest known: [" +
                              nearest_section(table, section) + "])");
    } else {
      unknown.texts.push_back("unknown key '" + shown(key) + "' in section [" + shown(section) +
                              "] (nearest known: '" + nearest_key(*known, key) + "')");
    }
  }
  return unknown;
}
}  // namespace

std::vector<std::string> unknown_config_entries(const std::string& path, const ConfigTable& table) {
  return find_unknown_entries(path, table, std::numeric_limits<size_t>::max()).texts;
}

void report_unknown_config_entries(const std::string& path, const ConfigTable& table, const char* tag) {
  const UnknownEntries unknown = find_unknown_entries(path, table, MAX_REPORTED_ENTRIES);
  const std::string file = std::string(tag) + " File '" + shown(path) + "': ";
  for (const std::string& text : unknown.texts) err((file + text + ", ignored.").c_str());
  if (unknown.count > unknown.texts.size()) {
    err((file + std::to_string(unknown.count - unknown.texts.size()) + " more unknown entries, ignored.").c_str());
  }
}

}  // namespace velta

#ifndef VELTA_CONFIG_KEYS_HPP
#define VELTA_CONFIG_KEYS_HPP

#include <string>
#include <string_view>
#include <vector>

namespace velta {

// Every section and key that the two configuration files may hold, in one
// place: a key added to a reader is added to its file's table below, and
// nothing else needs to know. Names match without regard to letter case, as
// inih's do.
//
// A misspelt key ("controler = beta") is not an error for inih: it is simply
// never asked for, and the run flies the default without a word. Each
// section or key that no table names is therefore reported, once, by name,
// with the nearest known name, and the run goes on as before.

// One section a configuration file may hold and its keys. A numbered section
// stands for every section whose name is the prefix followed by digits
// ("rfinder01", "rfinder12", ...).
struct KnownSection {
  std::string_view name;
  std::vector<std::string_view> keys;
  bool numbered = false;
};
using ConfigTable = std::vector<KnownSection>;

// The main configuration file ("../velta_init.ini").
const ConfigTable& main_config_table();
// The robot configuration file.
const ConfigTable& robot_config_table();

// What a file holds that its table does not name, one text per section or
// key, in file order, each once: "unknown section [contro] (nearest known:
// [control])", "unknown key 'controler' in section [control] (nearest
// known: 'controller')", "key 'path' before any section". Empty for a file
// that inih cannot read (its reader reports that).
std::vector<std::string> unknown_config_entries(const std::string& path, const ConfigTable& table);

// Prints each of unknown_config_entries with err: "<TAG> File 'PATH': ...,
// ignored.", at most 20 of them, then how many more there were. Names are
// shown as printable excerpts (printable_excerpt): a file may hold any bytes.
void report_unknown_config_entries(const std::string& path, const ConfigTable& table, const char* tag);

// The number of single-character insertions, deletions and substitutions
// that turn a into b (Levenshtein).
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace velta

#endif

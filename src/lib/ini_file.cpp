/*
 * Parses an INI file with inih, giving none unless the path is a regular file that could be
 * opened.
 */
#include "ini_file.hpp"

#include <sys/stat.h>

namespace velta {

std::optional<INIReader> read_ini_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  INIReader reader(path);
  if (reader.ParseError() < 0) return std::nullopt;
  return reader;
}

}  // namespace velta

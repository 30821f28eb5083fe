#ifndef VELTA_INI_FILE_HPP
#define VELTA_INI_FILE_HPP

#include <INIReader.h>

#include <optional>
#include <string>

namespace velta {

// Parses the INI file at path with inih's INIReader. No reader (and no
// message; the caller reports) when the path does not name a regular file or
// inih cannot open it. Only regular files are handed to inih: a directory
// would read as an empty file, a FIFO would block the open until some writer
// appears, and a device such as /dev/zero never ends.
std::optional<INIReader> read_ini_file(const std::string& path);

}  // namespace velta

#endif

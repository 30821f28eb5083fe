#ifndef VELTA_TESTS_HOSTILE_FILES_HPP
#define VELTA_TESTS_HOSTILE_FILES_HPP

#include <cstddef>
#include <filesystem>
#include <string>

namespace velta {

// Things put where a configuration file is expected, none of which a reader
// can use as one.
enum class Unusable {
  kNone,             // an ordinary file with the case's text
  kUnreadable,       // mode 000; under root, where that does not stop reading, a dangling symlink
  kDirectory,        // a directory of that name
  kDanglingSymlink,  // a symlink to a path that does not exist
  kFifo,             // a named pipe nobody writes to: opening it blocks
  kEndlessDevice,    // a symlink to /dev/zero: reading it never ends
  kEmptyDevice,      // a symlink to /dev/null
};

// Creates path as kind says; with kNone (and kUnreadable, before its mode is
// taken away) the file holds text. Fails the current test when it cannot.
void make_config(const std::filesystem::path& path, Unusable kind, const std::string& text);

// size bytes of every value 0..255 (line feeds and NULs included), the same
// for the same seed.
std::string garbage_bytes(std::size_t size, unsigned seed);

// Whole-line comments adding up to at least size bytes.
std::string comment_lines(std::size_t size);

// err (a captured standard error) with every report of an unknown section or
// key of a configuration file taken out ("<[INIT]> File '...': ...,
// ignored."); the reports themselves, in order, go to reports when given.
// Files of garbage hold names of any bytes: their reports are checked apart
// from the messages a case is about.
std::string without_entry_reports(const std::string& err, std::string* reports = nullptr);

// A fresh directory under /tmp, removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return dir; }

 private:
  std::filesystem::path dir;
};

}  // namespace velta

#endif

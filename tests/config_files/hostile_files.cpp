/*
 * Builds the inputs for configuration-file tests and filters the error output they produce. A test
 * takes a temporary directory, has one path in it made into a regular file, a link, a directory or
 * a pipe, and lets the reader under test open it. The text for a regular file can come from the
 * two generators here, whose results depend on their arguments alone. After the run, the captured
 * standard error is split into entry reports and the remaining messages.
 */
#include "hostile_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>

namespace velta {

namespace fs = std::filesystem;

namespace {
constexpr const char* MISSING_TARGET = "/nonexistent/velta-config-target";
constexpr const char* ENDLESS_DEVICE = "/dev/zero";
constexpr const char* EMPTY_DEVICE = "/dev/null";
constexpr mode_t FIFO_MODE = 0600;
constexpr std::size_t COMMENT_LINE_BYTES = 80;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}
}  // namespace

void make_config(const fs::path& path, Unusable kind, const std::string& text) {
  switch (kind) {
    case Unusable::kNone:
      write_text(path, text);
      return;
    case Unusable::kUnreadable:
      write_text(path, text);
      fs::permissions(path, fs::perms::none);
      // Root reads whatever the mode says.
      if (::access(path.c_str(), R_OK) == 0) {
        // create_symlink fails on a name that exists, so the file has to go first.
        fs::remove(path);
        fs::create_symlink(MISSING_TARGET, path);
      }
      return;
    case Unusable::kDirectory:
      fs::create_directory(path);
      return;
    case Unusable::kDanglingSymlink:
      fs::create_symlink(MISSING_TARGET, path);
      return;
    case Unusable::kFifo:
      // ASSERT_EQ returns from the function on failure, which is why this one must return void.
      ASSERT_EQ(::mkfifo(path.c_str(), FIFO_MODE), 0) << path;
      return;
    case Unusable::kEndlessDevice:
      fs::create_symlink(ENDLESS_DEVICE, path);
      return;
    case Unusable::kEmptyDevice:
      fs::create_symlink(EMPTY_DEVICE, path);
      return;
  }
}

std::string garbage_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // Four bytes from each 32-bit draw.
  for (std::size_t at = 0; at < size; at += sizeof(std::uint32_t)) {
    const auto word = static_cast<std::uint32_t>(generator());
    // The last draw may be cut: for size 10 the copies start at 0, 4 and 8 and the last takes 2
    // bytes.
    std::memcpy(&bytes[at], &word, std::min(sizeof word, size - at));
  }
  return bytes;
}

std::string comment_lines(std::size_t size) {
  // 2 + 77 + 1 = 80 bytes; whole lines are added, so size 100 yields 160 bytes and size 0 none.
  const std::string line = "; " + std::string(COMMENT_LINE_BYTES - 3, 'c') + "\n";
  std::string text;
  text.reserve(size + line.size());
  while (text.size() < size) text += line;
  return text;
}

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/velta-config-files-XXXXXX";
  if (::mkdtemp(pattern) != nullptr) dir = pattern;
  EXPECT_FALSE(dir.empty()) << "mkdtemp failed";
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!dir.empty()) fs::remove_all(dir, ignored);
}

std::string without_entry_reports(const std::string& err, std::string* reports) {
  // The console form of a tagged error: "\n", the red tag, " File '", and
  // the report ends with "ignored.\n" (names in it are escaped: no line feed).
  const std::string report_start = "\n\033[1;31m[";
  const std::string after_tag = "\033[0;39mFile '";
  const std::string report_end = "ignored.\n";
  std::string rest;
  size_t at = 0;
  while (at < err.size()) {
    const size_t start = err.find(report_start, at);
    // npos is handed on from search to search, so one missing part makes end npos too.
    const size_t tag_end = start == std::string::npos ? start : err.find(after_tag, start);
    const size_t end = tag_end == std::string::npos ? tag_end : err.find(report_end, tag_end);
    // The tag closes within a few characters of its start: a later one belongs to another message.
    const bool is_report = end != std::string::npos && err.find('\n', start + 1) > tag_end;
    if (start == std::string::npos || !is_report) {
      // Copying through the line feed at start moves the next search past this match, so the loop
      // advances.
      const size_t stop = start == std::string::npos ? err.size() : start + 1;
      rest += err.substr(at, stop - at);
      at = stop;
      continue;
    }
    rest += err.substr(at, start - at);
    // Appends, so text already in reports stays.
    if (reports != nullptr) *reports += err.substr(start, end + report_end.size() - start);
    at = end + report_end.size();
  }
  return rest;
}

}  // namespace velta

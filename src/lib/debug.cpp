#include "debug.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <set>

namespace velta {

namespace {
// Only "<" and ">" within this many positions of the working text are tags.
constexpr size_t TAG_SCAN_POSITIONS = 32;
// After a tag character is replaced, the scan skips the inserted sequence and
// the four characters that follow it, so a ">" closer than that is kept.
constexpr size_t TAG_SKIP_POSITIONS = 11;
// Log files whose failed write has been reported. A full disk fails every
// later entry too; one report per file says so without flooding the console
// ten times a second.
std::mutex failed_logs_mutex;
std::set<std::string> failed_logs;
std::atomic<bool> entry_lost{false};

// Who may read and write a new log file before the umask applies, as for
// any file a program creates.
constexpr mode_t LOG_FILE_MODE = 0666;

// False when the disk took less than the whole text (full, or failing).
bool write_whole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

void report_failed_write(const std::string& path) {
  entry_lost.store(true);
  {
    const std::lock_guard<std::mutex> lock(failed_logs_mutex);
    if (!failed_logs.insert(path).second) return;
  }
  err(("<[LOGGER]> Cannot write log file " + path + "! Later failures of this file are not reported.").c_str());
}
}  // namespace

std::string format_tagged(const std::string& message, const char* tag_start) {
  std::string text = "\n" + message;
  bool tag_open = false;
  size_t pos = 0;
  while (pos < TAG_SCAN_POSITIONS && pos < text.size()) {
    if (text[pos] == '<') {
      text.replace(pos, 1, tag_start);
      tag_open = true;
      pos += TAG_SKIP_POSITIONS;
    } else if (text[pos] == '>') {
      text.erase(pos, 1);
      // The end sequence goes after the character that followed the ">".
      text.insert(std::min(pos + 1, text.size()), TAG_END);
      tag_open = false;
      pos += TAG_SKIP_POSITIONS;
    } else {
      ++pos;
    }
  }
  if (tag_open) text += TAG_END_UNCLOSED;
  text += '\n';
  return text;
}

void err(const char* message) { std::cerr << format_tagged(message, TAG_START_ERR); }

void info(const char* message) { std::cout << format_tagged(message, TAG_START_INFO); }

void log_message(Logger& logger, std::string message) {
  const std::string path = LOG_DIRECTORY + logger.file_name;
  // Plain descriptor calls rather than stdio: the entry goes out in the one
  // write, with no stream buffer to set up and size for a file used once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LOG_FILE_MODE);
  if (fd < 0) {
    entry_lost.store(true);
    err("<[LOGGER]> Cannot open log file!");
    return;
  }
  message += logger.divider;
  const bool written = write_whole(fd, message);
  if (::close(fd) != 0 || !written) report_failed_write(path);
}

bool log_entry_lost() { return entry_lost.load(); }

}  // namespace velta

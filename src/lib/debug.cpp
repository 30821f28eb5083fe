#include "debug.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {
// Only "<" and ">" within this many positions of the working text are tags.
constexpr size_t TAG_SCAN_POSITIONS = 32;
// After a tag character is replaced, the scan skips the inserted sequence and
// the four characters that follow it, so a ">" closer than that is kept.
constexpr size_t TAG_SKIP_POSITIONS = 11;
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
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    err("<[LOGGER]> Cannot open log file!");
    return;
  }
  std::fwrite(message.data(), 1, message.size(), file);
  std::fputc(logger.divider, file);
  std::fclose(file);
}

#ifndef VELTA_DEBUG_HPP
#define VELTA_DEBUG_HPP

#include <string>

namespace velta {

// The directory of every log file (and of the run record); never created.
constexpr const char* LOG_DIRECTORY = "./log/";

// A named append-only log file under LOG_DIRECTORY. Every entry is followed by the
// divider (the line break for every logger of the system).
struct Logger {
  std::string file_name;
  char divider;
};

// Console colour sequences of tagged messages.
constexpr const char* TAG_START_ERR = "\033[1;31m";   // bold red
constexpr const char* TAG_START_INFO = "\033[1;32m";  // bold green
constexpr const char* TAG_END = "\033[0;39m";         // normal weight, default colour
constexpr const char* TAG_END_UNCLOSED = "\033[0;39m]";

// The console form of a message: a line break, the message with the "<" and
// ">" of its tag (found only within the first 32 positions) replaced by colour
// sequences, a closing sequence if the tag stays open, and a line break.
std::string format_tagged(const std::string& message, const char* tag_start);

// Tagged error message on standard error (tag in bold red), one insertion.
void err(const char* message);
// Tagged notice on standard output (tag in bold green), one insertion, no flush.
void info(const char* message);

// Appends message and the divider to "./log/" + file_name; the file is opened
// and closed for this entry. The directory is never created: when it cannot be
// opened, "<[LOGGER]> Cannot open log file!" goes to standard error, every
// time. An entry that cannot be written whole (a full disk) is reported on
// standard error once per file for the run: "<[LOGGER]> Cannot write log file
// PATH! Later failures of this file are not reported."
void log_message(Logger& logger, std::string message);

// True once any log entry of the process could not be opened or written
// whole: the run's logs are incomplete, which its exit status tells.
bool log_entry_lost();

}  // namespace velta

#endif

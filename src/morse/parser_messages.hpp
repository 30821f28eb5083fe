#ifndef VELTA_MORSE_PARSER_MESSAGES_HPP
#define VELTA_MORSE_PARSER_MESSAGES_HPP

// What the stream client's units (discovery, readers, decoders) say on the
// console, written once for all of them.

#include <string>

namespace velta {

namespace parser_messages {

constexpr const char* POSE_STREAM = "real_pose";
constexpr const char* VELOCITY_STREAM = "velocity";
constexpr const char* IMU_STREAM = "imu";

constexpr const char* POSE_ERROR = "<[PRASER]> JSON parser failed while parsing pose!";
constexpr const char* RFINDER_PARSE_ERROR = "<[PRASER]> JSON parser failed while parsing rfinder!";
constexpr const char* RFINDER_TYPE_ERROR = "<[PRASER]> JSON parser failed while parsing rfinder stream!";
constexpr const char* LIST_PARSE_ERROR = "<[PRASER]> JSON parser failed while getting stream list!";
constexpr const char* LIST_TYPE_ERROR = "<[PRASER]> JSON parser failed while parsing stream list!";
constexpr const char* UNEXPECTED_FORMAT =
    "<[PARSER]> Unexpected socket format while obtaining stream list!";

// The three lines of a message that could not be decoded; the text and the
// library's message are shown as printable excerpts.
void report_bad_message(const char* error_line, const char* text, const std::string& what);

}  // namespace parser_messages

}  // namespace velta

#endif

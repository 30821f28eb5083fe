#ifndef VELTA_MORSE_PROTOCOL_HPP
#define VELTA_MORSE_PROTOCOL_HPP

// The simulator's text formats as pure functions: request replies, stream
// names and the JSON messages of the data streams. No I/O, no locks, no
// console output: the stream client (MorseParser) adds those. None of them
// throws; a bad text yields false or a failed DecodeStatus.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velta.hpp"

namespace velta {

// The status words of the simulator's replies ("<id> <STATUS> [result]").
constexpr std::string_view SUCCESS_WORD = "SUCCESS";
constexpr std::string_view FAILED_WORD = "FAILED";
constexpr std::string_view PREEMPTED_WORD = "PREEMPTED";

// The first status word in the reply decides: true when it is SUCCESS. So a
// SUCCESS after other words still counts, but a FAILED reply whose reason
// quotes "SUCCESS" does not.
bool reply_is_success(std::string_view reply);

// Whether the text holds any status word at all: a reply that does not is
// no answer to a request (lines of a flood, a stream's bytes, garbage).
bool reply_has_status(std::string_view reply);

// Checks a reply for success (reply_is_success) and cuts it down to its
// result: everything up to and including the first "SUCCESS" and the one
// separator character after it is erased. When id is given it receives the
// text in front of "SUCCESS" less the separator before it. False (str
// unchanged) when the reply is no success.
bool skip_success(std::string& str, std::string* id = nullptr);

// The simulation clock of a "time now" result: a number of seconds, or
// nothing at all, which is 0 (the simulator leaves a zero result out); none
// for anything else or a time that is not finite.
std::optional<double> time_from_result(std::string_view result);

// The "timestamp" of a stream message (seconds on the simulation clock), read
// from the text without parsing the whole message, so it is cheap enough for
// every line; none when the line has no finite one.
std::optional<double> message_stamp_s(std::string_view line);

// The port of a successful get_stream_port result: decimal digits alone
// (white space around them allowed) naming a number from 1 to MAX_TCP_PORT; none
// for anything else ("1e308", "61005.7", "61006abc", "-1").
std::optional<int> port_from_result(std::string_view result);

// Stream names are a five-character prefix ("quad.") and the component name.
constexpr size_t STREAM_NAME_PREFIX_CHARS = 5;
constexpr std::string_view RFINDER_WORD = "rfinder";
// A range finder's identifier: the two characters after "quad.rfinder".
constexpr size_t RFINDER_ID_POSITION = STREAM_NAME_PREFIX_CHARS + RFINDER_WORD.size();
constexpr size_t RFINDER_ID_CHARS = 2;

struct StreamNameKind {
  bool is_range_finder;
  // The number of the identifier characters (0 when they are not exactly
  // two digits ending the name); meaningful for range finders only, and
  // valid only when positive.
  int id_number;
};

// Tells range-finder streams ("quad.rfinder03") from the others by the full
// stream name.
StreamNameKind classify_stream_name(std::string_view full_name);

// Characters below this (control characters) never belong in a stream name.
constexpr unsigned char FIRST_PRINTABLE_CHAR = 0x20;

// Whether the name can go into a request line as a JSON string as it is:
// no double quote, backslash or control character (a line feed would end
// the request and start another).
bool stream_name_fits_request(std::string_view full_name);

// The deepest nesting of objects and arrays in any stream message of the
// simulator is two (an object holding arrays); a line nested deeper is no
// message of it.
constexpr int MAX_MESSAGE_NESTING = 4;

// Why a stream line is refused before it is parsed, or none: a zero byte in
// it (a decoder would see only the text before it), or objects and arrays
// nested deeper than MAX_MESSAGE_NESTING.
std::optional<std::string> line_refusal(std::string_view line);

// How decoding a message failed. PARSE: the text is not one JSON value.
// TYPE: it is, but not of the expected shape (a missing key, a value that is
// not a number, an array too short, not an object, or any other refusal of
// the JSON library).
enum class DecodeFailure { NONE, PARSE, TYPE };

struct DecodeStatus {
  DecodeFailure failure = DecodeFailure::NONE;
  std::string what;  // the JSON library's message text when decoding failed
  bool ok() const { return failure == DecodeFailure::NONE; }
};

// The names of a list_streams result (a JSON array of strings). names is
// filled only on success.
DecodeStatus decode_stream_names(std::string_view text, std::vector<std::string>& names);

// One message of each data stream; the output record is written only on
// success. Numbers may be integers or fractions; other keys, and array
// elements beyond the third, are ignored. Exactly one JSON value per text.
//   pose:     "x", "y", "z" (m), "yaw", "pitch", "roll" (rad)
//   velocity: "linear_velocity" [vx, vy, vz], "angular_velocity" [about x,
//             about y, about z]: element 2 is the yaw rate, 1 pitch, 0 roll
//   imu:      "timestamp", "acc_x".."acc_z", "ang_x".."ang_z" (ang_z: yaw rate)
//   rfinder:  "range" (m), "timestamp" (s); meas becomes one value, type
//             _UNKNOWN, count 1
DecodeStatus decode_pose(std::string_view text, Pose& pose);
DecodeStatus decode_velocity(std::string_view text, Velocity& velocity);
DecodeStatus decode_imu(std::string_view text, IMU& imu);
DecodeStatus decode_rfinder(std::string_view text, Measurement& meas);

}  // namespace velta

#endif

#include "morse_protocol.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace velta {

namespace {
using nlohmann::json;

constexpr int DECIMAL_BASE = 10;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Element indices of the velocity stream's arrays.
constexpr size_t ELEMENT_X = 0;
constexpr size_t ELEMENT_Y = 1;
constexpr size_t ELEMENT_Z = 2;

double number(const json& object, const char* key) { return object.at(key).get<double>(); }

double element(const json& object, const char* key, size_t index) {
  return object.at(key).at(index).get<double>();
}

// Parses text as exactly one JSON value and hands it to read, which builds
// the record from it. Every exception of the JSON library ends up in the
// status: parse errors as PARSE, all others (type errors, out_of_range of a
// short array, a missing key or an overflowing number, ...) as TYPE. Member
// access on a value that is not an object is a type error of the library.
template <class Read>
DecodeStatus decode(std::string_view text, Read read) {
  DecodeStatus status;
  try {
    read(json::parse(text.begin(), text.end()));
  } catch (const json::parse_error& error) {
    status.failure = DecodeFailure::PARSE;
    status.what = error.what();
  } catch (const json::exception& error) {
    status.failure = DecodeFailure::TYPE;
    status.what = error.what();
  }
  return status;
}
}  // namespace

namespace {
// Where the first of the status words starts, and whether it is SUCCESS;
// npos when the text holds none.
struct FirstStatus {
  size_t position = std::string_view::npos;
  bool success = false;
};

FirstStatus first_status_word(std::string_view text) {
  FirstStatus first;
  for (std::string_view word : {SUCCESS_WORD, FAILED_WORD, PREEMPTED_WORD}) {
    const size_t found = text.find(word);
    if (found < first.position) first = {found, word == SUCCESS_WORD};
  }
  return first;
}
}  // namespace

bool reply_is_success(std::string_view reply) { return first_status_word(reply).success; }

bool reply_has_status(std::string_view reply) { return first_status_word(reply).position != std::string_view::npos; }

bool skip_success(std::string& str, std::string* id) {
  const FirstStatus status = first_status_word(str);
  if (!status.success) return false;
  const size_t found = status.position;
  if (id != nullptr) *id = str.substr(0, found > 0 ? found - 1 : 0);
  // The word and the one separator character after it.
  str.erase(0, std::min(str.size(), found + SUCCESS_WORD.size() + 1));
  return true;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole text is decimal digits, and there is at least one.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// The value of a text of digits, or none when it does not fit an int.
std::optional<int> digits_value(std::string_view digits) {
  long long value = 0;
  for (char c : digits) {
    value = value * DECIMAL_BASE + (c - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(value);
}
}  // namespace

std::optional<int> port_from_result(std::string_view result) {
  // A port is digits alone: "1e308", "61005.7" or "61006abc" name no port,
  // whatever number a lenient reading finds at their start.
  size_t end = result.size();
  while (end > 0 && is_blank(result[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && is_blank(result[begin])) ++begin;
  const std::string_view digits = result.substr(begin, end - begin);
  if (!all_digits(digits)) return std::nullopt;
  const std::optional<int> port = digits_value(digits);
  if (!port || *port < 1 || *port > MAX_TCP_PORT) return std::nullopt;
  return port;
}

StreamNameKind classify_stream_name(std::string_view full_name) {
  if (full_name.size() < RFINDER_ID_POSITION ||
      full_name.substr(STREAM_NAME_PREFIX_CHARS, RFINDER_WORD.size()) != RFINDER_WORD) {
    return {false, 0};
  }
  // Exactly the identifier's digits end the name: "quad.rfinder 3" or
  // "quad.rfinder03x" carry no identifier.
  const std::string_view id_text = full_name.substr(RFINDER_ID_POSITION);
  if (id_text.size() != RFINDER_ID_CHARS || !all_digits(id_text)) return {true, 0};
  return {true, digits_value(id_text).value_or(0)};
}

bool stream_name_fits_request(std::string_view full_name) {
  return std::none_of(full_name.begin(), full_name.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < FIRST_PRINTABLE_CHAR;
  });
}

std::optional<std::string> line_refusal(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::string("it holds a zero byte");
  // Brackets inside strings do not nest; a backslash escapes the character
  // after it. Cheap enough to run on every line before it is parsed.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : line) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > MAX_MESSAGE_NESTING) {
        return "it is nested deeper than " + std::to_string(MAX_MESSAGE_NESTING) + " levels";
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return std::nullopt;
}

DecodeStatus decode_stream_names(std::string_view text, std::vector<std::string>& names) {
  return decode(text, [&names](const json& list) {
    // Refuses anything but an array of strings (iterating a lone string or an
    // object would yield names too).
    names = list.get<std::vector<std::string>>();
  });
}

DecodeStatus decode_pose(std::string_view text, Pose& pose) {
  return decode(text, [&pose](const json& message) {
    pose = Pose(number(message, "x"), number(message, "y"), number(message, "z"),
                number(message, "yaw"), number(message, "pitch"), number(message, "roll"));
  });
}

DecodeStatus decode_velocity(std::string_view text, Velocity& velocity) {
  return decode(text, [&velocity](const json& message) {
    // angular_velocity holds the rates about x, y and z: roll, pitch, yaw.
    velocity = Velocity(element(message, "linear_velocity", ELEMENT_X),
                        element(message, "linear_velocity", ELEMENT_Y),
                        element(message, "linear_velocity", ELEMENT_Z),
                        element(message, "angular_velocity", ELEMENT_Z),
                        element(message, "angular_velocity", ELEMENT_Y),
                        element(message, "angular_velocity", ELEMENT_X));
  });
}

DecodeStatus decode_imu(std::string_view text, IMU& imu) {
  return decode(text, [&imu](const json& message) {
    IMU sample;
    sample.timestamp = number(message, "timestamp");
    sample.ax = number(message, "acc_x");
    sample.ay = number(message, "acc_y");
    sample.az = number(message, "acc_z");
    sample.vyaw = number(message, "ang_z");
    sample.vpitch = number(message, "ang_y");
    sample.vroll = number(message, "ang_x");
    imu = sample;
  });
}

DecodeStatus decode_rfinder(std::string_view text, Measurement& meas) {
  return decode(text, [&meas](const json& message) {
    const double range_m = number(message, "range");
    const double timestamp_s = number(message, "timestamp");
    meas.timestamp = timestamp_s;
    meas.type = _UNKNOWN;
    meas.vect_measurements.assign(1, range_m);
    meas.num_of_measurements = 1;
  });
}

namespace {
constexpr std::string_view STAMP_KEY = "\"timestamp\"";
// The longest number text a stamp is read from; a longer one is no stamp of
// the simulator's.
constexpr size_t MAX_NUMBER_CHARS = 40;

// The number that text begins with, and the characters it takes.
std::optional<double> leading_number(std::string_view text, size_t* used) {
  char digits[MAX_NUMBER_CHARS + 1];
  const size_t length = std::min(text.size(), MAX_NUMBER_CHARS);
  std::memcpy(digits, text.data(), length);
  digits[length] = '\0';
  char* end = nullptr;
  const double value = std::strtod(digits, &end);
  if (end == digits || !std::isfinite(value)) return std::nullopt;
  *used = static_cast<size_t>(end - digits);
  return value;
}
}  // namespace

std::optional<double> time_from_result(std::string_view result) {
  size_t begin = 0;
  while (begin < result.size() && is_blank(result[begin])) ++begin;
  size_t end = result.size();
  while (end > begin && is_blank(result[end - 1])) --end;
  const std::string_view text = result.substr(begin, end - begin);
  if (text.empty()) return 0.0;
  size_t used = 0;
  const std::optional<double> value = leading_number(text, &used);
  if (!value || used != text.size()) return std::nullopt;
  return value;
}

std::optional<double> message_stamp_s(std::string_view line) {
  const size_t key = line.find(STAMP_KEY);
  if (key == std::string_view::npos) return std::nullopt;
  size_t at = key + STAMP_KEY.size();
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at >= line.size() || line[at] != ':') return std::nullopt;
  ++at;
  while (at < line.size() && is_blank(line[at])) ++at;
  size_t used = 0;
  return leading_number(line.substr(at), &used);
}

}  // namespace velta

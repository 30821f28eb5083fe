#include "morse_protocol.hpp"

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>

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

bool skip_success(std::string& str, std::string* id) {
  const size_t found = str.find(SUCCESS_WORD);
  if (found == std::string::npos) return false;
  if (id != nullptr) *id = str.substr(0, found > 0 ? found - 1 : 0);
  // The word and the one separator character after it.
  str.erase(0, std::min(str.size(), found + SUCCESS_WORD.size() + 1));
  return true;
}

std::optional<int> leading_integer(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const size_t first_digit = pos;
  long long value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * DECIMAL_BASE + (text[pos] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    ++pos;
  }
  if (pos == first_digit) return std::nullopt;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> port_from_result(std::string_view result) {
  const std::optional<int> port = leading_integer(result);
  if (!port || *port < 1 || *port > MAX_PORT) return std::nullopt;
  return port;
}

StreamNameKind classify_stream_name(std::string_view full_name) {
  if (full_name.size() < RFINDER_ID_POSITION ||
      full_name.substr(STREAM_NAME_PREFIX_CHARS, RFINDER_WORD.size()) != RFINDER_WORD) {
    return {false, 0};
  }
  const std::optional<int> id = leading_integer(full_name.substr(RFINDER_ID_POSITION, RFINDER_ID_CHARS));
  return {true, id.value_or(0)};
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

/*
 * Writes JSON values as text the way Python's json.dumps does by default, and tests them for truth
 * as Python would. python_json walks the value recursively through dump, which appends to one
 * string and sends floats to append_python_float; the other scalars are left to the JSON library.
 */
#include "PythonJson.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quadsim {

namespace {
// Python's repr switches to exponent notation outside 1e-4 <= |x| < 1e16.
constexpr int FIXED_MIN_EXPONENT = -4;
constexpr int FIXED_MAX_EXPONENT = 15;
// Enough for the 17 significant digits, sign, point and exponent of a double.
constexpr int FLOAT_TEXT_BYTES = 32;

// Python pads the exponent to two digits: 5 becomes e+05, while 16 and 100 stay as they are.
void append_exponent(std::string& out, int exponent) {
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out += '0';
  char text[FLOAT_TEXT_BYTES];
  const auto result = std::to_chars(text, text + sizeof text, magnitude);
  out.append(text, result.ptr);
}

void dump(const nlohmann::ordered_json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        dump(element, out);
      }
      out += ']';
      return;
    }
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) out += ", ";
        first = false;
        // Wrapping the key as a JSON string gives it the same quoting and escaping as string
        // values.
        dump(nlohmann::ordered_json(item.key()), out);
        out += ": ";
        dump(item.value(), out);
      }
      out += '}';
      return;
    }
    case nlohmann::ordered_json::value_t::number_float:
      append_python_float(out, value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
      return;
  }
}
}  // namespace

void append_python_float(std::string& out, double value) {
  // Must come before the digit parsing, which scans for an 'e' that the text of NaN or an infinity
  // lacks.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char text[FLOAT_TEXT_BYTES];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, as
  // Python's repr does.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  // text is [-]d[.ddd]e(+|-)XX: split it into sign, digits and exponent.
  const char* p = text;
  // Negative zero passes here too and comes out as -0.0.
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[FLOAT_TEXT_BYTES];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;
  const bool negative_exponent = *p == '-';
  int exponent = 0;
  for (++p; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent < FIXED_MIN_EXPONENT || exponent > FIXED_MAX_EXPONENT) {
    // A single digit takes no point: 1e16 gives 1e+16, and 1.5e16 gives 1.5e+16.
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(count - 1));
    }
    append_exponent(out, exponent);
  } else if (exponent < 0) {
    // 0.00015 has digits 15 and exponent -4, so three zeros go between the point and the digits.
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, static_cast<size_t>(count));
  } else if (count > exponent + 1) {
    // 1234.5 has digits 12345 and exponent 3: the first four go before the point, the rest after
    // it.
    out.append(digits, static_cast<size_t>(exponent + 1));
    out += '.';
    out.append(digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
  } else {
    // 1500 has digits 15 and exponent 3, so two zeros fill it up. The ".0" keeps it a float for
    // the reader; zero becomes 0.0.
    out.append(digits, static_cast<size_t>(count));
    out.append(static_cast<size_t>(exponent + 1 - count), '0');
    out += ".0";
  }
}

std::string python_float(double value) {
  std::string out;
  append_python_float(out, value);
  return out;
}

std::string python_json(const nlohmann::ordered_json& value) {
  std::string out;
  dump(value, out);
  return out;
}

bool python_truthy(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      return false;
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      // NaN differs from 0.0 and so counts as true, as in Python; negative zero counts as false.
      return value.get<double>() != 0.0;
    case nlohmann::ordered_json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

}  // namespace quadsim

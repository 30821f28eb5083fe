#ifndef QUADSIM_PYTHON_JSON_HPP
#define QUADSIM_PYTHON_JSON_HPP

// JSON text exactly as the real simulator's Python writes it (json.dumps with
// its default separators ", " and ": "; floats as Python's repr; NaN and
// Infinity written as those words, which are not JSON).

#include <nlohmann/json.hpp>
#include <string>

namespace quadsim {

// Appends Python's repr of value: the shortest text that reads back as the
// same double, fixed notation for decimal exponents -4 .. 15, otherwise
// d.ddde+XX; always with a point or an exponent ("1.0", "1e-05").
void append_python_float(std::string& out, double value);
std::string python_float(double value);

// json.dumps of the value, keys in the value's own order.
std::string python_json(const nlohmann::ordered_json& value);

// Python's truth value of a result: false for null, false, 0, 0.0, "" and
// empty arrays and objects. Replies carry a result only when it is true.
bool python_truthy(const nlohmann::ordered_json& value);

}  // namespace quadsim

#endif

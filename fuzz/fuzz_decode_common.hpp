#ifndef VELTA_FUZZ_DECODE_COMMON_HPP
#define VELTA_FUZZ_DECODE_COMMON_HPP

// What every stream decoder owes any input: no crash, no exception, a
// finite record on success, the record untouched and a reason on failure.

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "morse_protocol.hpp"

namespace velta {

// Ends the run (libFuzzer reports it as a crash) when condition fails.
inline void require(bool condition) {
  if (!condition) std::abort();
}

// What every field of a decoded record held before decoding.
constexpr double UNTOUCHED = -7.0;

// On success every field is finite; on failure every one is still UNTOUCHED.
inline void require_outcome(bool ok, std::initializer_list<double> fields) {
  for (double value : fields) require(ok ? std::isfinite(value) : value == UNTOUCHED);
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline void require_status(const DecodeStatus& status) {
  require(status.ok() == status.what.empty());
}

}  // namespace velta

#endif

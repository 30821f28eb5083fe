#ifndef VELTA_FUZZ_DECODE_COMMON_HPP
#define VELTA_FUZZ_DECODE_COMMON_HPP

// What every stream decoder owes any input: no crash, no exception, a
// finite record on success, the record untouched and a reason on failure.

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "morse_protocol.hpp"

// Ends the run (libFuzzer reports it as a crash) when condition fails.
inline void require(bool condition) {
  if (!condition) std::abort();
}

inline bool all_finite(std::initializer_list<double> values) {
  for (double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline void require_status(const DecodeStatus& status) {
  require(status.ok() == status.what.empty());
}

#endif

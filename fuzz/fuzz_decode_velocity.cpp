// libFuzzer target: the velocity stream's decoder on any bytes.
#include <cstdint>

#include "fuzz_decode_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr double UNTOUCHED = -7.0;
  Velocity v(UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED);
  const DecodeStatus status = decode_velocity(as_text(data, size), v);
  require_status(status);
  if (status.ok()) {
    require(all_finite({v.vx, v.vy, v.vz, v.vyaw, v.vpitch, v.vroll}));
  } else {
    require(v.vx == UNTOUCHED && v.vy == UNTOUCHED && v.vz == UNTOUCHED && v.vyaw == UNTOUCHED &&
            v.vpitch == UNTOUCHED && v.vroll == UNTOUCHED);
  }
  return 0;
}

// libFuzzer target: the velocity stream's decoder on any bytes.
#include <cstdint>

#include "fuzz_decode_common.hpp"

namespace velta {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Velocity v(UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED);
  const DecodeStatus status = decode_velocity(as_text(data, size), v);
  require_status(status);
  require_outcome(status.ok(), {v.vx, v.vy, v.vz, v.vyaw, v.vpitch, v.vroll});
  return 0;
}

}  // namespace velta

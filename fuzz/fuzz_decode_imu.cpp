// libFuzzer target: the IMU stream's decoder on any bytes.
#include <cstdint>

#include "fuzz_decode_common.hpp"

namespace velta {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IMU s{UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
  const DecodeStatus status = decode_imu(as_text(data, size), s);
  require_status(status);
  require_outcome(status.ok(), {s.timestamp, s.ax, s.ay, s.az, s.vyaw, s.vpitch, s.vroll});
  return 0;
}

}  // namespace velta

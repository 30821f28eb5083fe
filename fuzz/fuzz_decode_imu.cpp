// libFuzzer target: the IMU stream's decoder on any bytes.
#include <cstdint>

#include "fuzz_decode_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr double UNTOUCHED = -7.0;
  IMU s{UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
  const DecodeStatus status = decode_imu(as_text(data, size), s);
  require_status(status);
  if (status.ok()) {
    require(all_finite({s.timestamp, s.ax, s.ay, s.az, s.vyaw, s.vpitch, s.vroll}));
  } else {
    require(s.timestamp == UNTOUCHED && s.ax == UNTOUCHED && s.ay == UNTOUCHED && s.az == UNTOUCHED &&
            s.vyaw == UNTOUCHED && s.vpitch == UNTOUCHED && s.vroll == UNTOUCHED);
  }
  return 0;
}

// libFuzzer target: the pose stream's decoder on any bytes.
#include <cstdint>

#include "fuzz_decode_common.hpp"

namespace velta {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pose p(UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED);
  const DecodeStatus status = decode_pose(as_text(data, size), p);
  require_status(status);
  require_outcome(status.ok(), {p.x, p.y, p.z, p.yaw, p.pitch, p.roll});
  return 0;
}

}  // namespace velta

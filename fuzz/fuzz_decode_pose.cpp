// libFuzzer target: the pose stream's decoder on any bytes.
#include <cstdint>

#include "fuzz_decode_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr double UNTOUCHED = -7.0;
  Pose pose(UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED);
  const DecodeStatus status = decode_pose(as_text(data, size), pose);
  require_status(status);
  if (status.ok()) {
    require(all_finite({pose.x, pose.y, pose.z, pose.yaw, pose.pitch, pose.roll}));
  } else {
    require(pose.x == UNTOUCHED && pose.y == UNTOUCHED && pose.z == UNTOUCHED && pose.yaw == UNTOUCHED &&
            pose.pitch == UNTOUCHED && pose.roll == UNTOUCHED);
  }
  return 0;
}

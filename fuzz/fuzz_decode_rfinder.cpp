// libFuzzer target: the range finders' decoder on any bytes.
#include <cstdint>

#include "fuzz_decode_common.hpp"

namespace velta {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Measurement meas;
  meas.timestamp = UNTOUCHED;
  // Starts at a type other than the _UNKNOWN that a successful decode must leave, so a failed
  // decode that had already set the type shows up below.
  meas.type = _SHARP;
  meas.num_of_measurements = 0;
  const DecodeStatus status = decode_rfinder(as_text(data, size), meas);
  require_status(status);
  if (status.ok()) {
    require(meas.vect_measurements.size() == 1 && meas.num_of_measurements == 1 && meas.type == _UNKNOWN);
    // Element 0 exists here because the check above aborts unless exactly one range was stored.
    require_outcome(true, {meas.timestamp, meas.vect_measurements[0]});
  } else {
    require(meas.type == _SHARP && meas.vect_measurements.empty() && meas.num_of_measurements == 0);
    require_outcome(false, {meas.timestamp});
  }
  return 0;
}

}  // namespace velta

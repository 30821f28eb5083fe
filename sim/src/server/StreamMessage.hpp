#ifndef QUADSIM_STREAM_MESSAGE_HPP
#define QUADSIM_STREAM_MESSAGE_HPP

#include <string>

#include "Vehicle.hpp"

namespace quadsim {

// One message of a data stream before it becomes text: the time stamp and
// the sensor's fields in the order they are written. Values are sent as the
// real simulator sends them, from single-precision floats.
struct StreamField {
  static constexpr int MAX_VALUES = 3;
  const char* key = "";
  double values[MAX_VALUES] = {0.0, 0.0, 0.0};
  int count = 1;       // number of values used
  bool array = false;  // written as a JSON array even when count is 1
};

struct StreamMessage {
  static constexpr int MAX_FIELDS = 6;
  double timestamp_s = 0.0;
  StreamField fields[MAX_FIELDS];
  int field_count = 0;
};

// The messages of the four kinds of stream for the vehicle in state.
StreamMessage pose_message(double timestamp_s, const VehicleState& state);
StreamMessage velocity_message(double timestamp_s, const VehicleState& state);
StreamMessage imu_message(double timestamp_s, const VehicleState& state);
StreamMessage range_message(double timestamp_s, double range_m);

// Appends the message as one JSON object and a line feed:
// {"timestamp": 12.5, "x": 1.0, ...}. Non-finite values are written as
// NaN and Infinity, as the real simulator writes them.
void append_message_line(std::string& out, const StreamMessage& message);

}  // namespace quadsim

#endif

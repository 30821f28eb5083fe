/*
 * Builds stream messages from the vehicle state and writes them out as JSON lines. The four
 * message functions fill the fixed field array in output order and set field_count, which tells
 * append_message_line where to stop. scalar and triple shape the single fields.
 */
#include "StreamMessage.hpp"

#include "PythonJson.hpp"

namespace quadsim {

namespace {
StreamField scalar(const char* key, double value) {
  StreamField field;
  // Just the pointer is kept, so the key must outlive the message; string literals do.
  field.key = key;
  field.values[0] = value;
  return field;
}

StreamField triple(const char* key, Vec3 v) {
  StreamField field;
  field.key = key;
  field.values[0] = v.x;
  field.values[1] = v.y;
  field.values[2] = v.z;
  field.count = StreamField::MAX_VALUES;
  field.array = true;
  return field;
}

// Rounds through single precision first, so 0.1 is written as 0.10000000149011612. The time stamp
// bypasses this and keeps its full double precision.
void append_value(std::string& out, double value) {
  append_python_float(out, static_cast<double>(static_cast<float>(value)));
}
}  // namespace

StreamMessage pose_message(double timestamp_s, const VehicleState& state) {
  StreamMessage message;
  message.timestamp_s = timestamp_s;
  message.fields[0] = scalar("x", state.position.x);
  message.fields[1] = scalar("y", state.position.y);
  message.fields[2] = scalar("z", state.position.z);
  message.fields[3] = scalar("yaw", state.yaw);
  message.fields[4] = scalar("pitch", state.pitch);
  message.fields[5] = scalar("roll", state.roll);
  message.field_count = 6;
  return message;
}

StreamMessage velocity_message(double timestamp_s, const VehicleState& state) {
  StreamMessage message;
  message.timestamp_s = timestamp_s;
  // The same velocity goes out twice: here turned into body axes by the attitude, and below in
  // world axes.
  message.fields[0] =
      triple("linear_velocity", world_to_body(state.velocity, state.yaw, state.pitch, state.roll));
  message.fields[1] = triple("angular_velocity", state.angular_rate);
  message.fields[2] = triple("world_linear_velocity", state.velocity);
  message.field_count = 3;
  return message;
}

StreamMessage imu_message(double timestamp_s, const VehicleState& state) {
  // The accelerometer feels the specific force: acceleration minus gravity.
  const Vec3 specific_force{state.acceleration.x, state.acceleration.y,
                            state.acceleration.z + velta::GRAVITY_MPS2};
  // World z points up, so subtracting gravity adds to z: a vehicle at rest gives (0, 0,
  // GRAVITY_MPS2) before the turn into body axes.
  const Vec3 acc = world_to_body(specific_force, state.yaw, state.pitch, state.roll);
  StreamMessage message;
  message.timestamp_s = timestamp_s;
  message.fields[0] = scalar("acc_x", acc.x);
  message.fields[1] = scalar("acc_y", acc.y);
  message.fields[2] = scalar("acc_z", acc.z);
  message.fields[3] = scalar("ang_x", state.angular_rate.x);
  message.fields[4] = scalar("ang_y", state.angular_rate.y);
  message.fields[5] = scalar("ang_z", state.angular_rate.z);
  message.field_count = 6;
  return message;
}

StreamMessage range_message(double timestamp_s, double range_m) {
  StreamMessage message;
  message.timestamp_s = timestamp_s;
  message.fields[0] = scalar("range", range_m);
  message.field_count = 1;
  return message;
}

void append_message_line(std::string& out, const StreamMessage& message) {
  out += "{\"timestamp\": ";
  append_python_float(out, message.timestamp_s);
  for (int f = 0; f < message.field_count; ++f) {
    const StreamField& field = message.fields[f];
    // Keys are written without escaping, so they must hold no quotes or backslashes.
    out += ", \"";
    out += field.key;
    out += "\": ";
    if (field.array) out += '[';
    for (int v = 0; v < field.count; ++v) {
      if (v > 0) out += ", ";
      append_value(out, field.values[v]);
    }
    if (field.array) out += ']';
  }
  out += "}\n";
}

}  // namespace quadsim

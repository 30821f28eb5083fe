#ifndef QUADSIM_FAULT_RULE_HPP
#define QUADSIM_FAULT_RULE_HPP

#include <limits>
#include <optional>
#include <string>

namespace quadsim {

// The faults the simulator can inject to test its clients.
enum class FaultKind {
  malformed_json,   // a message cut before its closing brace
  split_message,    // a message written in two parts with a pause between
  merged_messages,  // a message written together with the next one
  long_line,        // a message padded to more than 1024 bytes
  non_finite,       // NaN or Infinity in the message's first value
  close_stream,     // the stream closes at a time
  silent_stream,    // the stream stays open but sends nothing
  rfinder_stop,     // a range finder stops sending
  setvel_fail,      // setvel answered FAILED
  reply_delay,      // service replies held back
  service_stops,    // the service port stops answering
  deep_nesting,     // a message replaced by arrays nested deeply
  zero_byte,        // a zero byte and more after a message, before its line feed
  reply_drip,       // service replies written one byte at a time
  service_flood,    // unsolicited bytes that keep every service client's socket full
};

// One fault as written: "KIND[:key=value[,key=value]...]", for example
// "malformed_json:stream=quad.imu,every=10" or "service_stops:at=5".
// Keys: stream (a stream name, with or without "quad."), sensor (a range
// finder's id), at (s, from when; default 0), for (s, how long; default for
// good), every (the fault hits every Nth message or setvel; without it a
// message fault hits once), pause_ms, bytes, value (NaN, Infinity,
// -Infinity), ms, depth.
struct FaultRule {
  FaultKind kind = FaultKind::malformed_json;
  std::string text;        // as written, for messages and the summary
  std::string stream;      // full stream name; empty when the kind needs none
  double at_s = 0.0;
  double for_s = std::numeric_limits<double>::infinity();
  long every = 0;          // 0: once
  double pause_s = 0.05;   // split_message
  long bytes = 1100;       // long_line: the padded line's least length
  double value = std::numeric_limits<double>::quiet_NaN();  // non_finite
  double delay_s = 0.0;    // reply_delay; reply_drip: the pause before each byte
  long depth = 1000;       // deep_nesting: levels of arrays
};

// Reads one fault; none, with the reason in *error, when it is not valid.
std::optional<FaultRule> parse_fault_rule(const std::string& text, std::string* error);

// The kind's name as written in a fault.
const char* fault_kind_name(FaultKind kind);

// A fault with where it was given, for messages.
struct ScenarioFault {
  FaultRule rule;
  std::string origin;  // "file:line" or "--fault"
};

}  // namespace quadsim

#endif

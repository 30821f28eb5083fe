/*
 * Parses the text of a fault, "kind:key=value,key=value", into a FaultRule. One table gives the
 * name of each kind, the keys it accepts and those it requires. parse_fault_rule finds the kind
 * there, checks each key against it, has apply convert and range-check the value, and last looks
 * for required keys that were not given. The first problem ends the parse with a message and no
 * rule.
 */
#include "FaultRule.hpp"

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "RobotConfig.hpp"

namespace quadsim {

namespace {
constexpr double MS_PER_S = 1000.0;
// A padded line must be longer than the 1024 bytes a velta reader takes.
constexpr long MIN_LONG_LINE_BYTES = 1025;
constexpr long MAX_LONG_LINE_BYTES = 60000;
// Nested lines stay within MAX_LONG_LINE_BYTES: two brackets a level.
constexpr long MIN_NESTING_DEPTH = 1;
// 60000 / 2 gives 30000 levels, a figure the message in apply spells out and must keep matching.
constexpr long MAX_NESTING_DEPTH = MAX_LONG_LINE_BYTES / 2;

// A new kind needs a row in the table, and a new key also needs a branch in apply, which accepts a
// key it doesn't know without storing anything.
struct KindInfo {
  FaultKind kind;
  const char* name;
  std::set<std::string> keys;  // keys the kind accepts
  std::set<std::string> needs;  // keys it requires
};

// Built on the first call and kept for the rest of the program, so pointers to its rows stay
// valid.
const std::vector<KindInfo>& kinds() {
  static const std::vector<KindInfo> table = {
      {FaultKind::malformed_json, "malformed_json", {"stream", "at", "every"}, {"stream"}},
      {FaultKind::split_message, "split_message", {"stream", "at", "every", "pause_ms"}, {"stream"}},
      {FaultKind::merged_messages, "merged_messages", {"stream", "at", "every"}, {"stream"}},
      {FaultKind::long_line, "long_line", {"stream", "at", "every", "bytes"}, {"stream"}},
      {FaultKind::non_finite, "non_finite", {"stream", "at", "every", "value"}, {"stream"}},
      {FaultKind::close_stream, "close_stream", {"stream", "at"}, {"stream"}},
      {FaultKind::silent_stream, "silent_stream", {"stream", "at", "for"}, {"stream"}},
      {FaultKind::rfinder_stop, "rfinder_stop", {"sensor", "at", "for"}, {"sensor"}},
      {FaultKind::setvel_fail, "setvel_fail", {"every", "at"}, {"every"}},
      {FaultKind::reply_delay, "reply_delay", {"ms", "at", "for"}, {"ms"}},
      {FaultKind::service_stops, "service_stops", {"at"}, {}},
      {FaultKind::deep_nesting, "deep_nesting", {"stream", "at", "every", "depth"}, {"stream"}},
      {FaultKind::zero_byte, "zero_byte", {"stream", "at", "every"}, {"stream"}},
      {FaultKind::reply_drip, "reply_drip", {"ms", "at", "for"}, {"ms"}},
      {FaultKind::service_flood, "service_flood", {"at", "for"}, {}},
  };
  return table;
}

// strtod stops at the first character it can't use, so the text counts as a number only if that is
// the terminator: "5s" is refused. The finite check turns away "inf", "nan" and overflows such as
// "1e999".
std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "1.5" is refused because strtol stops at the point. A number too large for long comes back as
// the nearest limit, which the settings with an upper bound then refuse.
std::optional<long> whole(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

// Applies key=value to rule; false with the reason in *error.
bool apply(FaultRule& rule, const std::string& key, const std::string& value, std::string* error) {
  const auto bad = [&](const char* what) {
    *error = "'" + key + "=" + value + "': " + what;
    return false;
  };
  if (key == "stream") {
    if (value.empty()) return bad("a stream name is needed");
    const std::string prefix = robot_stream_name("");
    // Short and full stream names both work: the prefix is added only when the value doesn't
    // already begin with it.
    rule.stream = value.rfind(prefix, 0) == 0 ? value : prefix + value;
  } else if (key == "sensor") {
    const std::optional<long> id = whole(value);
    if (!id || *id < 1 || *id > 99) return bad("a range finder id from 1 to 99 is needed");
    // Stored as a stream name, so that FaultPlan::bind resolves a sensor the same way as any other
    // stream.
    rule.stream = rfinder_stream_name(static_cast<int>(*id));
  } else if (key == "at" || key == "for") {
    const std::optional<double> seconds = number(value);
    if (!seconds || *seconds < 0.0) return bad("a time of 0 s or more is needed");
    (key == "at" ? rule.at_s : rule.for_s) = *seconds;
  } else if (key == "every") {
    const std::optional<long> n = whole(value);
    // 0 can't be given, because FaultPlan takes it to mean a fault that strikes once.
    if (!n || *n < 1) return bad("a whole number of 1 or more is needed");
    rule.every = *n;
  } else if (key == "pause_ms" || key == "ms") {
    const std::optional<double> ms = number(value);
    // Given in milliseconds but kept in seconds, so 250 becomes 0.25. The key "ms" sets the delay
    // and "pause_ms" the pause between the parts of a split message.
    if (!ms || *ms < 0.0) return bad("a time of 0 ms or more is needed");
    (key == "ms" ? rule.delay_s : rule.pause_s) = *ms / MS_PER_S;
  } else if (key == "bytes") {
    const std::optional<long> n = whole(value);
    if (!n || *n < MIN_LONG_LINE_BYTES || *n > MAX_LONG_LINE_BYTES) {
      return bad("a length from 1025 to 60000 bytes is needed");
    }
    rule.bytes = *n;
  } else if (key == "depth") {
    const std::optional<long> n = whole(value);
    if (!n || *n < MIN_NESTING_DEPTH || *n > MAX_NESTING_DEPTH) return bad("a depth from 1 to 30000 is needed");
    rule.depth = *n;
  } else if (key == "value") {
    // Matched by exact spelling, as number() lets no non-finite value through.
    if (value == "NaN") {
      rule.value = std::numeric_limits<double>::quiet_NaN();
    } else if (value == "Infinity") {
      rule.value = std::numeric_limits<double>::infinity();
    } else if (value == "-Infinity") {
      rule.value = -std::numeric_limits<double>::infinity();
    } else {
      return bad("NaN, Infinity or -Infinity is needed");
    }
  }
  return true;
}
}  // namespace

// Gives an empty string, not null, for a kind that has no row in the table.
const char* fault_kind_name(FaultKind kind) {
  for (const KindInfo& info : kinds()) {
    if (info.kind == kind) return info.name;
  }
  return "";
}

std::optional<FaultRule> parse_fault_rule(const std::string& text, std::string* error) {
  const std::size_t colon = text.find(':');
  // Without a colon, find gives npos and substr takes the whole text as the name.
  const std::string name = text.substr(0, colon);
  const KindInfo* info = nullptr;
  for (const KindInfo& candidate : kinds()) {
    if (name == candidate.name) info = &candidate;
  }
  if (info == nullptr) {
    std::string names;
    for (const KindInfo& candidate : kinds()) names += std::string(names.empty() ? "" : ", ") + candidate.name;
    *error = "unknown fault '" + name + "' (known: " + names + ")";
    return std::nullopt;
  }
  FaultRule rule;
  rule.kind = info->kind;
  rule.text = text;
  std::set<std::string> given;
  // For "long_line:stream=imu,bytes=2048" the colon is at 9, so items start at 10 and 21. Without
  // a colon the loop is skipped and only the check for required keys remains.
  std::size_t start = colon == std::string::npos ? text.size() : colon + 1;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    // Steps over the comma. After the last item this lies past the end and stops the loop; a
    // single trailing comma is therefore accepted, while an empty item between two commas is
    // refused below.
    start = end + 1;
    const std::size_t equals = item.find('=');
    const std::string key = item.substr(0, equals);
    // The test for a missing "=" also protects the substr further down, where npos + 1 would wrap
    // to 0 and pass the whole item as the value.
    if (equals == std::string::npos || info->keys.count(key) == 0) {
      std::string keys;
      for (const std::string& k : info->keys) keys += std::string(keys.empty() ? "" : ", ") + k;
      *error = "fault " + name + ": '" + item + "' is not one of its settings (" + keys + ")";
      return std::nullopt;
    }
    std::string reason;
    // A key given twice is applied twice, so the last value stands.
    if (!apply(rule, key, item.substr(equals + 1), &reason)) {
      *error = "fault " + name + ": " + reason;
      return std::nullopt;
    }
    given.insert(key);
  }
  // Runs after all items are read, so keys may come in any order. The set is sorted, so the first
  // missing key by name is the one reported.
  for (const std::string& key : info->needs) {
    if (given.count(key) == 0) {
      *error = "fault " + name + " needs " + key + "=...";
      return std::nullopt;
    }
  }
  return rule;
}

}  // namespace quadsim

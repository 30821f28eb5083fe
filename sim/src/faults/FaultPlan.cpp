/*
 * Decides which faults hit which event of a run and counts the hits. bind turns stream names into
 * indices, and the other queries then walk the same fault list with the simulated time, and with a
 * message or setvel number where the kind needs one. The queries change counters and once-only
 * marks, so asking twice about one event can count it twice or miss a fault that has already
 * struck. summary reports the counts.
 */
#include "FaultPlan.hpp"

#include <algorithm>

namespace quadsim {

// Replaces an earlier plan. A fault without a stream, such as reply_delay, skips the lookup and
// keeps index 0. On failure, the faults before the bad one stay in the list.
bool FaultPlan::bind(std::vector<ScenarioFault> faults, const std::vector<std::string>& stream_names,
                     std::string* error) {
  faults_.clear();
  for (ScenarioFault& fault : faults) {
    Active active;
    if (!fault.rule.stream.empty()) {
      const auto found = std::find(stream_names.begin(), stream_names.end(), fault.rule.stream);
      if (found == stream_names.end()) {
        *error = fault.origin + ": fault '" + fault.rule.text + "': there is no stream " + fault.rule.stream;
        return false;
      }
      active.stream = static_cast<std::size_t>(found - stream_names.begin());
    }
    active.fault = std::move(fault);
    faults_.push_back(std::move(active));
  }
  return true;
}

// With every = 10 and at_s = 5, the messages hit are those numbered 10, 20, 30 and so on that fall
// at 5 s or later: the count runs from the stream's first message, not from at_s. With every = 0,
// the first message at or after at_s is hit and done then bars the rest.
bool FaultPlan::strikes(Active& a, long n, double t_s) {
  if (a.done || t_s < a.fault.rule.at_s) return false;
  if (a.fault.rule.every > 0 && n % a.fault.rule.every != 0) return false;
  if (a.fault.rule.every == 0) a.done = true;
  ++a.injected;
  return true;
}

// Several faults can mark the same message. Where two of one kind set a value, such as the
// padding, the later in the list wins, though both are counted.
MessageFaults FaultPlan::message_faults(std::size_t stream, long n, double t_s) {
  MessageFaults m;
  for (Active& a : faults_) {
    // The empty name has to be tested too, since index 0 of a fault without a stream would match
    // the first stream.
    if (a.fault.rule.stream.empty() || a.stream != stream) continue;
    switch (a.fault.rule.kind) {
      case FaultKind::malformed_json:
        if (strikes(a, n, t_s)) m.malformed = true;
        break;
      case FaultKind::split_message:
        if (strikes(a, n, t_s)) {
          m.split = true;
          m.split_pause_s = a.fault.rule.pause_s;
        }
        break;
      case FaultKind::merged_messages:
        if (strikes(a, n, t_s)) m.merged = true;
        break;
      case FaultKind::long_line:
        if (strikes(a, n, t_s)) m.padded_bytes = a.fault.rule.bytes;
        break;
      case FaultKind::non_finite:
        if (strikes(a, n, t_s)) {
          m.non_finite = true;
          m.non_finite_value = a.fault.rule.value;
        }
        break;
      case FaultKind::deep_nesting:
        if (strikes(a, n, t_s)) m.nesting_depth = a.fault.rule.depth;
        break;
      case FaultKind::zero_byte:
        if (strikes(a, n, t_s)) m.zero_byte = true;
        break;
      default:
        break;
    }
  }
  return m;
}

// Counts one injection per query, not per silent period, and goes on after a match so that
// overlapping faults are all counted.
bool FaultPlan::silent(std::size_t stream, double t_s) {
  bool quiet = false;
  for (Active& a : faults_) {
    const bool silencing = a.fault.rule.kind == FaultKind::silent_stream || a.fault.rule.kind == FaultKind::rfinder_stop;
    if (silencing && a.stream == stream && window(a, t_s)) {
      ++a.injected;
      quiet = true;
    }
  }
  return quiet;
}

bool FaultPlan::closes_now(std::size_t stream, double t_s) {
  bool closes = false;
  for (Active& a : faults_) {
    if (a.fault.rule.kind == FaultKind::close_stream && a.stream == stream && !a.done && t_s >= a.fault.rule.at_s) {
      a.done = true;
      a.injected = 1;
      closes = true;
    }
  }
  return closes;
}

// The remainder needs every to be at least 1, which parse_fault_rule ensures by requiring the key
// for this kind and refusing 0.
bool FaultPlan::setvel_fails(long n, double t_s) {
  bool fails = false;
  for (Active& a : faults_) {
    if (a.fault.rule.kind == FaultKind::setvel_fail && t_s >= a.fault.rule.at_s && n % a.fault.rule.every == 0) {
      ++a.injected;
      fails = true;
    }
  }
  return fails;
}

double FaultPlan::reply_delay_s(double t_s) {
  double delay = 0.0;
  for (Active& a : faults_) {
    if (a.fault.rule.kind == FaultKind::reply_delay && window(a, t_s)) {
      ++a.injected;
      // Overlapping delays don't add up: 0.2 s and 0.5 s hold the reply for 0.5 s.
      delay = std::max(delay, a.fault.rule.delay_s);
    }
  }
  return delay;
}

bool FaultPlan::service_stopped(double t_s) {
  bool stopped = false;
  for (Active& a : faults_) {
    if (a.fault.rule.kind == FaultKind::service_stops && t_s >= a.fault.rule.at_s) {
      // Set rather than incremented: this is a lasting state, so the count tells whether it took
      // effect, not how often it was asked about.
      a.injected = 1;
      stopped = true;
    }
  }
  return stopped;
}

double FaultPlan::reply_drip_s(double t_s) {
  double pause = 0.0;
  for (Active& a : faults_) {
    if (a.fault.rule.kind == FaultKind::reply_drip && window(a, t_s)) {
      a.injected = 1;
      pause = std::max(pause, a.fault.rule.delay_s);
    }
  }
  return pause;
}

bool FaultPlan::service_flooding(double t_s) {
  bool flooding = false;
  for (Active& a : faults_) {
    if (a.fault.rule.kind == FaultKind::service_flood && window(a, t_s)) {
      a.injected = 1;
      flooding = true;
    }
  }
  return flooding;
}

nlohmann::ordered_json FaultPlan::summary() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Active& a : faults_) {
    list.push_back({{"fault", a.fault.rule.text}, {"given", a.fault.origin}, {"injected", a.injected}});
  }
  return list;
}

}  // namespace quadsim

#ifndef QUADSIM_FAULT_PLAN_HPP
#define QUADSIM_FAULT_PLAN_HPP

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FaultRule.hpp"

namespace quadsim {

// What happens to one stream message.
struct MessageFaults {
  bool malformed = false;
  bool split = false;
  double split_pause_s = 0.0;
  bool merged = false;
  long padded_bytes = 0;  // 0: not padded
  bool non_finite = false;
  double non_finite_value = 0.0;
  long nesting_depth = 0;  // 0: not replaced by nested arrays
  bool zero_byte = false;
};

// The faults of a run and when they strike; counts every injection. Times
// are simulation seconds.
class FaultPlan {
 public:
  // Stream faults must name one of stream_names; false with a message
  // (naming where the fault was given) otherwise.
  bool bind(std::vector<ScenarioFault> faults, const std::vector<std::string>& stream_names,
            std::string* error);

  // For message number n (from 1) of the stream at index stream at time t_s.
  MessageFaults message_faults(std::size_t stream, long n, double t_s);
  // Whether the stream sends nothing at t_s (silent_stream, rfinder_stop).
  bool silent(std::size_t stream, double t_s);
  // Whether the stream is to be closed at t_s; true once.
  bool closes_now(std::size_t stream, double t_s);
  // Whether setvel number n (from 1) at t_s is to be refused.
  bool setvel_fails(long n, double t_s);
  // How long a reply given at t_s is held back.
  double reply_delay_s(double t_s);
  // Whether the service port has stopped answering at t_s.
  bool service_stopped(double t_s);
  // The pause before each byte of a service reply at t_s; 0: no drip.
  double reply_drip_s(double t_s);
  // Whether unsolicited bytes flood the service clients at t_s.
  bool service_flooding(double t_s);

  // [{"fault": text, "given": origin, "injected": count}, ...]
  nlohmann::ordered_json summary() const;

 private:
  struct Active {
    ScenarioFault fault;
    std::size_t stream = 0;
    long injected = 0;
    bool done = false;  // a once-only fault that has struck
  };

  bool window(const Active& a, double t_s) const {
    return t_s >= a.fault.rule.at_s && t_s < a.fault.rule.at_s + a.fault.rule.for_s;
  }
  // Whether message-level fault a strikes message n at t_s; counts it.
  bool strikes(Active& a, long n, double t_s);

  std::vector<Active> faults_;
};

}  // namespace quadsim

#endif

#ifndef QUADSIM_STATE_HISTORY_HPP
#define QUADSIM_STATE_HISTORY_HPP

#include <cstddef>
#include <vector>

#include "Vehicle.hpp"

namespace quadsim {

// The vehicle's last states, one per physics step, so a sensor can report
// what it saw some steps ago. Before that many steps have passed, the
// oldest state is the one the history began with.
class StateHistory {
 public:
  // Keeps depth steps besides the latest state.
  StateHistory(std::size_t depth, const VehicleState& start);

  void push(const VehicleState& state);
  // The state steps_ago pushes back (0: the latest); steps_ago <= depth.
  const VehicleState& ago(std::size_t steps_ago) const;
  std::size_t depth() const { return states_.size() - 1; }

 private:
  std::vector<VehicleState> states_;
  std::size_t latest_ = 0;
};

}  // namespace quadsim

#endif

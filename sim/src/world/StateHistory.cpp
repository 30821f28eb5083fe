/*
 * Keeps recent vehicle states in a ring buffer of fixed size, where each push overwrites the
 * oldest.
 */
#include "StateHistory.hpp"

#include "contract.hpp"

namespace quadsim {

StateHistory::StateHistory(std::size_t depth, const VehicleState& start) : states_(depth + 1, start) {}

void StateHistory::push(const VehicleState& state) {
  latest_ = latest_ + 1 == states_.size() ? 0 : latest_ + 1;
  states_[latest_] = state;
}

const VehicleState& StateHistory::ago(std::size_t steps_ago) const {
  VELTA_EXPECTS(steps_ago <= depth());
  const std::size_t size = states_.size();
  // Adding size first keeps the unsigned subtraction from wrapping: with size 4 and latest_ 1,
  // three steps ago is (1 + 4 - 3) % 4 = 2.
  return states_[(latest_ + size - steps_ago % size) % size];
}

}  // namespace quadsim

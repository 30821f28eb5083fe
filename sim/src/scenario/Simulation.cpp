/*
 * Advances the vehicle one fixed step at a time and keeps the score and state history in line with
 * it. Range readings are taken from that history, so they depend on the steps made before them.
 */
#include "Simulation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quadsim {

// Members initialise in the order the class declares them: physics_hz_ must stay ahead of
// latency_steps_, and that ahead of history_. A latency of 0.02 s at 200 Hz gives 4 steps.
Simulation::Simulation(const Scenario& scenario, std::vector<RangeFinderMount> mounts)
    : world_(scenario.bounds, scenario.obstacles),
      vehicle_(world_, scenario.start, scenario.hull_radius_m, scenario.vehicle),
      range_finders_(std::move(mounts), scenario.seed, scenario.sensors),
      physics_hz_(scenario.rates.physics_hz),
      dt_s_(1.0 / scenario.rates.physics_hz),
      latency_steps_(static_cast<std::size_t>(std::lround(scenario.sensors.latency_s * physics_hz_))),
      history_(latency_steps_, scenario.start) {
  // RunScore gives this field no default, and step() takes a minimum with it.
  score_.min_clearance_m = vehicle_.clearance_m();
}

void Simulation::step() {
  const Vec3 before = vehicle_.state().position;
  vehicle_.step(dt_s_);
  ++steps_;
  if (latency_steps_ > 0) history_.push(vehicle_.state());
  const Vec3 after = vehicle_.state().position;
  score_.distance_m += std::sqrt((after.x - before.x) * (after.x - before.x) +
                                 (after.y - before.y) * (after.y - before.y) +
                                 (after.z - before.z) * (after.z - before.z));
  const double clearance = vehicle_.clearance_m();
  score_.min_clearance_m = std::min(score_.min_clearance_m, clearance);
  if (clearance < LOW_CLEARANCE_M) score_.low_clearance_s += dt_s_;
  score_.collisions = vehicle_.collisions();
}

double Simulation::measure_range(std::size_t index) {
  // Without latency step() pushes nothing, so the current state is read directly.
  const VehicleState& seen = latency_steps_ > 0 ? history_.ago(latency_steps_) : vehicle_.state();
  return range_finders_.measure(index, world_, seen);
}

}  // namespace quadsim

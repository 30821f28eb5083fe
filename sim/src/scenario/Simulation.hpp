#ifndef QUADSIM_SIMULATION_HPP
#define QUADSIM_SIMULATION_HPP

#include <vector>

#include "LawBands.hpp"
#include "RangeFinderArray.hpp"
#include "RobotConfig.hpp"
#include "Scenario.hpp"
#include "StateHistory.hpp"
#include "Vehicle.hpp"
#include "World.hpp"

namespace quadsim {

// Clearance below this counts as time spent too close: velta's controller
// means to keep this much free distance, its critical band.
constexpr double LOW_CLEARANCE_M = law_bands::CRITICAL_DIST_M;

// How a run went so far.
struct RunScore {
  double distance_m = 0.0;          // flown, 3-D
  double min_clearance_m;           // hull to nearest obstacle; infinity without obstacles
  double low_clearance_s = 0.0;     // time with clearance below LOW_CLEARANCE_M
  int collisions = 0;
};

// The world, the vehicle and its range finders, advanced in fixed physics
// steps by whoever drives it: the real-time loop, or a test that steps it
// directly. Not copyable: the vehicle refers to the world.
class Simulation {
 public:
  Simulation(const Scenario& scenario, std::vector<RangeFinderMount> mounts);
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // One physics step of dt_s(); updates the score.
  void step();

  // steps / rate rather than a sum of steps: 114 steps at 200 Hz are 0.57 s.
  double time_s() const { return static_cast<double>(steps_) / physics_hz_; }
  double dt_s() const { return dt_s_; }
  long steps() const { return steps_; }
  // The reading of the range finder at index, of the vehicle's state the
  // sensors' latency ago (rounded to whole physics steps).
  double measure_range(std::size_t index);

  const World& world() const { return world_; }
  Vehicle& vehicle() { return vehicle_; }
  const Vehicle& vehicle() const { return vehicle_; }
  const RangeFinderArray& range_finders() const { return range_finders_; }
  const RunScore& score() const { return score_; }

 private:
  const World world_;
  Vehicle vehicle_;
  RangeFinderArray range_finders_;
  const double physics_hz_;
  const double dt_s_;
  const std::size_t latency_steps_;
  StateHistory history_;
  long steps_ = 0;
  RunScore score_;
};

}  // namespace quadsim

#endif

#ifndef QUADSIM_RANGE_FINDER_ARRAY_HPP
#define QUADSIM_RANGE_FINDER_ARRAY_HPP

#include <cstdint>
#include <random>
#include <vector>

#include "RobotConfig.hpp"
#include "SensorModel.hpp"
#include "Vehicle.hpp"
#include "World.hpp"

namespace quadsim {

// Range of the single-beam range finders. A beam that meets nothing within
// RANGE_MAX_M reads exactly RANGE_MAX_M, without noise: velta takes exactly
// that value as "nothing detected". Every other reading is clamped to
// [RANGE_MIN_M, RANGE_MAX_M).
constexpr double RANGE_MIN_M = 0.03;
constexpr double RANGE_MAX_M = 6.0;

// The vehicle's range finders: each looks horizontally from its mount pose,
// along a pencil beam or over a cone as the sensor model says (a cone as
// wide as the sensor's field of view where the robot configuration gives
// one, else the model's width), with seeded
// Gaussian noise of its standard deviation; a reading may miss its echo
// (the dropout probability) and then reads RANGE_MAX_M. Noise and dropouts
// draw from generators of their own, both from the seed, so a dropout
// probability leaves the noise sequence of a run as it was. Readings are
// single-precision values, as the real simulator's are. Latency is the
// caller's: it passes the state the reading is of.
class RangeFinderArray {
 public:
  // Precondition: the model's values pass the checks of SensorModel.hpp.
  RangeFinderArray(std::vector<RangeFinderMount> mounts, std::uint64_t seed, const SensorModel& model);

  // The reading of the sensor at index (0 .. count()-1) for the vehicle in
  // state among world's obstacles. Draws noise and dropouts, so the order of
  // calls matters for the sequence of values.
  double measure(std::size_t index, const World& world, const VehicleState& state);

  std::size_t count() const { return mounts_.size(); }
  const RangeFinderMount& mount(std::size_t index) const { return mounts_[index]; }

 private:
  // The true distance to the nearest surface the sensor sees, if within range.
  std::optional<double> true_range(const RangeFinderMount& mount, const World& world,
                                   const VehicleState& state) const;
  bool drops_out();

  std::vector<RangeFinderMount> mounts_;
  const RangeModel model_;
  const double half_width_rad_;  // of a sensor without a field of view of its own
  const double dropout_;
  std::mt19937_64 random_;
  std::mt19937_64 dropout_random_;
};

// The true distance plus noise, as the range finder reports it: clamped as
// above and rounded to single precision, never reaching RANGE_MAX_M.
double noisy_range(double true_distance_m, double noise_m);

}  // namespace quadsim

#endif

#ifndef QUADSIM_RANGE_FINDER_ARRAY_HPP
#define QUADSIM_RANGE_FINDER_ARRAY_HPP

#include <cstdint>
#include <random>
#include <vector>

#include "RobotConfig.hpp"
#include "Vehicle.hpp"
#include "World.hpp"

// Range of the single-beam range finders. A beam that meets nothing within
// RANGE_MAX_M reads exactly RANGE_MAX_M, without noise: velta takes exactly
// that value as "nothing detected". Every other reading is clamped to
// [RANGE_MIN_M, RANGE_MAX_M).
constexpr double RANGE_MIN_M = 0.03;
constexpr double RANGE_MAX_M = 6.0;

// The vehicle's range finders: one horizontal beam each, from its mount
// pose, with seeded Gaussian noise of its standard deviation. Readings are
// single-precision values, as the real simulator's are.
class RangeFinderArray {
 public:
  RangeFinderArray(std::vector<RangeFinderMount> mounts, std::uint64_t seed);

  // The reading of the sensor at index (0 .. count()-1) for the vehicle in
  // state among world's obstacles. Draws noise, so the order of calls matters
  // for the sequence of values.
  double measure(std::size_t index, const World& world, const VehicleState& state);

  std::size_t count() const { return mounts_.size(); }
  const RangeFinderMount& mount(std::size_t index) const { return mounts_[index]; }

 private:
  std::vector<RangeFinderMount> mounts_;
  std::mt19937_64 random_;
};

// The true distance plus noise, as the range finder reports it: clamped as
// above and rounded to single precision, never reaching RANGE_MAX_M.
double noisy_range(double true_distance_m, double noise_m);

#endif

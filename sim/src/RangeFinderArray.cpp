/*
 * Simulates the beams by casting a ray from each mount's place in the world and adding noise to
 * what it hits.
 */
#include "RangeFinderArray.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

RangeFinderArray::RangeFinderArray(std::vector<RangeFinderMount> mounts, std::uint64_t seed)
    : mounts_(std::move(mounts)), random_(seed) {}

double RangeFinderArray::measure(std::size_t index, const World& world, const VehicleState& state) {
  const RangeFinderMount& mount = mounts_[index];
  const Vec2 origin = Vec2{state.position.x, state.position.y} + rotate({mount.x_m, mount.y_m}, state.yaw);
  const std::optional<double> hit = world.ray_cast(origin, state.yaw + mount.yaw_rad, RANGE_MAX_M);
  if (!hit || *hit >= RANGE_MAX_M) return RANGE_MAX_M;
  double noise = 0.0;
  // A sensor without noise draws nothing, which leaves the random sequence of the others unmoved;
  // the distribution also requires a deviation above 0.
  if (mount.std_dev_m > 0.0) noise = std::normal_distribution<double>(0.0, mount.std_dev_m)(random_);
  return noisy_range(*hit, noise);
}

double noisy_range(double true_distance_m, double noise_m) {
  // The largest float below 6.0, about 5.9999995: a hit at 5.9 with noise 0.2 reads this, not
  // "nothing detected".
  const float below_max = std::nextafter(static_cast<float>(RANGE_MAX_M), 0.0f);
  const float reading = static_cast<float>(
      std::clamp(true_distance_m + noise_m, RANGE_MIN_M, static_cast<double>(below_max)));
  return std::clamp(reading, static_cast<float>(RANGE_MIN_M), below_max);
}

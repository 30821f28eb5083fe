/*
 * Simulates one range reading per call: measure casts from the sensor's mount into the world,
 * decides whether the echo is lost, draws noise and has noisy_range bring the sum into the
 * reportable range. The two random generators advance as readings are taken, so a run repeats only
 * if the sensors are measured in the same sequence with the same seed.
 */
#include "RangeFinderArray.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "contract.hpp"

namespace quadsim {

namespace {
// Told apart from the noise generator's seed, so the two sequences differ.
constexpr std::uint64_t DROPOUT_SEED_SALT = 0x5d0f7a3c9e1b2468ULL;
// A 64-bit draw's top 53 bits as a double in [0, 1).
constexpr int UNIFORM_SHIFT = 11;
constexpr double UNIFORM_SCALE = 0x1.0p-53;

std::uint64_t dropout_seed(std::uint64_t seed) {
  // seed_seq works on 32-bit words, so seed and salt each go in as two halves.
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(DROPOUT_SEED_SALT),
                         static_cast<std::uint32_t>(DROPOUT_SEED_SALT >> 32)};
  std::uint64_t value[1];
  sequence.generate(value, value + 1);
  return value[0];
}
}  // namespace

RangeFinderArray::RangeFinderArray(std::vector<RangeFinderMount> mounts, std::uint64_t seed,
                                   const SensorModel& model)
    : mounts_(std::move(mounts)),
      model_(model.model),
      half_width_rad_(0.5 * model.cone_width_deg * M_PI / 180.0),
      dropout_(model.dropout),
      random_(seed),
      dropout_random_(dropout_seed(seed)) {
  // The checks return a complaint or none, hence the negation. The cone width must be valid for
  // the ray model too.
  VELTA_EXPECTS(!check_cone_width_deg(model.cone_width_deg));
  VELTA_EXPECTS(!check_dropout(model.dropout));
  VELTA_EXPECTS(!check_latency_s(model.latency_s));
}

std::optional<double> RangeFinderArray::true_range(const RangeFinderMount& mount, const World& world,
                                                   const VehicleState& state) const {
  // Only the yaw turns the mount offset and the beam; height, pitch and roll have no effect on the
  // reading.
  const Vec2 origin = Vec2{state.position.x, state.position.y} + rotate({mount.x_m, mount.y_m}, state.yaw);
  const double heading = state.yaw + mount.yaw_rad;
  if (model_ == RangeModel::cone) {
    const double half_width_rad =
        mount.field_of_view_deg ? 0.5 * *mount.field_of_view_deg * M_PI / 180.0 : half_width_rad_;
    return world.cone_cast(make_cone(origin, heading, half_width_rad), RANGE_MAX_M);
  }
  return world.ray_cast(origin, heading, RANGE_MAX_M);
}

bool RangeFinderArray::drops_out() {
  if (dropout_ <= 0.0) return false;
  // The draw stays below 1, so a probability of 1 loses every echo.
  return static_cast<double>(dropout_random_() >> UNIFORM_SHIFT) * UNIFORM_SCALE < dropout_;
}

double RangeFinderArray::measure(std::size_t index, const World& world, const VehicleState& state) {
  VELTA_EXPECTS(index < count());
  const RangeFinderMount& mount = mounts_[index];
  const std::optional<double> hit = true_range(mount, world, state);
  // Drawn before the early return below, so with dropouts enabled each call uses exactly one
  // dropout draw, whether or not the beam hits something.
  const bool dropped = drops_out();
  if (!hit || *hit >= RANGE_MAX_M) return RANGE_MAX_M;
  // Drawn for a lost echo too, so the readings that do arrive are the ones
  // of the same run without dropouts.
  double noise = 0.0;
  // A normal distribution needs a positive deviation, so a noiseless sensor draws nothing. Making
  // it afresh for each reading keeps any value it has saved from reaching another sensor.
  if (mount.std_dev_m > 0.0) noise = std::normal_distribution<double>(0.0, mount.std_dev_m)(random_);
  return dropped ? RANGE_MAX_M : noisy_range(*hit, noise);
}

double noisy_range(double true_distance_m, double noise_m) {
  // The largest float under 6, about 5.9999995. A hit at 5.99 with noise 0.05 gives 6.04 and is
  // reported as this value, so a real echo is never taken for "nothing detected".
  const float below_max = std::nextafter(static_cast<float>(RANGE_MAX_M), 0.0f);
  const float reading = static_cast<float>(
      std::clamp(true_distance_m + noise_m, RANGE_MIN_M, static_cast<double>(below_max)));
  return std::clamp(reading, static_cast<float>(RANGE_MIN_M), below_max);
}

}  // namespace quadsim

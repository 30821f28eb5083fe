#ifndef QUADSIM_SENSOR_MODEL_HPP
#define QUADSIM_SENSOR_MODEL_HPP

#include <optional>
#include <string>

namespace quadsim {

// How the range finders see the world, the same for every one of them.
enum class RangeModel {
  ray,   // a pencil beam along the sensor's axis
  cone,  // the nearest surface anywhere within the sensor's cone
};

// The SRF08's beam: the engine's laser description gives every range
// finder this detection angle.
constexpr double DEFAULT_CONE_WIDTH_DEG = 30.0;
// Beyond this full width the cone is no longer a convex wedge, which the
// exact cone cast needs.
constexpr double MAX_CONE_WIDTH_DEG = 179.0;
// Latency is kept as a history of physics steps; this bounds it.
constexpr double MAX_LATENCY_S = 5.0;
constexpr RangeModel DEFAULT_RANGE_MODEL = RangeModel::ray;

struct SensorModel {
  RangeModel model = DEFAULT_RANGE_MODEL;
  double cone_width_deg = DEFAULT_CONE_WIDTH_DEG;  // full width; used by the cone model
  double dropout = 0.0;    // probability that a reading misses its echo and reads the maximum
  double latency_s = 0.0;  // a reading reports the distance of this long ago
};

// "ray" or "cone".
const char* range_model_name(RangeModel model);
// The model of that name; none for any other text.
std::optional<RangeModel> parse_range_model(const std::string& name);

// Each returns what is wrong with the value, or none; the scenario file and
// the command line both check with these.
std::optional<std::string> check_cone_width_deg(double value);
std::optional<std::string> check_dropout(double value);
std::optional<std::string> check_latency_s(double value);

}  // namespace quadsim

#endif

/*
 * Translates range model names and decides which sensor model values are acceptable. A check's
 * complaint is a text fragment that callers can put into a message of their own.
 */
#include "SensorModel.hpp"

#include <cstdio>

namespace quadsim {

namespace {
std::string number_text(double value) {
  char text[32];
  // %g leaves out trailing zeros, so the limit reads "179" and not "179.000000".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
}  // namespace

const char* range_model_name(RangeModel model) { return model == RangeModel::cone ? "cone" : "ray"; }

std::optional<RangeModel> parse_range_model(const std::string& name) {
  if (name == "ray") return RangeModel::ray;
  if (name == "cone") return RangeModel::cone;
  return std::nullopt;
}

std::optional<std::string> check_cone_width_deg(double value) {
  // Phrased as the accepted range so that NaN, which fails every comparison, is refused; the
  // checks below do the same.
  if (value > 0.0 && value <= MAX_CONE_WIDTH_DEG) return std::nullopt;
  return "a full width above 0 and at most " + number_text(MAX_CONE_WIDTH_DEG) + " degrees is needed";
}

std::optional<std::string> check_dropout(double value) {
  if (value >= 0.0 && value <= 1.0) return std::nullopt;
  return std::string("a probability from 0 to 1 is needed");
}

std::optional<std::string> check_latency_s(double value) {
  if (value >= 0.0 && value <= MAX_LATENCY_S) return std::nullopt;
  return "a latency from 0 to " + number_text(MAX_LATENCY_S) + " s is needed";
}

}  // namespace quadsim

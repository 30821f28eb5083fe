#include "velta.hpp"

#include <cstdio>

namespace {
// "%g" of a double never needs more than this: sign, 6 digits, point, "e-308".
constexpr int MAX_G_TEXT_BYTES = 32;
}  // namespace

std::string format_g(double value) {
  char text[MAX_G_TEXT_BYTES];
  const int length = std::snprintf(text, sizeof text, "%g", value);
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

namespace {
std::string six_fields(double a, double b, double c, double d, double e, double f) {
  std::string text = format_g(a);
  for (double value : {b, c, d, e, f}) {
    text += ' ';
    text += format_g(value);
  }
  return text;
}
}  // namespace

Pose::Pose(double x, double y, double z, double yaw, double pitch, double roll)
    : x(x), y(y), z(z), yaw(yaw), pitch(pitch), roll(roll) {}

std::string Pose::to_string() const { return six_fields(x, y, z, yaw, pitch, roll); }

Velocity::Velocity(double vx, double vy, double vz, double vyaw, double vpitch, double vroll)
    : vx(vx), vy(vy), vz(vz), vyaw(vyaw), vpitch(vpitch), vroll(vroll) {}

std::string Velocity::to_string() const { return six_fields(vx, vy, vz, vyaw, vpitch, vroll); }

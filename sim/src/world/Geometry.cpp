/*
 * Measures how far a ray or a cone reaches before it meets a circle or a turned box, and builds
 * the boxes and cones for it. Box work is done in the box's own frame, where each axis can be
 * handled by itself. The cone casts combine closest_point() with ray_cast() along the cone's two
 * edges. The functions keep no state.
 */
#include "Geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "contract.hpp"

namespace quadsim {

namespace {
// A ray direction component below this counts as parallel to a box side.
constexpr double PARALLEL_EPSILON = 1e-12;

struct LocalRay {
  Vec2 origin;
  Vec2 dir;
};

// The ray in the box's own frame, where the box is axis-aligned about 0.
LocalRay to_box_frame(const OrientedBox& box, Vec2 origin, Vec2 dir) {
  // A rotation keeps lengths, so a distance t along the local ray is the same distance in the
  // world.
  return {rotate(origin - box.centre, -box.heading_rad), rotate(dir, -box.heading_rad)};
}

// Narrows [t_near, t_far] to the slab |o + t d| <= half of one axis; false when it is empty.
bool clip_slab(double o, double d, double half, double& t_near, double& t_far) {
  // There is no crossing to divide for: the ray stays inside this slab, or outside it, for its
  // whole length.
  if (std::fabs(d) < PARALLEL_EPSILON) return std::fabs(o) <= half;
  double t1 = (-half - o) / d;
  double t2 = (half - o) / d;
  // With o = 5, d = -1 and half = 1 the crossings come as 6 and 4; the swap makes t1 the entry.
  if (t1 > t2) std::swap(t1, t2);
  t_near = std::max(t_near, t1);
  t_far = std::min(t_far, t2);
  return t_near <= t_far;
}

std::optional<double> nearer(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

template <class Shape>
std::optional<double> cone_cast_convex(const Shape& shape, const Cone& cone) {
  const Vec2 offset = closest_point(shape, cone.apex) - cone.apex;
  const double distance = norm(offset);
  if (!(distance > 0.0)) return 0.0;
  // Compares angles without acos: for offset (4, 3), axis (1, 0) and a half width of 30 degrees, 4
  // is below 5 * 0.866 = 4.33, so the closest point is outside and the edges decide.
  if (dot(offset, cone.axis) >= distance * cone.cos_half_width) return distance;
  return nearer(ray_cast(shape, cone.apex, cone.left_edge), ray_cast(shape, cone.apex, cone.right_edge));
}
}  // namespace

double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

double norm(Vec2 a) { return std::hypot(a.x, a.y); }

Vec2 rotate(Vec2 a, double angle_rad) {
  const double c = std::cos(angle_rad);
  const double s = std::sin(angle_rad);
  return {c * a.x - s * a.y, s * a.x + c * a.y};
}

Vec2 heading_vector(double angle_rad) { return {std::cos(angle_rad), std::sin(angle_rad)}; }

// remainder() gives [-pi, pi], so only -pi has to move to +pi; 1.5 pi becomes -0.5 pi.
double wrap_angle(double angle_rad) {
  double wrapped = std::remainder(angle_rad, 2.0 * M_PI);
  if (wrapped <= -M_PI) wrapped += 2.0 * M_PI;
  return wrapped;
}

OrientedBox box_from_wall(Vec2 a, Vec2 b, double thickness_m) {
  const Vec2 along = b - a;
  return {0.5 * (a + b), 0.5 * norm(along), 0.5 * thickness_m, std::atan2(along.y, along.x)};
}

OrientedBox box_from_corners(Vec2 low, Vec2 high) {
  // Swapped corners would give negative half extents, and std::clamp in closest_point() is
  // undefined when its low bound exceeds its high one.
  VELTA_EXPECTS(low.x <= high.x && low.y <= high.y);
  return {0.5 * (low + high), 0.5 * (high.x - low.x), 0.5 * (high.y - low.y), 0.0};
}

// Solves t*t + 2*b*t + c = 0, a form that needs a unit dir. From (0, 0) along +x to a circle of
// radius 1 at (5, 0), b is -5, c is 24, the discriminant is 1 and t is 4.
std::optional<double> ray_cast(const Circle& circle, Vec2 origin, Vec2 dir) {
  const Vec2 f = origin - circle.centre;
  const double c = dot(f, f) - circle.radius_m * circle.radius_m;
  if (c <= 0.0) return 0.0;
  const double b = dot(f, dir);
  const double discriminant = b * b - c;
  if (discriminant < 0.0) return std::nullopt;
  const double t = -b - std::sqrt(discriminant);
  // c is positive here, so both roots share a sign: a negative first one puts the whole circle
  // behind the origin.
  if (t < 0.0) return std::nullopt;
  return t;
}

std::optional<double> ray_cast(const OrientedBox& box, Vec2 origin, Vec2 dir) {
  const LocalRay ray = to_box_frame(box, origin, dir);
  double t_near = -std::numeric_limits<double>::infinity();
  double t_far = std::numeric_limits<double>::infinity();
  if (!clip_slab(ray.origin.x, ray.dir.x, box.half_length_m, t_near, t_far)) return std::nullopt;
  if (!clip_slab(ray.origin.y, ray.dir.y, box.half_width_m, t_near, t_far)) return std::nullopt;
  // The box lies wholly behind the origin. If only t_near is negative, the origin is in the box
  // and the result is 0.
  if (t_far < 0.0) return std::nullopt;
  return std::max(t_near, 0.0);
}

Cone make_cone(Vec2 apex, double heading_rad, double half_width_rad) {
  return {apex, heading_vector(heading_rad), heading_vector(heading_rad + half_width_rad),
          heading_vector(heading_rad - half_width_rad), std::cos(half_width_rad)};
}

std::optional<double> cone_cast(const Circle& circle, const Cone& cone) { return cone_cast_convex(circle, cone); }

std::optional<double> cone_cast(const OrientedBox& box, const Cone& cone) { return cone_cast_convex(box, cone); }

Vec2 closest_point(const Circle& circle, Vec2 p) {
  const Vec2 from_centre = p - circle.centre;
  const double distance = norm(from_centre);
  if (distance <= circle.radius_m) return p;
  return circle.centre + (circle.radius_m / distance) * from_centre;
}

Vec2 closest_point(const OrientedBox& box, Vec2 p) {
  const Vec2 local = rotate(p - box.centre, -box.heading_rad);
  // Each axis clamps alone: with half extents 2 and 1, local (5, 0.5) goes to (2, 0.5).
  const Vec2 clamped{std::clamp(local.x, -box.half_length_m, box.half_length_m),
                     std::clamp(local.y, -box.half_width_m, box.half_width_m)};
  return box.centre + rotate(clamped, box.heading_rad);
}

bool contains(const Circle& circle, Vec2 p) { return norm(p - circle.centre) <= circle.radius_m; }

bool contains(const OrientedBox& box, Vec2 p) {
  const Vec2 local = rotate(p - box.centre, -box.heading_rad);
  return std::fabs(local.x) <= box.half_length_m && std::fabs(local.y) <= box.half_width_m;
}

}  // namespace quadsim

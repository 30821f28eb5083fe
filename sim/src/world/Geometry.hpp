#ifndef QUADSIM_GEOMETRY_HPP
#define QUADSIM_GEOMETRY_HPP

// Plane geometry of the simulated world: obstacles are prisms of unlimited
// height, so everything the range finders and the hull meet is 2-D.
// Pure functions only; all lengths in metres, angles in radians.

#include <optional>

namespace quadsim {

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(double s, Vec2 a) { return {s * a.x, s * a.y}; }
double dot(Vec2 a, Vec2 b);
double norm(Vec2 a);
// a rotated counter-clockwise by angle_rad.
Vec2 rotate(Vec2 a, double angle_rad);
// The unit vector of the heading angle_rad (0 is +x, pi/2 is +y).
Vec2 heading_vector(double angle_rad);
// angle_rad wrapped into (-pi, pi].
double wrap_angle(double angle_rad);

struct Circle {
  Vec2 centre;
  double radius_m = 0.0;
};

// A rectangle with half extents along its own axes, turned by heading_rad
// about its centre. Walls and axis-aligned boxes are both this shape.
struct OrientedBox {
  Vec2 centre;
  double half_length_m = 0.0;  // along the box's own x axis
  double half_width_m = 0.0;   // along the box's own y axis
  double heading_rad = 0.0;
};

// The wall from a to b with the given thickness, its ends cut square at a and b.
OrientedBox box_from_wall(Vec2 a, Vec2 b, double thickness_m);
// The axis-aligned box between the corners low and high (low.x <= high.x, low.y <= high.y).
OrientedBox box_from_corners(Vec2 low, Vec2 high);

// Distance along the ray from origin in the unit direction dir to the first
// point of the shape; 0 when origin lies in it; none when the ray misses it.
std::optional<double> ray_cast(const Circle& circle, Vec2 origin, Vec2 dir);
std::optional<double> ray_cast(const OrientedBox& box, Vec2 origin, Vec2 dir);

// A sensor's cone in the plane: the wedge of half_width_rad (below pi/2)
// either side of axis, from apex. Its edges are kept as unit vectors, so a
// cone is built once per reading and cast against every obstacle.
struct Cone {
  Vec2 apex;
  Vec2 axis;        // unit
  Vec2 left_edge;   // unit, axis turned by +half width
  Vec2 right_edge;  // unit, axis turned by -half width
  double cos_half_width = 1.0;
};
Cone make_cone(Vec2 apex, double heading_rad, double half_width_rad);

// Distance from the cone's apex to the nearest point of the shape that lies
// in the cone (edges included); 0 when the apex lies in it; none when no
// point of the shape lies in the cone. Exact: the shapes are convex, so the
// nearest point is either the shape's closest point to the apex or lies on
// one of the two edges.
std::optional<double> cone_cast(const Circle& circle, const Cone& cone);
std::optional<double> cone_cast(const OrientedBox& box, const Cone& cone);

// The point of the shape nearest to p; p itself when p lies in the shape.
Vec2 closest_point(const Circle& circle, Vec2 p);
Vec2 closest_point(const OrientedBox& box, Vec2 p);

// Whether p lies in the shape (its boundary included).
bool contains(const Circle& circle, Vec2 p);
bool contains(const OrientedBox& box, Vec2 p);

}  // namespace quadsim

#endif

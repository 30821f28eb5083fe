#ifndef QUADSIM_WORLD_HPP
#define QUADSIM_WORLD_HPP

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Geometry.hpp"

namespace quadsim {

// One obstacle of the world, named as in its scenario file.
struct Obstacle {
  std::string name;
  std::variant<Circle, OrientedBox> shape;
};

// The rectangle of the map that obstacles and the start pose must lie in.
// It is no wall: beams and the vehicle pass its edges freely.
struct Bounds {
  Vec2 low{-10.0, -10.0};
  Vec2 high{10.0, 10.0};
};

// The static obstacles of a scenario. Immutable after construction, so one
// world may be read from any thread.
class World {
 public:
  World() = default;
  World(Bounds bounds, std::vector<Obstacle> obstacles);

  // Distance from origin along heading_rad to the nearest obstacle surface,
  // when one lies within max_range_m (0 when origin is inside an obstacle).
  std::optional<double> ray_cast(Vec2 origin, double heading_rad, double max_range_m) const;

  // Distance from the cone's apex to the nearest obstacle surface within
  // the cone, when one lies within max_range_m (0 when the apex is inside an
  // obstacle).
  std::optional<double> cone_cast(const Cone& cone, double max_range_m) const;

  // Distance from p to the nearest obstacle, 0 inside one; infinity in a
  // world without obstacles.
  double distance(Vec2 p) const;

  // The unit vector pointing from the nearest obstacle towards p; none in a
  // world without obstacles or when p touches or lies in the nearest one.
  std::optional<Vec2> away_normal(Vec2 p) const;

  // Whether p lies in an obstacle (its boundary included).
  bool occupied(Vec2 p) const;

  const Bounds& bounds() const { return bounds_; }
  const std::vector<Obstacle>& obstacles() const { return obstacles_; }

 private:
  Bounds bounds_;
  std::vector<Obstacle> obstacles_;
};

}  // namespace quadsim

#endif

/*
 * Answers range and proximity queries by scanning the obstacles in order, with std::visit choosing
 * the geometry function for each shape. The two casts share one nearest-hit search and differ in
 * the callable they hand it, while distance and away_normal measure from each shape's closest
 * point. No query modifies the world.
 */
#include "World.hpp"

#include <limits>
#include <utility>

namespace quadsim {

namespace {
Vec2 closest_point_of(const Obstacle& obstacle, Vec2 p) {
  return std::visit([p](const auto& shape) { return closest_point(shape, p); }, obstacle.shape);
}

// The nearest hit within max_range_m of cast, called with each obstacle's shape.
template <class Cast>
std::optional<double> nearest_hit(const std::vector<Obstacle>& obstacles, double max_range_m, const Cast& cast) {
  std::optional<double> nearest;
  for (const Obstacle& obstacle : obstacles) {
    const std::optional<double> hit = std::visit(cast, obstacle.shape);
    // The range limit is inclusive: with 5 m, hits at 6, 5 and 4 leave 4.
    if (hit && *hit <= max_range_m && (!nearest || *hit < *nearest)) nearest = hit;
  }
  return nearest;
}
}  // namespace

World::World(Bounds bounds, std::vector<Obstacle> obstacles)
    : bounds_(bounds), obstacles_(std::move(obstacles)) {}

std::optional<double> World::ray_cast(Vec2 origin, double heading_rad, double max_range_m) const {
  const Vec2 dir = heading_vector(heading_rad);
  // The qualification is needed because the member of the same name hides the free function here.
  return nearest_hit(obstacles_, max_range_m, [&](const auto& shape) { return quadsim::ray_cast(shape, origin, dir); });
}

std::optional<double> World::cone_cast(const Cone& cone, double max_range_m) const {
  return nearest_hit(obstacles_, max_range_m, [&](const auto& shape) { return quadsim::cone_cast(shape, cone); });
}

double World::distance(Vec2 p) const {
  double nearest = std::numeric_limits<double>::infinity();
  for (const Obstacle& obstacle : obstacles_) {
    const double d = norm(p - closest_point_of(obstacle, p));
    if (d < nearest) nearest = d;
  }
  return nearest;
}

std::optional<Vec2> World::away_normal(Vec2 p) const {
  double nearest = std::numeric_limits<double>::infinity();
  Vec2 away;
  for (const Obstacle& obstacle : obstacles_) {
    const Vec2 offset = p - closest_point_of(obstacle, p);
    const double d = norm(offset);
    if (d < nearest) {
      nearest = d;
      away = offset;
    }
  }
  // Zero has no direction to scale, and infinity means the loop found no obstacle.
  if (!(nearest > 0.0) || nearest == std::numeric_limits<double>::infinity()) return std::nullopt;
  // An offset of (3, 4) has length 5 and becomes (0.6, 0.8).
  return (1.0 / nearest) * away;
}

bool World::occupied(Vec2 p) const {
  for (const Obstacle& obstacle : obstacles_) {
    if (std::visit([p](const auto& shape) { return contains(shape, p); }, obstacle.shape)) return true;
  }
  return false;
}

}  // namespace quadsim

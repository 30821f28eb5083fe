/*
 * Keeps one echo per range finder as a point in the pose's frame, so that it stays put while the
 * vehicle moves and turns. Each cycle calls move_to first, then remember, then recall, which
 * returns only echoes not renewed since that move_to.
 */
#include "ObstacleMemory.hpp"

#include <cmath>

namespace velta {

ObstacleMemory::ObstacleMemory(double keep_s, double travel_m)
    : keep(keep_s), keep_travel_m(travel_m) {}

bool ObstacleMemory::move_to(const Pose& p, std::optional<TimePoint> arrived, TimePoint now, double stale_after_s) {
  if (!arrived || std::chrono::duration<double>(now - *arrived).count() > stale_after_s) {
    pose.reset();
    echoes.clear();
    return false;
  }
  // Adds up path length, not displacement: 1 m out and 1 m back ages an echo by 2 m.
  if (pose) odometer_m += std::hypot(p.x - pose->x, p.y - pose->y);
  pose = p;
  for (auto& [id, echo] : echoes) echo.this_cycle = false;
  return true;
}

void ObstacleMemory::remember(int id, BodyPoint echo, TimePoint now) {
  if (!pose) return;
  const double c = std::cos(pose->yaw);
  const double s = std::sin(pose->yaw);
  // At (2, 1) with a yaw of 90 degrees, an echo at (1, 0) is stored as (2, 2).
  echoes[id] = {pose->x + c * echo.x - s * echo.y, pose->y + s * echo.x + c * echo.y, now, odometer_m, true};
}

std::vector<ObstacleMemory::BodyPoint> ObstacleMemory::recall(TimePoint now) {
  std::vector<BodyPoint> kept;
  if (!pose) return kept;
  const double c = std::cos(pose->yaw);
  const double s = std::sin(pose->yaw);
  for (auto it = echoes.begin(); it != echoes.end();) {
    const Echo& e = it->second;
    if (now - e.seen > keep || odometer_m - e.odometer_m > keep_travel_m) {
      it = echoes.erase(it);
      continue;
    }
    if (!e.this_cycle) {
      const double dx = e.x - pose->x;
      const double dy = e.y - pose->y;
      kept.push_back({c * dx + s * dy, -s * dx + c * dy});
    }
    ++it;
  }
  return kept;
}

}  // namespace velta

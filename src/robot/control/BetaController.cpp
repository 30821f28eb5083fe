#include "BetaController.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "Robot.hpp"

namespace {
constexpr const char* BETA_NAME = "BetaController";
constexpr const char* BETA_TAG = "<[BETA CONTROLLER]>";
constexpr double NOTHING_NEAR_M = std::numeric_limits<double>::infinity();
}  // namespace

BetaController::BetaController(Robot* controlled, BreezySLAM* bs, SteadyClock steady_clock)
    : AlphaController(controlled, bs, std::move(steady_clock), BETA_NAME, BETA_TAG) {
  sector_law::SectorMask watched{};
  for (int id = 1; id <= robot->get_num_of_sensors(); ++id) {
    const Sensor* sensor = robot->get_sensor(id);
    if (sensor == nullptr) continue;
    const int sector = sector_law::sector_of_mount_yaw(sensor->get_mount_pose().yaw);
    watchers.push_back({id, sector, sector_law::NO_DISTANCE_M, sector_law::NO_DISTANCE_M,
                        sector_law::NO_DISTANCE_M, sensor->get_mount_pose(), std::nullopt});
    watched[sector] = true;
  }
  every_sector_watched = std::all_of(watched.begin(), watched.end(), [](bool w) { return w; });
}

bool BetaController::sensors_usable() { return every_sector_watched; }

void BetaController::update() {
  log_message(pose_logger, robot->get_pose().to_string());
  if (!sensors_usable()) {
    err((std::string(BETA_TAG) + " Unexpected sensor configuration: a sector no range finder watches!").c_str());
    return;
  }
  sector_law::SectorArray nearest;
  nearest.fill(NOTHING_NEAR_M);
  sectors_blind.fill(false);
  for (Watcher& w : watchers) {
    const std::optional<double> range_m = fresh_range(w.id);
    w.filtered_m.reset();
    if (!range_m) {
      sectors_blind[w.sector] = true;
      w.org = w.prev = w.prev_prev = sector_law::NO_DISTANCE_M;
      continue;
    }
    w.prev_prev = w.prev;
    w.prev = w.org;
    w.org = *range_m;
    const double range = w.prev_prev > 0 ? sector_law::filter_three(w.org, w.prev, w.prev_prev) : w.org;
    w.filtered_m = range;
    nearest[w.sector] = std::min(nearest[w.sector], range - QUAD_SIZE);
  }
  if (memory) recall_remembered(nearest);
  for (int k = 0; k < NUM_OF_SECTORS; ++k) {
    obstacle_distances_m[k] = sectors_blind[k] ? sector_law::NO_DISTANCE_M : nearest[k];
    if (obstacle_distances_m[k] > sector_law::MAX_PLAUSIBLE_DIST_M) {
      std::cout << "Strange meas: " << obstacle_distances_m[k] << "\n";
    }
  }
}

void BetaController::set_memory(double keep_s) {
  if (keep_s > 0) {
    memory.emplace(keep_s, MEMORY_TRAVEL_M);
  } else {
    memory.reset();
  }
}

void BetaController::recall_remembered(sector_law::SectorArray& nearest) {
  const ReadingWatch::TimePoint now = robot->now();
  if (!memory->move_to(robot->get_pose(), robot->get_pose_arrival(), now, robot->get_stale_after_s())) return;
  for (const Watcher& w : watchers) {
    // Only what could soon matter is kept: an echo within the near band.
    if (!w.filtered_m || *w.filtered_m - QUAD_SIZE >= NEAR_DIST_M) continue;
    memory->remember(w.id,
                     {w.mount.x + *w.filtered_m * std::cos(w.mount.yaw), w.mount.y + *w.filtered_m * std::sin(w.mount.yaw)},
                     now);
  }
  for (const ObstacleMemory::BodyPoint& p : memory->recall(now)) {
    const int k = sector_law::sector_of_mount_yaw(std::atan2(p.y, p.x));
    // A blind sector stays blind: what is remembered never stands in for a
    // range finder that says nothing.
    if (sectors_blind[k]) continue;
    nearest[k] = std::min(nearest[k], std::hypot(p.x, p.y) - QUAD_SIZE);
  }
}

sector_law::LawParams BetaController::law_params() const {
  sector_law::LawParams params = AlphaController::law_params();
  params.slow_when_near_ahead = true;
  return params;
}

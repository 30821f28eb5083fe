/*
 * Turns range-finder readings into one obstacle distance per sector, on top of the behaviour
 * inherited from AlphaController. The constructor assigns sensors to sectors by mounting yaw,
 * once, so they must be registered with the robot beforehand. Each update then reads them through
 * the inherited fresh_range and refuses to run if a sector has no sensor.
 */
#include "BetaController.hpp"

#include <algorithm>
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
                        sector_law::NO_DISTANCE_M});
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
    if (!range_m) {
      // One silent range finder blinds its whole sector, even if another there still reads.
      // Clearing its history keeps readings from before the gap out of the filter.
      sectors_blind[w.sector] = true;
      w.org = w.prev = w.prev_prev = sector_law::NO_DISTANCE_M;
      continue;
    }
    w.prev_prev = w.prev;
    w.prev = w.org;
    w.org = *range_m;
    // Filtering needs three fresh readings in a row: after 2.0, 2.1 and 2.2, prev_prev is 2.0;
    // until then the newest reading counts unfiltered.
    const double range = w.prev_prev > 0 ? sector_law::filter_three(w.org, w.prev, w.prev_prev) : w.org;
    nearest[w.sector] = std::min(nearest[w.sector], range - QUAD_SIZE);
  }
  for (int k = 0; k < NUM_OF_SECTORS; ++k) {
    // A sector that is not blind has had at least one reading, so the infinite start value has
    // been replaced by a minimum.
    obstacle_distances_m[k] = sectors_blind[k] ? sector_law::NO_DISTANCE_M : nearest[k];
    if (obstacle_distances_m[k] > sector_law::MAX_PLAUSIBLE_DIST_M) {
      std::cout << "Strange meas: " << obstacle_distances_m[k] << "\n";
    }
  }
}

sector_law::LawParams BetaController::law_params() const {
  sector_law::LawParams params = AlphaController::law_params();
  params.slow_when_near_ahead = true;
  return params;
}

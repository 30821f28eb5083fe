#include "AlphaController.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "Robot.hpp"

namespace velta {

namespace {
constexpr double NOTHING_NEAR_M = std::numeric_limits<double>::infinity();
}  // namespace

sector_law::LawParams AlphaController::averaged_law() {
  sector_law::LawParams law;
  // Summed, the pushes of a corridor's two walls (ten sectors critical in a
  // 1.0 m corridor) have a lateral gain of about 7.6 /s against about 0.45 s
  // of sensing-to-motion delay, and the vehicle swings from wall to wall into
  // them; their mean keeps the gain near 0.76 /s. With one sector pushing the
  // mean is the sum.
  law.average_repulsion = true;
  return law;
}

AlphaController::AlphaController(Robot* controlled, BreezySLAM* bs, SteadyClock steady_clock)
    : AlphaController(controlled, bs, std::move(steady_clock),
                      Configuration{"AlphaController", "<[ALPHA CONTROLLER]>",
                                    "<[ALPHA CONTROLLER] Unexpected sensor configuration!", SectorTable::by_id,
                                    averaged_law()}) {}

AlphaController::AlphaController(Robot* controlled, BreezySLAM* bs, SteadyClock steady_clock,
                                 const Configuration& chosen)
    : Controller(controlled),
      bslam(bs),
      law(chosen.law),
      configuration(chosen),
      clock(std::move(steady_clock)),
      watch(controlled->get_stale_after_s(), controlled->now()),
      trace(chosen.tag, pose_logger, vel_logger, vel_sp_logger, dists_logger) {
  sectors_blind.fill(true);
  obstacle_distances_m.fill(sector_law::NO_DISTANCE_M);
  obstacle_distances_m_org.fill(sector_law::NO_DISTANCE_M);
  obstacle_distances_m_prev.fill(sector_law::NO_DISTANCE_M);
  obstacle_distances_m_prev_prev.fill(sector_law::NO_DISTANCE_M);
  sectors_crit_m.fill(sector_law::NO_DISTANCE_M);
  sectors_near_m.fill(sector_law::NO_DISTANCE_M);
  t1 = this->clock();
  t2 = this->clock();
  build_table(chosen.table);
}

void AlphaController::build_table(SectorTable table) {
  std::array<int, NUM_OF_SECTORS> watching{};
  if (table == SectorTable::by_id) {
    table_fits = robot->get_num_of_sensors() == NUM_OF_SECTORS;
    // Range-finder ids start at 1; one that is not registered reads as none.
    for (int k = 0; k < NUM_OF_SECTORS; ++k) {
      const Sensor* sensor = robot->get_sensor(k + 1);
      watchers.push_back({k + 1, k, sensor != nullptr ? sensor->get_mount_pose() : Pose(), {}, std::nullopt, false});
    }
  } else {
    for (int id = 1; id <= robot->get_num_of_sensors(); ++id) {
      const Sensor* sensor = robot->get_sensor(id);
      if (sensor == nullptr) continue;
      const int sector = sector_law::sector_of_mount_yaw(sensor->get_mount_pose().yaw);
      watchers.push_back({id, sector, sensor->get_mount_pose(), {}, std::nullopt, false});
    }
  }
  for (const Watcher& w : watchers) ++watching[w.sector];
  // Each sector's distance is settled with its last range finder in the table.
  sector_law::SectorMask settled{};
  for (auto w = watchers.rbegin(); w != watchers.rend(); ++w) {
    w->closes_sector = !settled[w->sector];
    settled[w->sector] = true;
  }
  if (table == SectorTable::by_mount_yaw) {
    table_fits = std::all_of(watching.begin(), watching.end(), [](int n) { return n > 0; });
  }
  for (int k = 0; k < NUM_OF_SECTORS; ++k) sole_watcher[k] = watching[k] == 1;
}

void AlphaController::update() {
  trace.update_began(robot->get_pose());
  if (!table_fits) {
    trace.sensors_unusable(configuration.unusable_message);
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
      w.history = sector_law::ReadingHistory{};
    } else {
      w.history.push(*range_m);
      w.filtered_m = w.history.filtered_m();
      nearest[w.sector] = std::min(nearest[w.sector], *w.filtered_m - QUAD_SIZE);
    }
    // Without memory a sector is settled by its last range finder, and told
    // before the next range finder is read.
    if (!memory && w.closes_sector) settle(w.sector, nearest);
  }
  if (memory) {
    recall_remembered(nearest);
    for (int k = 0; k < NUM_OF_SECTORS; ++k) settle(k, nearest);
  }
  for (const Watcher& w : watchers) {
    if (!sole_watcher[w.sector]) continue;
    obstacle_distances_m_org[w.sector] = w.history.newest;
    obstacle_distances_m_prev[w.sector] = w.history.previous;
    obstacle_distances_m_prev_prev[w.sector] = w.history.oldest;
  }
}

void AlphaController::settle(int sector, const sector_law::SectorArray& nearest) {
  obstacle_distances_m[sector] = sectors_blind[sector] ? sector_law::NO_DISTANCE_M : nearest[sector];
  trace.sector_settled(obstacle_distances_m[sector]);
}

std::optional<double> AlphaController::fresh_range(int id) {
  // A reading that is handed out always holds a value (the sensor store's
  // contract).
  const std::optional<TimedMeasurement> reading = robot->get_sensor_reading(id);
  const ReadingWatch::Verdict verdict =
      watch.observe(id, reading ? std::optional(reading->arrived) : std::nullopt, robot->now());
  trace.range_finder_changed(id, verdict.change, watch.stale_after_s());
  if (!verdict.fresh) return std::nullopt;
  return reading->meas.vect_measurements.front();
}

void AlphaController::recall_remembered(sector_law::SectorArray& nearest) {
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

Velocity AlphaController::eval(Velocity velocity) {
  t2 = clock();
  time_diff_ms = t2 - t1;
  t1 = t2;

  Velocity new_vel(velocity.vx, velocity.vy, velocity.vz, velocity.vyaw, 0, 0);
  const Velocity vel = robot->get_velocity();

  const double vel_sp_angle = std::atan2(-velocity.vy, velocity.vx);
  const bool no_command = std::fabs(velocity.vx) < sector_law::NO_COMMAND_SPEED_MPS &&
                          std::fabs(velocity.vy) < sector_law::NO_COMMAND_SPEED_MPS;
  const sector_law::LawInput input{
      obstacle_distances_m,
      {velocity.vx, velocity.vy},
      vel_sp_angle,
      get_sector(vel_sp_angle),
      no_command,
      time_diff_ms.count(),
      PID_active,
      {PID_error, PID_last_error, PID_d_error, PID_i_error, PID_out},
      sectors_blind};
  const sector_law::LawDecision decision = sector_law::decide(input, law);
  last_picture = make_sector_picture(input, decision);

  sectors_crit_m = decision.sectors_crit_m;
  sectors_near_m = decision.sectors_near_m;
  PID_active = decision.pid_active;
  PID_error = decision.pid.error;
  PID_last_error = decision.pid.last_error;
  PID_d_error = decision.pid.d_error;
  PID_i_error = decision.pid.i_error;
  PID_out = decision.pid.out;
  new_vel.vx = decision.command.vx;
  new_vel.vy = decision.command.vy;
  trace.cycle_evaluated({time_diff_ms.count(), vel, input, decision, new_vel});
  return new_vel;
}

int AlphaController::get_sector(double angle_rad) { return sector_law::get_sector(angle_rad); }

std::string AlphaController::dists_to_string(sector_law::SectorArray dists) {
  return sector_law::dists_to_string(dists);
}

}  // namespace velta

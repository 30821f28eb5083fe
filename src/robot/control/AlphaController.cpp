#include "AlphaController.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "Robot.hpp"

namespace {
constexpr const char* LOG_DIRECTORY = "./log/";
constexpr char LOG_DIVIDER = '\n';
constexpr const char* POSE_LOG = "pose_log";
constexpr const char* VEL_LOG = "vel_log";
constexpr const char* VEL_SP_LOG = "vel_sp_log";
constexpr const char* DISTS_LOG = "dists_log";
constexpr const char* ALPHA_NAME = "AlphaController";
constexpr const char* ALPHA_TAG = "<[ALPHA CONTROLLER]>";

// Each run starts its log empty; a missing file or directory is no failure.
Logger fresh_logger(const char* file_name) {
  std::remove((std::string(LOG_DIRECTORY) + file_name).c_str());
  return Logger{file_name, LOG_DIVIDER};
}
}  // namespace

AlphaController::AlphaController(Robot* controlled, BreezySLAM* bs, SteadyClock steady_clock)
    : AlphaController(controlled, bs, std::move(steady_clock), ALPHA_NAME, ALPHA_TAG) {}

AlphaController::AlphaController(Robot* controlled, BreezySLAM* bs, SteadyClock steady_clock,
                                 const char* law_name, const char* law_tag)
    : Controller(controlled),
      bslam(bs),
      clock(std::move(steady_clock)),
      name(law_name),
      tag(law_tag),
      watch(controlled->get_stale_after_s(), controlled->now()) {
  sectors_blind.fill(true);
  obstacle_distances_m.fill(sector_law::NO_DISTANCE_M);
  obstacle_distances_m_org.fill(sector_law::NO_DISTANCE_M);
  obstacle_distances_m_prev.fill(sector_law::NO_DISTANCE_M);
  obstacle_distances_m_prev_prev.fill(sector_law::NO_DISTANCE_M);
  sectors_crit_m.fill(sector_law::NO_DISTANCE_M);
  sectors_near_m.fill(sector_law::NO_DISTANCE_M);
  t1 = this->clock();
  t2 = this->clock();
  pose_logger = fresh_logger(POSE_LOG);
  vel_logger = fresh_logger(VEL_LOG);
  vel_sp_logger = fresh_logger(VEL_SP_LOG);
  dists_logger = fresh_logger(DISTS_LOG);
}

void AlphaController::update() {
  log_message(pose_logger, robot->get_pose().to_string());
  if (!sensors_usable()) {
    err("<[ALPHA CONTROLLER] Unexpected sensor configuration!");
    return;
  }
  obstacle_distances_m_prev_prev = obstacle_distances_m_prev;
  obstacle_distances_m_prev = obstacle_distances_m_org;
  for (int i = 0; i < NUM_OF_SECTORS; ++i) {
    // Range-finder ids start at 1.
    const std::optional<double> range_m = fresh_range(i + 1);
    sectors_blind[i] = !range_m;
    if (!range_m) {
      // What was seen before the silence says nothing of the way now.
      obstacle_distances_m[i] = sector_law::NO_DISTANCE_M;
      obstacle_distances_m_org[i] = sector_law::NO_DISTANCE_M;
      obstacle_distances_m_prev[i] = sector_law::NO_DISTANCE_M;
      obstacle_distances_m_prev_prev[i] = sector_law::NO_DISTANCE_M;
      continue;
    }
    obstacle_distances_m_org[i] = *range_m;
    if (obstacle_distances_m_prev_prev[i] > 0) {
      obstacle_distances_m[i] =
          sector_law::filter_three(obstacle_distances_m_org[i], obstacle_distances_m_prev[i],
                                   obstacle_distances_m_prev_prev[i]) -
          QUAD_SIZE;
    } else {
      obstacle_distances_m[i] = *range_m - QUAD_SIZE;
    }
    if (obstacle_distances_m[i] > sector_law::MAX_PLAUSIBLE_DIST_M) {
      std::cout << "Strange meas: " << obstacle_distances_m[i] << "\n";
    }
  }
}

bool AlphaController::sensors_usable() { return robot->get_num_of_sensors() == NUM_OF_SECTORS; }

std::optional<double> AlphaController::fresh_range(int id) {
  // A reading that is handed out always holds a value (the sensor store's
  // contract).
  const std::optional<TimedMeasurement> reading = robot->get_sensor_reading(id);
  const ReadingWatch::Verdict verdict =
      watch.observe(id, reading ? std::optional(reading->arrived) : std::nullopt, robot->now());
  report(id, verdict.change);
  if (!verdict.fresh) return std::nullopt;
  return reading->meas.vect_measurements.front();
}

void AlphaController::report(int id, ReadingWatch::Change change) const {
  if (change == ReadingWatch::Change::none) return;
  std::ostringstream message;
  message << tag << " Range finder " << id;
  if (change == ReadingWatch::Change::went_stale) {
    message << " is stale (no reading for " << watch.stale_after_s()
            << " s): no motion toward its sector.";
    err(message.str().c_str());
  } else if (change == ReadingWatch::Change::fresh_again) {
    message << " is fresh again.";
    info(message.str().c_str());
  }
}

Velocity AlphaController::eval(Velocity velocity) {
  t2 = clock();
  time_diff_ms = t2 - t1;
  t1 = t2;
  std::cout << "Time diff = " << time_diff_ms.count() << " ms." << "\n";

  Velocity new_vel(velocity.vx, velocity.vy, velocity.vz, velocity.vyaw, 0, 0);
  const Velocity vel = robot->get_velocity();
  log_message(vel_logger, vel.to_string());

  const double vel_sp_angle = std::atan2(-velocity.vy, velocity.vx);
  const bool no_command = std::fabs(velocity.vx) < sector_law::NO_COMMAND_SPEED_MPS &&
                          std::fabs(velocity.vy) < sector_law::NO_COMMAND_SPEED_MPS;
  const int sector_vel_sp = get_sector(vel_sp_angle);
  std::cout << "Velocity sector " << sector_vel_sp << " (angle = " << vel_sp_angle << ")" << "\n";

  if (obstacle_distances_m[0] > 0) log_message(dists_logger, dists_to_string(obstacle_distances_m));

  const sector_law::LawInput input{
      obstacle_distances_m,
      {velocity.vx, velocity.vy},
      vel_sp_angle,
      sector_vel_sp,
      no_command,
      time_diff_ms.count(),
      PID_active,
      {PID_error, PID_last_error, PID_d_error, PID_i_error, PID_out},
      sectors_blind};
  const sector_law::LawDecision decision = sector_law::decide(input, law_params());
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
  print_trace(decision, sector_vel_sp);

  log_message(vel_sp_logger, new_vel.to_string());
  return new_vel;
}

void AlphaController::print_trace(const sector_law::LawDecision& decision, int sector) {
  using sector_law::Band;
  for (int k = 0; k < NUM_OF_SECTORS; ++k) {
    if (decision.bands[k] == Band::critical) {
      std::cout << "Crit dist " << obstacle_distances_m[k] << ", sector " << k << "!" << std::endl;
    } else if (decision.bands[k] == Band::near) {
      std::cout << "Near dist " << obstacle_distances_m[k] << ", sector " << k << "." << std::endl;
    }
  }
  if (decision.event == sector_law::PidEvent::activated) std::cout << "PID activated." << "\n";
  if (decision.event == sector_law::PidEvent::deactivated) std::cout << "PID deactivated." << "\n";

  if (decision.branch == sector_law::Branch::hold) {
    std::cout << "No data in sector " << sector << ": hold." << "\n";
  }
  if (decision.branch == sector_law::Branch::critical) {
    if (decision.pid_stepped) {
      std::cout << "PID controll" << "\n";
      if (decision.pid_lost) {
        std::cout << "<[ALPHA CONTROLLER]> PID active while it shouldn't be" << "\n";
      }
      if (std::fabs(decision.pid.out) > sector_law::PID_OUT_WARN_MPS) {
        std::cout << "PID put overflow!" << "\n";
      }
      std::cout << "PID out = " << decision.pid.out << "\n";
    }
    std::cout << "Critical dist! New velocity command: vx = " << decision.command.vx
              << " vy = " << decision.command.vy << " (k_c = " << decision.k_c << ")" << "\n";
  } else if (decision.branch == sector_law::Branch::near) {
    std::cout << "Velocity updates: kx = " << decision.kx << " ky = " << decision.ky << "\n";
    std::cout << "Near dist. Velocity: vx = " << decision.command.vx
              << " vy = " << decision.command.vy << "\n";
  }
}

sector_law::LawParams AlphaController::law_params() const {
  // Summed, the pushes of a corridor's two walls (ten sectors critical in a
  // 1.0 m corridor) have a lateral gain of about 7.6 /s against about 0.45 s
  // of sensing-to-motion delay, and the vehicle swings from wall to wall into
  // them; their mean keeps the gain near 0.76 /s. With one sector pushing the
  // mean is the sum.
  constexpr bool AVERAGE_REPULSION = true;
  return {CRITICAL_DIST_M, NEAR_DIST_M, PID_OFF_TH_M, sect_ang_rad, T_c,
          T_n,             P_GAIN,      I_GAIN,       D_GAIN,       AVERAGE_REPULSION};
}

int AlphaController::get_sector(double angle_rad) { return sector_law::get_sector(angle_rad); }

std::string AlphaController::dists_to_string(sector_law::SectorArray dists) {
  return sector_law::dists_to_string(dists);
}

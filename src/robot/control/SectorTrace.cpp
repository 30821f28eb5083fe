/*
 * Reports what the controller does, to four log files and to the console, and feeds nothing back
 * into control. The pose is logged when an update begins; cycle_evaluated later adds the measured
 * velocity, the distances and the resulting command, with the law's decision spelled out on the
 * console in between.
 */
#include "SectorTrace.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace velta {

namespace {
constexpr char LOG_DIVIDER = '\n';
constexpr const char* POSE_LOG = "pose_log";
constexpr const char* VEL_LOG = "vel_log";
constexpr const char* VEL_SP_LOG = "vel_sp_log";
constexpr const char* DISTS_LOG = "dists_log";

// Each run starts its log empty; a missing file or directory is no failure.
Logger fresh_logger(const char* file_name) {
  std::remove((std::string(LOG_DIRECTORY) + file_name).c_str());
  return Logger{file_name, LOG_DIVIDER};
}
}  // namespace

SectorTrace::SectorTrace(const char* controller_tag, Logger& pose_log, Logger& vel_log, Logger& vel_sp_log,
                         Logger& dists_log)
    : tag(controller_tag),
      pose_logger(pose_log),
      vel_logger(vel_log),
      vel_sp_logger(vel_sp_log),
      dists_logger(dists_log) {
  pose_logger = fresh_logger(POSE_LOG);
  vel_logger = fresh_logger(VEL_LOG);
  vel_sp_logger = fresh_logger(VEL_SP_LOG);
  dists_logger = fresh_logger(DISTS_LOG);
}

void SectorTrace::update_began(const Pose& pose) { log_message(pose_logger, pose.to_string()); }

void SectorTrace::sensors_unusable(const char* message) { err(message); }

void SectorTrace::range_finder_changed(int id, ReadingWatch::Change change, double stale_after_s) {
  // Callers may pass the outcome of every observation, since an unchanged state prints nothing.
  if (change == ReadingWatch::Change::none) return;
  std::ostringstream message;
  message << tag << " Range finder " << id;
  if (change == ReadingWatch::Change::went_stale) {
    message << " is stale (no reading for " << stale_after_s << " s): no motion toward its sector.";
    err(message.str().c_str());
  } else if (change == ReadingWatch::Change::fresh_again) {
    message << " is fresh again.";
    info(message.str().c_str());
  }
}

void SectorTrace::sector_settled(double dist_m) {
  if (dist_m > sector_law::MAX_PLAUSIBLE_DIST_M) std::cout << "Strange meas: " << dist_m << "\n";
}

void SectorTrace::cycle_evaluated(const SectorCycle& cycle) {
  const sector_law::LawInput& input = cycle.input;
  std::cout << "Time diff = " << cycle.time_diff_ms << " ms." << "\n";
  log_message(vel_logger, cycle.measured.to_string());
  std::cout << "Velocity sector " << input.sector << " (angle = " << input.vel_sp_angle << ")" << "\n";
  // Sector 0 alone decides: without a positive distance there, the cycle adds no line to the
  // distance log, so its lines need not match those of the velocity logs one to one.
  if (input.dists[0] > 0) log_message(dists_logger, sector_law::dists_to_string(input.dists));
  print_decision(cycle);
  log_message(vel_sp_logger, cycle.command.to_string());
}

void SectorTrace::print_decision(const SectorCycle& cycle) {
  using sector_law::Band;
  const sector_law::LawDecision& decision = cycle.decision;
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) {
    // Blind sectors carry the critical band as well, so they print a line here with whatever
    // distance the input holds.
    if (decision.bands[k] == Band::critical) {
      std::cout << "Crit dist " << cycle.input.dists[k] << ", sector " << k << "!" << std::endl;
    } else if (decision.bands[k] == Band::near) {
      std::cout << "Near dist " << cycle.input.dists[k] << ", sector " << k << "." << std::endl;
    }
  }
  if (decision.event == sector_law::PidEvent::activated) std::cout << "PID activated." << "\n";
  if (decision.event == sector_law::PidEvent::deactivated) std::cout << "PID deactivated." << "\n";

  if (decision.branch == sector_law::Branch::hold) {
    std::cout << "No data in sector " << cycle.input.sector << ": hold." << "\n";
  }
  if (decision.branch == sector_law::Branch::critical) {
    if (decision.pid_stepped) {
      std::cout << "PID controll" << "\n";
      // Set when the PID was still active although the wanted sector was neither critical nor
      // near; that step reused the last error, and the PID is off from the next cycle.
      if (decision.pid_lost) std::cout << tag << " PID active while it shouldn't be" << "\n";
      // pid_step clamps the output to the wanted speed, so this prints only when that speed is
      // itself above the threshold.
      if (std::fabs(decision.pid.out) > sector_law::PID_OUT_WARN_MPS) {
        std::cout << "PID put overflow!" << "\n";
      }
      std::cout << "PID out = " << decision.pid.out << "\n";
    }
    // The command shown has already lost its motion toward forbidden sectors. k_c belongs to the
    // last pushing sector: if 1 and 4 push, it is that of 4.
    std::cout << "Critical dist! New velocity command: vx = " << decision.command.vx
              << " vy = " << decision.command.vy << " (k_c = " << decision.k_c << ")" << "\n";
  } else if (decision.branch == sector_law::Branch::near) {
    std::cout << "Velocity updates: kx = " << decision.kx << " ky = " << decision.ky << "\n";
    std::cout << "Near dist. Velocity: vx = " << decision.command.vx
              << " vy = " << decision.command.vy << "\n";
  }
}

}  // namespace velta

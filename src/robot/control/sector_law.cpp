#include "sector_law.hpp"

#include <algorithm>
#include <cmath>

#include "velta.hpp"

namespace velta {

namespace sector_law {

namespace {
constexpr double PI = 3.14159265358979323846;
// get_sector's own sector width: exactly pi / 6, which differs from the
// controller's sect_ang_rad in the thirteenth decimal.
constexpr double SECTOR_WIDTH_RAD = 2.0 * PI / NUM_OF_SECTORS;
// A mounting angle this close to a sector's lower edge counts as on it.
constexpr double MOUNT_YAW_TOLERANCE_RAD = 1e-9;
}  // namespace

int get_sector(double angle_rad) {
  const int s = static_cast<int>(std::floor((SECTOR_WIDTH_RAD / 2.0 + angle_rad) / SECTOR_WIDTH_RAD));
  return s < 0 ? s + NUM_OF_SECTORS : s;
}

int sector_of_mount_yaw(double mount_yaw_rad) {
  // The configuration turns counter-clockwise, the sectors clockwise. A beam
  // written on a sector's edge lands a rounding error either side of it.
  const double angle = std::atan2(std::sin(-mount_yaw_rad), std::cos(-mount_yaw_rad));
  return get_sector(angle + MOUNT_YAW_TOLERANCE_RAD);
}

std::string dists_to_string(const SectorArray& dists) {
  std::string text;
  for (int i = 0; i < NUM_OF_SECTORS; ++i) {
    // std::to_string(double) is printf "%f".
    text += std::to_string(dists[i]);
    if (i < NUM_OF_SECTORS - 1) text += ' ';
  }
  return text;
}

double filter_three(double a, double b, double c) { return std::max(std::min(a, b), std::min(b, c)); }

void ReadingHistory::push(double range_m) {
  oldest = previous;
  previous = newest;
  newest = range_m;
}

double ReadingHistory::filtered_m() const { return oldest > 0 ? filter_three(newest, previous, oldest) : newest; }

Band classify(double d, const LawParams& params) {
  if (d < params.critical_dist_m) return Band::critical;
  if (d < params.near_dist_m) return Band::near;
  return Band::free;
}

PlanarVelocity sector_direction(int k, double sect_ang_rad) {
  return {std::cos(-k * sect_ang_rad), std::sin(-k * sect_ang_rad)};
}

PidState pid_step(const PidState& state, double error, double time_diff_ms, double out_limit_mps,
                  const LawParams& params) {
  PidState next = state;
  next.error = error;
  next.d_error = state.d_error + (error - state.last_error) / (MS_TO_S * time_diff_ms);
  const double proportional_and_derivative = params.p_gain * next.error + params.d_gain * next.d_error;
  next.i_error = state.i_error + error * time_diff_ms * MS_TO_S;
  double out = proportional_and_derivative + params.i_gain * next.i_error;
  if (std::fabs(out) > out_limit_mps && out * error > 0) {
    next.i_error = state.i_error;
    out = proportional_and_derivative + params.i_gain * next.i_error;
  }
  next.out = std::clamp(out, -out_limit_mps, out_limit_mps);
  next.last_error = error;
  return next;
}

Repulsion repulsion(const SectorArray& sectors_crit_m, const SectorMask& pushing,
                    const LawParams& params) {
  Repulsion result;
  int pushers = 0;
  for (int k = 0; k < NUM_OF_SECTORS; ++k) {
    if (!pushing[k]) continue;
    ++pushers;
    const PlanarVelocity u = sector_direction(k, params.sect_ang_rad);
    const double error = params.critical_dist_m - std::max(sectors_crit_m[k], 0.0);
    result.k_c = CRITICAL_GAIN_CEILING - std::exp(-params.T_c * error);
    result.push.vx = result.push.vx - error * result.k_c * u.vx;
    result.push.vy = result.push.vy - error * result.k_c * u.vy;
  }
  if (params.average_repulsion && pushers > 1) {
    result.push.vx /= pushers;
    result.push.vy /= pushers;
  }
  return result;
}

PlanarVelocity without_motion_toward(PlanarVelocity v, const SectorMask& forbidden,
                                     double sect_ang_rad) {
  const PlanarVelocity given = v;
  const auto toward = [&](int k) {
    const PlanarVelocity u = sector_direction(k, sect_ang_rad);
    return v.vx * u.vx + v.vy * u.vy;
  };
  for (int k = 0; k < NUM_OF_SECTORS; ++k) {
    const double along = toward(k);
    if (!forbidden[k] || along <= 0) continue;
    const PlanarVelocity u = sector_direction(k, sect_ang_rad);
    v.vx -= along * u.vx;
    v.vy -= along * u.vy;
  }
  for (int k = 0; k < NUM_OF_SECTORS; ++k) {
    if (forbidden[k] && toward(k) > TOWARD_TOLERANCE_MPS) return PlanarVelocity{};
  }
  // Hemmed in from both sides, what is left may point back against the
  // command; then standing still is the safe choice.
  if (v.vx * given.vx + v.vy * given.vy < 0) return PlanarVelocity{};
  return v;
}

double near_factor(double near_dist_m, const LawParams& params) {
  return 1.0 - std::exp((near_dist_m - params.critical_dist_m) * (-params.T_n));
}

PlanarVelocity near_scale(double k_n, double vel_sp_angle, double sect_ang_rad) {
  return {std::cos(sect_ang_rad * vel_sp_angle) * k_n, std::sin(-vel_sp_angle * sect_ang_rad) * k_n};
}

LawDecision decide(const LawInput& input, const LawParams& params) {
  LawDecision out;
  const int s = input.sector;
  PlanarVelocity new_vel = input.wanted;
  out.sectors_crit_m.fill(NO_DISTANCE_M);
  out.sectors_near_m.fill(NO_DISTANCE_M);
  out.pid_active = input.pid_active;
  out.pid = input.pid;

  SectorMask critical{};   // critical with a distance of their own
  SectorMask forbidden{};  // blind, or a reading shorter than the hull
  for (int k = 0; k < NUM_OF_SECTORS; ++k) {
    const double d = input.dists[k];
    out.bands[k] = input.blind[k] ? Band::critical : classify(d, params);
    if (out.bands[k] == Band::critical) {
      out.crit = true;
      out.sectors_crit_m[k] = d;
      critical[k] = !input.blind[k];
    } else if (out.bands[k] == Band::near) {
      out.near = true;
      out.sectors_near_m[k] = d;
    }
    forbidden[k] = input.blind[k] || (critical[k] && d <= 0);
  }

  // Nothing is known of the way ahead: no motion at all.
  if (input.blind[s]) {
    out.branch = Branch::hold;
    return out;
  }
  const bool near_s = out.bands[s] == Band::near;

  // Engagement and release look at the wanted sector only.
  if (critical[s]) {
    if (!out.pid_active && !input.no_command) {
      out.pid_active = true;
      out.pid = PidState{};
      out.event = PidEvent::activated;
    }
    new_vel = PlanarVelocity{};
  } else if (out.pid_active && near_s && out.sectors_near_m[s] > params.critical_dist_m + params.pid_off_th_m) {
    out.pid_active = false;
    out.event = PidEvent::deactivated;
  }

  if (out.crit || out.pid_active) {
    out.branch = Branch::critical;
    PlanarVelocity v;
    if (out.pid_active) {
      out.pid_stepped = true;
      double error = out.pid.last_error;
      if (critical[s]) {
        error = std::max(out.sectors_crit_m[s], 0.0) - params.critical_dist_m;
      } else if (near_s) {
        error = out.sectors_near_m[s] - params.critical_dist_m;
      } else {
        // The step still runs, on the repeated error; the PID is off from the next cycle.
        out.pid_lost = true;
        out.pid_active = false;
      }
      const double wanted_speed_mps = std::hypot(input.wanted.vx, input.wanted.vy);
      out.pid = pid_step(out.pid, error, input.time_diff_ms, wanted_speed_mps, params);
      v = sector_direction(s, params.sect_ang_rad);
      v.vx = out.pid.out * v.vx;
      v.vy = out.pid.out * v.vy;
      SectorMask others = critical;
      others[s] = false;
      if (std::find(others.begin(), others.end(), true) != others.end()) {
        const Repulsion r = repulsion(out.sectors_crit_m, others, params);
        out.k_c = r.k_c;
        v.vx += r.push.vx;
        v.vy += r.push.vy;
      }
      // Holding, the vehicle backs away from the wanted sector only where
      // nothing critical lies behind, and no push drives it into another.
      v = without_motion_toward(v, critical, params.sect_ang_rad);
    } else {
      const Repulsion r = repulsion(out.sectors_crit_m, critical, params);
      v = r.push;
      out.k_c = r.k_c;
      if (!near_s) {
        const PlanarVelocity u = sector_direction(s, params.sect_ang_rad);
        v.vx = v.vx + u.vx * new_vel.vx;
        v.vy = v.vy + u.vy * new_vel.vy;
      } else if (params.slow_when_near_ahead) {
        out.k_n = near_factor(out.sectors_near_m[s], params);
        const PlanarVelocity k = near_scale(out.k_n, input.vel_sp_angle, params.sect_ang_rad);
        out.kx = k.vx;
        out.ky = k.vy;
        v.vx += new_vel.vx * k.vx;
        v.vy += new_vel.vy * k.vy;
      }
    }
    new_vel = v;
  } else if (out.near && near_s) {
    out.branch = Branch::near;
    out.k_n = near_factor(out.sectors_near_m[s], params);
    const PlanarVelocity k = near_scale(out.k_n, input.vel_sp_angle, params.sect_ang_rad);
    out.kx = k.vx;
    out.ky = k.vy;
    new_vel.vx = new_vel.vx * out.kx;
    new_vel.vy = new_vel.vy * out.ky;
  }
  out.command = without_motion_toward(new_vel, forbidden, params.sect_ang_rad);
  return out;
}

}  // namespace sector_law

}  // namespace velta

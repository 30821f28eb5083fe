#ifndef VELTA_SECTOR_LAW_HPP
#define VELTA_SECTOR_LAW_HPP

#include <array>
#include <string>

#include "avoidance_bands.hpp"

namespace velta {

// The mathematics of the sector collision-avoidance controller, as pure
// functions of their inputs. AlphaController owns the state (PID
// accumulators, clock) and SectorTrace the console and log output;
// everything here only computes.
//
// Geometry: angles in radians in the robot's x-y plane, measured from +x
// (forward) towards -y, so the angle of a planar vector (x, y) is atan2(-y, x)
// and positive angles turn right. Sector k is centred on k * 30 degrees and
// spans [centre - 15 deg, centre + 15 deg).
//
// A sector either has data (a free distance from a fresh reading, negative
// when the reading is shorter than the hull) or is blind (no reading, or only
// a stale one). The law never commands motion toward a blind sector, nor
// toward one whose reading is shorter than the hull.
namespace sector_law {

constexpr int NUM_OF_SECTORS = 12;
// Per-sector distances in metres, index k is sector k.
using SectorArray = std::array<double, NUM_OF_SECTORS>;
// Per-sector flags, index k is sector k.
using SectorMask = std::array<bool, NUM_OF_SECTORS>;

// What a sector holds when it has no distance.
constexpr double NO_DISTANCE_M = -1.0;
// Above this filtered distance, metres, a reading is reported as implausible.
constexpr double MAX_PLAUSIBLE_DIST_M = 6.0;
// A wanted planar component below this, m/s, counts as no command.
constexpr double NO_COMMAND_SPEED_MPS = 0.001;
// PID outputs beyond this magnitude, m/s, are reported.
constexpr double PID_OUT_WARN_MPS = 1.0;
// A velocity component toward a forbidden sector below this, m/s, is none.
constexpr double TOWARD_TOLERANCE_MPS = 1e-9;
// k_c = CRITICAL_GAIN_CEILING - exp(-T_c * error): 0.1 at the band's edge.
constexpr double CRITICAL_GAIN_CEILING = 1.1;

// The sector containing angle_rad, 0 .. 11 for every angle in [-pi, pi]
// (both -pi and +pi are sector 6). Its own width constant is exactly pi / 6.
int get_sector(double angle_rad);

// The sector a range finder watches, from its mounting yaw (radians,
// counter-clockwise from +x as the robot configuration gives it, any value).
// A beam on the edge between two sectors (within 1e-9 rad) belongs to the
// one whose half-open span starts there.
int sector_of_mount_yaw(double mount_yaw_rad);

// The twelve values in printf "%f", separated by single blanks, no blank at
// either end and no line break.
std::string dists_to_string(const SectorArray& dists);

// The three-reading filter max(min(a, b), min(b, c)) with a the newest reading:
// the middle reading b capped by the larger neighbour, so an upward spike in
// the middle is removed while a dip passes. Not a median.
double filter_three(double a, double b, double c);

// The last three range readings of one range finder, metres, newest first;
// NO_DISTANCE_M where there is none. A range finder without a fresh reading
// starts afresh from an empty history: what it saw before the silence says
// nothing of the way now.
struct ReadingHistory {
  double newest = NO_DISTANCE_M;
  double previous = NO_DISTANCE_M;
  double oldest = NO_DISTANCE_M;

  // Shifts the history by one reading.
  void push(double range_m);
  // The range to fly on: filter_three of the three once the oldest is
  // positive (a reading of 0 or less counts as none), else the newest alone.
  double filtered_m() const;
};

// The gains and thresholds of the law: the defaults are what both
// controllers fly, and the one place their values are written. The two
// flags are the law's variants, off by default; each controller's
// configuration sets its own.
struct LawParams {
  double critical_dist_m = avoidance_bands::CRITICAL_DIST_M;  // upper bound (exclusive) of the critical band
  double near_dist_m = avoidance_bands::NEAR_DIST_M;          // upper bound (exclusive) of the near band
  double pid_off_th_m = 0.15;  // release margin above critical_dist_m
  // Sector width for sector directions: 30 degrees as the controller has
  // always written it, which differs from pi / 6 in the thirteenth decimal.
  double sect_ang_rad = 0.5235987755983333;
  double T_c = 1.5;       // steepness of the critical repulsion, 1/m
  double T_n = 3.0;       // steepness of the near-band reduction, 1/m
  double p_gain = 0.3;    // m/s per m
  double i_gain = 0.15;   // m/s per m s
  double d_gain = 0.01;   // m/s per m/s
  // Divide the summed repulsion by the number of sectors that push.
  bool average_repulsion = false;
  // While other sectors are critical and the wanted one is near, keep the
  // wanted velocity slowed as the near band slows it, instead of dropping it.
  bool slow_when_near_ahead = false;
};

enum class Band { critical, near, free };

// critical: d < critical_dist_m (non-positive "no distance" values included);
// near: critical_dist_m <= d < near_dist_m; free otherwise.
Band classify(double d, const LawParams& params);

struct PlanarVelocity {
  double vx = 0.0;  // m/s
  double vy = 0.0;  // m/s
};

// The unit direction of sector k: (cos(-k w), sin(-k w)) with w = sect_ang_rad.
PlanarVelocity sector_direction(int k, double sect_ang_rad);

struct PidState {
  double error = 0.0;       // m
  double last_error = 0.0;  // m
  double d_error = 0.0;     // derivative accumulator, m/s
  double i_error = 0.0;     // integral accumulator, m s
  double out = 0.0;         // m/s
};

// One PID step on error (m) after time_diff_ms. Both accumulators are
// incremented: the derivative term accumulates like the integral one. The
// output is limited to [-out_limit_mps, out_limit_mps]; while the unlimited
// output lies beyond the limit on the side the error drives it to, the
// integral stops growing (anti-windup). The result's last_error is error.
PidState pid_step(const PidState& state, double error, double time_diff_ms, double out_limit_mps,
                  const LawParams& params);

struct Repulsion {
  PlanarVelocity push;  // push away from the pushing sectors, m/s
  double k_c = 0.0;     // gain of the last sector that pushed; 0 when none did
};

// Each sector k with pushing[k], in index order, pushes by error * k_c
// against its direction, error = critical_dist_m - max(distance, 0) and
// k_c = 1.1 - exp(-T_c * error): a reading shorter than the hull pushes as
// hard as one at the hull. The pushes are summed, or averaged over the
// pushing sectors when params.average_repulsion is set.
Repulsion repulsion(const SectorArray& sectors_crit_m, const SectorMask& pushing,
                    const LawParams& params);

// v without its component toward each forbidden sector's direction (only a
// positive component is removed). Zero when removing them one after another
// still leaves motion toward one of them, or turns v against itself.
PlanarVelocity without_motion_toward(PlanarVelocity v, const SectorMask& forbidden,
                                     double sect_ang_rad);

// k_n = 1 - exp(-(near_dist - critical_dist_m) * T_n): 0 at the critical
// distance, rising towards 1.
double near_factor(double near_dist_m, const LawParams& params);

// The near-band scale factors (kx, ky) = (cos(w a) k_n, sin(-a w) k_n) with a
// the wanted velocity's angle and w = sect_ang_rad.
PlanarVelocity near_scale(double k_n, double vel_sp_angle, double sect_ang_rad);

enum class PidEvent { none, activated, deactivated };
enum class Branch { none, hold, critical, near };

// What one control cycle knows before the law runs.
struct LawInput {
  SectorArray dists;       // filtered free distance per sector, m
  PlanarVelocity wanted;   // wanted planar velocity, m/s
  double vel_sp_angle;     // its angle, rad
  int sector;              // the sector of vel_sp_angle (s)
  bool no_command;         // both wanted components practically zero
  double time_diff_ms;     // cycle time
  bool pid_active;         // PID engaged at the start of the cycle
  PidState pid;            // PID state at the start of the cycle
  SectorMask blind{};      // sectors without data (their dists are not used)
};

// Everything one cycle of the law decided, in enough detail to print its trace.
struct LawDecision {
  std::array<Band, NUM_OF_SECTORS> bands{};
  SectorArray sectors_crit_m{};  // distance where critical, else NO_DISTANCE_M
  SectorArray sectors_near_m{};  // distance where near, else NO_DISTANCE_M
  bool crit = false;
  bool near = false;
  PidEvent event = PidEvent::none;
  Branch branch = Branch::none;
  bool pid_stepped = false;  // the critical branch ran a PID step
  bool pid_lost = false;     // the PID step found sector s without a distance
  bool pid_active = false;   // PID engaged at the end of the cycle
  PidState pid;              // PID state at the end of the cycle
  double k_c = 0.0;
  double k_n = 0.0;
  double kx = 0.0;
  double ky = 0.0;
  PlanarVelocity command;  // the planar velocity to command, m/s
};

// One cycle of the avoidance law. A blind wanted sector holds: zero planar
// velocity, PID state untouched (Branch::hold). Otherwise: band
// classification (a blind sector counts as critical, without a distance),
// PID engagement and release on the wanted sector, then the PID step or the
// repulsion when anything is critical or the PID is engaged, else the
// near-band reduction when the wanted sector is near, else the wanted
// velocity unchanged. In the critical branch without the PID the wanted
// velocity is added (weighted by the wanted sector's direction) when the
// wanted sector is free, dropped when it is near, or with
// params.slow_when_near_ahead scaled as the near branch scales it. The PID's
// output is limited to the wanted speed; while
// it holds, the other critical sectors push and the result never moves toward
// a critical sector. Last, motion toward blind sectors and toward sectors
// whose reading is shorter than the hull is removed.
LawDecision decide(const LawInput& input, const LawParams& params);

}  // namespace sector_law

}  // namespace velta

#endif

#ifndef VELTA_ALPHACONTROLLER_HPP
#define VELTA_ALPHACONTROLLER_HPP

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include "Controller.hpp"
#include "ObstacleMemory.hpp"
#include "ReadingWatch.hpp"
#include "SectorTrace.hpp"
#include "avoidance_bands.hpp"
#include "debug.hpp"
#include "sector_law.hpp"
#include "velta.hpp"

namespace velta {

class BreezySLAM;

// The sector collision-avoidance controller. The ring around the vehicle is
// cut into NUM_OF_SECTORS sectors of 30 degrees (sector 0 ahead, 3 right, 6
// behind, 9 left). update() turns the range readings into one filtered free
// distance per sector; eval() turns the wanted velocity into a safe one (the
// law is in sector_law, its gains in sector_law::LawParams). The critical
// sectors push with the mean of their pushes, not their sum: summed, the
// walls of a narrow corridor swing the vehicle into them.
//
// Which range finder watches which sector is fixed once, at construction, by
// the configuration's sector table: here range finder k + 1 watches sector k,
// and exactly NUM_OF_SECTORS range finders are needed. A sector's distance is
// the nearest of its range finders' filtered free distances.
//
// A sector one of whose range finders has given no reading, or none for the
// robot's staleness bound (Robot::get_stale_after_s, on the robot's clock),
// is blind: its distance is NO_DISTANCE_M, that range finder's history starts
// afresh, and the law never moves toward it. A range finder going stale, and
// fresh again, is reported once each, naming it.
//
// Logs and console: SectorTrace, with the tag "<[ALPHA CONTROLLER]>".
//
// Threads: update and eval run on the control loop's thread only; the
// controller holds no lock. The SLAM adapter is kept but never used.
class AlphaController : public Controller {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  // The log files are emptied here. clock is read once per eval for the cycle
  // time that enters the PID; tests pass a fake one.
  AlphaController(Robot* robot, BreezySLAM* bs,
                  SteadyClock clock = std::chrono::steady_clock::now);
  ~AlphaController() override { std::cout << configuration.name << " destructed." << "\n"; }
  AlphaController(const AlphaController&) = delete;
  AlphaController& operator=(const AlphaController&) = delete;

  // One control cycle: returns the velocity to command. vx and vy follow the
  // law, vz and vyaw are those of velocity, vpitch and vroll are 0.
  Velocity eval(Velocity velocity) override;
  // Logs the pose, then refreshes the sector distances from the range finders.
  // When the robot's range finders do not fit the sector table: an error
  // message and no distance changes (every sector stays blind). A range
  // finder without a fresh reading leaves its sector blind.
  void update() override;
  // The robot's range finders fit the sector table.
  bool sensors_usable() override { return table_fits; }
  // The picture of the last eval.
  std::optional<SectorPicture> sector_picture() const override { return last_picture; }

  BreezySLAM* bslam;  // not owned
  std::chrono::steady_clock::time_point t1;  // previous eval (or construction)
  std::chrono::steady_clock::time_point t2;  // current eval
  std::chrono::duration<double, std::milli> time_diff_ms{0.0};
  // The law's parameters, from the configuration; the named gains and bands
  // below are views of it, so that each is held once.
  sector_law::LawParams law;
  const double QUAD_SIZE = avoidance_bands::HULL_M;     // m, centre to hull
  const double& NEAR_DIST_M = law.near_dist_m;          // near band upper bound (exclusive)
  const double& CRITICAL_DIST_M = law.critical_dist_m;  // critical band upper bound; distance the PID holds
  static const int NUM_OF_SECTORS = sector_law::NUM_OF_SECTORS;
  double& sect_ang_rad = law.sect_ang_rad;  // sector width for sector directions
  double& T_c = law.T_c;                    // 1/m
  double& T_n = law.T_n;                    // 1/m
  bool PID_active = false;
  double& PID_OFF_TH_M = law.pid_off_th_m;  // release margin above CRITICAL_DIST_M
  double& P_GAIN = law.p_gain;
  double& D_GAIN = law.d_gain;
  double& I_GAIN = law.i_gain;
  double PID_error = 0.0;       // m
  double PID_last_error = 0.0;  // m
  double PID_d_error = 0.0;     // derivative accumulator
  double PID_i_error = 0.0;     // m s
  double PID_out = 0.0;         // m/s
  Logger pose_logger;
  Logger vel_logger;
  Logger vel_sp_logger;
  Logger dists_logger;
  sector_law::SectorArray obstacle_distances_m;  // filtered free distance, m
  // The history of the range finder that watches the sector alone (with
  // range finder k + 1 on sector k, every sector's); NO_DISTANCE_M where
  // several or none watch it.
  sector_law::SectorArray obstacle_distances_m_org;        // latest raw range, m
  sector_law::SectorArray obstacle_distances_m_prev;       // raw range one update earlier
  sector_law::SectorArray obstacle_distances_m_prev_prev;  // raw range two updates earlier
  sector_law::SectorArray sectors_crit_m;                  // per eval: critical distances
  sector_law::SectorArray sectors_near_m;                  // per eval: near distances
  sector_law::SectorMask sectors_blind;                    // no fresh reading

 protected:
  // How range finders are given their sectors.
  enum class SectorTable {
    by_id,         // range finder k + 1 watches sector k; exactly NUM_OF_SECTORS of them
    by_mount_yaw,  // each registered range finder watches the sector its beam points into; every sector watched
  };
  // What tells the two controllers apart.
  struct Configuration {
    const char* name;              // class name, of the destructor's line
    const char* tag;               // of the tagged messages
    const char* unusable_message;  // when the range finders do not fit the table
    SectorTable table;
    sector_law::LawParams law;
  };
  AlphaController(Robot* robot, BreezySLAM* bs, SteadyClock clock, const Configuration& configuration);
  // The law's defaults with the critical sectors' pushes averaged.
  static sector_law::LawParams averaged_law();

  // Remember each range finder's last echo within the near band
  // (ObstacleMemory) for keep_s or keep_travel_m of flight; it keeps its
  // sector's distance while no beam reads it. No memory is the default.
  void remember_echoes(double keep_s, double keep_travel_m) { memory.emplace(keep_s, keep_travel_m); }
  void forget_echoes() { memory.reset(); }

 private:
  // One row of the sector table: a range finder, where it is mounted (m, rad
  // counter-clockwise) and what it has read.
  struct Watcher {
    int id;
    int sector;
    Pose mount;
    sector_law::ReadingHistory history;
    std::optional<double> filtered_m;  // this cycle's filtered range, when fresh
    bool closes_sector;                // the last of its sector's range finders in the table
  };
  void build_table(SectorTable table);
  // Sector's distance from the nearest ones of this update, told to the trace.
  void settle(int sector, const sector_law::SectorArray& nearest);
  // The range finder's reading if it is fresh, reporting a change.
  std::optional<double> fresh_range(int id);
  // Adds the remembered echoes no beam reads now to the nearest distances.
  void recall_remembered(sector_law::SectorArray& nearest);
  int get_sector(double angle_rad);
  std::string dists_to_string(sector_law::SectorArray dists);

  const Configuration configuration;
  SteadyClock clock;
  ReadingWatch watch;
  SectorTrace trace;
  std::vector<Watcher> watchers;          // the sector table
  bool table_fits = false;                // the robot's range finders fit it
  sector_law::SectorMask sole_watcher{};  // sectors one range finder watches alone
  std::optional<ObstacleMemory> memory;
  std::optional<SectorPicture> last_picture;  // of the last eval
};

}  // namespace velta

#endif

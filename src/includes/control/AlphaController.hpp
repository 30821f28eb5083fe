#ifndef VELTA_ALPHACONTROLLER_HPP
#define VELTA_ALPHACONTROLLER_HPP

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>

#include "Controller.hpp"
#include "ReadingWatch.hpp"
#include "avoidance_bands.hpp"
#include "debug.hpp"
#include "sector_law.hpp"
#include "velta.hpp"

class BreezySLAM;

// The sector collision-avoidance controller. The ring around the vehicle is
// cut into NUM_OF_SECTORS sectors of 30 degrees; range finder k + 1 watches
// sector k (sector 0 ahead, 3 right, 6 behind, 9 left). update() turns the
// twelve range readings into one filtered free distance per sector; eval()
// turns the wanted velocity into a safe one (the law is in sector_law). The
// critical sectors push with the mean of their pushes, not their sum: summed,
// the walls of a narrow corridor swing the vehicle into them.
//
// A sector whose range finder has given no reading, or none for the robot's
// staleness bound (Robot::get_stale_after_s, on the robot's clock), is blind:
// its distance is NO_DISTANCE_M, its filter history starts afresh, and the
// law never moves toward it. A range finder going stale, and fresh again, is
// reported once each, naming it.
//
// Logs (appended under "./log/", emptied at construction), per cycle in this
// order: "pose_log" (update), "vel_log", "dists_log" (only when sector 0 has a
// positive distance) and "vel_sp_log" (eval). The log directory must exist.
//
// Console: eval prints a trace of its decisions on standard output with the
// stream's default formatting.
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
  ~AlphaController() override { std::cout << name << " destructed." << "\n"; }
  AlphaController(const AlphaController&) = delete;
  AlphaController& operator=(const AlphaController&) = delete;

  // One control cycle: returns the velocity to command. vx and vy follow the
  // law, vz and vyaw are those of velocity, vpitch and vroll are 0.
  Velocity eval(Velocity velocity) override;
  // Logs the pose, then refreshes the sector distances from the range finders.
  // A robot without exactly NUM_OF_SECTORS sensors gets an error message and
  // no distance changes (every sector stays blind). A sensor without a fresh
  // reading leaves its sector blind.
  void update() override;
  // Exactly NUM_OF_SECTORS range finders, one per sector.
  bool sensors_usable() override;
  // The picture of the last eval.
  std::optional<SectorPicture> sector_picture() const override { return last_picture; }

  BreezySLAM* bslam;  // not owned
  std::chrono::steady_clock::time_point t1;  // previous eval (or construction)
  std::chrono::steady_clock::time_point t2;  // current eval
  std::chrono::duration<double, std::milli> time_diff_ms{0.0};
  const double QUAD_SIZE = avoidance_bands::HULL_M;              // m, centre to hull
  const double NEAR_DIST_M = avoidance_bands::NEAR_DIST_M;        // near band upper bound (exclusive)
  const double CRITICAL_DIST_M = avoidance_bands::CRITICAL_DIST_M;  // critical band upper bound; distance the PID holds
  static const int NUM_OF_SECTORS = sector_law::NUM_OF_SECTORS;
  double sect_ang_rad = 0.5235987755983333;  // sector width for sector directions
  double T_c = 1.5;                     // 1/m
  double T_n = 3.0;                     // 1/m
  bool PID_active = false;
  double PID_OFF_TH_M = 0.15;           // release margin above CRITICAL_DIST_M
  double P_GAIN = 0.3;
  double D_GAIN = 0.01;
  double I_GAIN = 0.15;
  double PID_error = 0.0;       // m
  double PID_last_error = 0.0;  // m
  double PID_d_error = 0.0;     // derivative accumulator
  double PID_i_error = 0.0;     // m s
  double PID_out = 0.0;         // m/s
  Logger pose_logger;
  Logger vel_logger;
  Logger vel_sp_logger;
  Logger dists_logger;
  sector_law::SectorArray obstacle_distances_m;            // filtered free distance, m
  sector_law::SectorArray obstacle_distances_m_org;        // latest raw range, m
  sector_law::SectorArray obstacle_distances_m_prev;       // raw range one update earlier
  sector_law::SectorArray obstacle_distances_m_prev_prev;  // raw range two updates earlier
  sector_law::SectorArray sectors_crit_m;                  // per eval: critical distances
  sector_law::SectorArray sectors_near_m;                  // per eval: near distances
  sector_law::SectorMask sectors_blind;                    // no fresh reading

 protected:
  // For controllers built on this one: name is the class name of the
  // destructor's line, tag the tag of the staleness messages.
  AlphaController(Robot* robot, BreezySLAM* bs, SteadyClock clock, const char* name,
                  const char* tag);
  virtual sector_law::LawParams law_params() const;
  // Reports a change of range finder id between fresh and stale.
  void report(int id, ReadingWatch::Change change) const;
  // The range finder's reading if it is fresh, reporting a change.
  std::optional<double> fresh_range(int id);

 private:
  int get_sector(double angle_rad);
  std::string dists_to_string(sector_law::SectorArray dists);
  void print_trace(const sector_law::LawDecision& decision, int sector);

  SteadyClock clock;
  const char* name;
  const char* tag;
  ReadingWatch watch;
  std::optional<SectorPicture> last_picture;  // of the last eval
};

#endif

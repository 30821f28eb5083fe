#ifndef QUADSIM_QUADSIM_HPP
#define QUADSIM_QUADSIM_HPP

#include <array>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "FaultPlan.hpp"
#include "ReplayRecord.hpp"
#include "Request.hpp"
#include "RobotConfig.hpp"
#include "Scenario.hpp"
#include "ServicePort.hpp"
#include "Simulation.hpp"
#include "SleepSchedule.hpp"
#include "StatusLine.hpp"
#include "StreamPort.hpp"
#include "TrajectoryWriter.hpp"
#include "ViewFrame.hpp"
#include "ViewHub.hpp"
#include "velta.hpp"

namespace quadsim {

constexpr int DEFAULT_SERVICE_PORT = velta::MORSE_MAIN_PORT;
constexpr int DEFAULT_STREAM_PORT_BASE = 60000;
// After the streams close, how long the run waits for clients to close
// their service connections.
constexpr double DEFAULT_CLIENT_WAIT_S = 10.0;
// A "time sleep" longer than this (a day) is refused as absurd.
constexpr double MAX_SLEEP_S = 86400.0;
// In lockstep, how long the clock stands at 0 waiting for a first "time
// sleep" before it runs free in real time (a client that never sleeps).
constexpr double DEFAULT_FIRST_SLEEP_WAIT_S = 10.0;
// In lockstep, a client that has not asked for its next sleep within this
// much wall time is no longer waited for.
constexpr double DEFAULT_LOCKSTEP_IDLE_S = 10.0;
// In lockstep, how long a sleep's answer waits for a stream client to take
// the lines stamped up to its end before that client is left to lag.
constexpr double STREAM_DRAIN_WAIT_S = 2.0;

struct RunOptions {
  int service_port = DEFAULT_SERVICE_PORT;       // 0: any free port
  // Simulated seconds per wall second when not in lockstep.
  double speed = 1.0;
  // Lockstep ("--speed max"): simulated time advances only while every
  // client that has asked for "time sleep" waits in one, as fast as the
  // machine allows; each sleep is answered when the clock reaches its end,
  // after every stream line stamped up to then has been written. The clock
  // stands at 0 until the first sleep (first_sleep_wait_s of wall time at
  // most, then it runs free in real time, and so it does whenever no client
  // takes part).
  bool lockstep = false;
  double first_sleep_wait_s = DEFAULT_FIRST_SLEEP_WAIT_S;
  double lockstep_idle_s = DEFAULT_LOCKSTEP_IDLE_S;
  int stream_port_base = DEFAULT_STREAM_PORT_BASE;  // 0: any free ports
  double client_wait_s = DEFAULT_CLIENT_WAIT_S;
  std::size_t service_places = DEFAULT_SERVICE_PLACES;
  bool quiet = false;
  std::string trajectory_path;  // empty: none
  std::string truth_map_path;   // empty: none
  std::string readings_path;    // empty: none
  std::string commands_path;    // empty: none
  // Where the live view's frames go; none: no view. Not owned; must outlive
  // the run. The summary then counts what the viewers got.
  ViewHub* view = nullptr;
};

// One run of a scenario in real time, at a multiple of it, or in lockstep
// with its clients (RunOptions): the simulation, its service port and its
// streams, the faults, the score. Single-threaded: one poll loop serves every
// socket between physics steps, and no socket operation ever blocks.
class QuadSim {
 public:
  QuadSim(Scenario scenario, std::vector<RangeFinderMount> mounts, RunOptions options);
  QuadSim(const QuadSim&) = delete;
  QuadSim& operator=(const QuadSim&) = delete;

  // Checks the faults against the streams and creates the output files.
  // False with a message: the run cannot start as asked (exit status 2).
  bool prepare(std::string* error);
  // Opens the service port and the stream ports. False with a message, for
  // example when the service port is taken.
  bool open(std::string* error);

  int service_port() const { return service_.port(); }
  // Stream names, in alphabetical order, with their ports.
  std::vector<std::pair<std::string, int>> stream_ports() const;

  // Waits for the first client (on the service port or any stream), then
  // runs the scenario's duration in real time from there, until a quit
  // request or *stop turning true; then ends the streams, waits (bounded)
  // for the clients to close the service port, closes every port and
  // returns the summary.
  nlohmann::ordered_json run(const std::atomic<bool>* stop = nullptr);

  // The state for the live view now: a flat copy of a few numbers, cheap
  // enough for the physics loop to take every view period.
  ViewFrame view_frame() const;

 private:
  enum class Source { imu, real_pose, rfinder, velocity };
  struct StreamInfo {
    Source source = Source::imu;
    std::size_t sensor = 0;  // range finder index
    long due = 1;            // index of the next message: due at due / rate
    long messages = 0;       // messages produced
  };
  struct CommandLog {
    long received = 0;
    long setvel = 0;
    long set_cons = 0;
    long set_force = 0;
    long set_torque = 0;
    long failed = 0;
    nlohmann::ordered_json last;
    nlohmann::ordered_json force = {0.0, 0.0, 0.0};
    nlohmann::ordered_json torque = {0.0, 0.0, 0.0};
  };

  void step_once();
  void publish(std::size_t stream, double t_s);
  double wall_s() const;
  // The clock of reply delays: the run's wall time, which goes on after the
  // simulation has ended, so held replies still go out then.
  double service_time_s() const;
  void poll_once(double timeout_s);
  void end_run(const std::atomic<bool>* stop);
  bool any_client() const;
  // One round of the free-running clock: the steps due by the wall clock.
  void free_round();
  // One round of the lockstep clock; false (nothing done) when no client
  // takes part, and the clock runs free.
  bool lockstep_round();
  // Waits (bounded) for the first "time sleep" of a lockstep run.
  void wait_first_sleep(const std::atomic<bool>* stop);
  // Whether every stream line queued has been written, stream clients that
  // hold theirs back too long left to lag (with a message).
  bool streams_drained();
  // Sends the sleep replies that are due at simulated time sim_s.
  void answer_sleeps(std::vector<SleepSchedule::Due> due);
  double speed_factor() const { return options_.lockstep ? 1.0 : options_.speed; }

  ServiceReply handle_line(long client, const std::string& line);
  std::string handle_simulation(const Request& request);
  std::string handle_time(const Request& request, long client, ServiceReply* reply);
  std::string handle_ctrl(const Request& request);

  nlohmann::ordered_json details() const;
  nlohmann::ordered_json summary() const;

  Scenario scenario_;
  RunOptions options_;
  Simulation sim_;
  long total_steps_;
  std::vector<std::unique_ptr<StreamPort>> streams_;
  std::vector<StreamInfo> stream_info_;
  std::vector<std::string> stream_names_;
  ServicePort service_;
  FaultPlan faults_;
  TrajectoryWriter trajectory_;
  ReplayRecord record_;
  std::vector<FaultRule> fault_rules_;
  long view_every_steps_ = 1;
  std::size_t view_sensors_ = 0;
  // What velta was last sent by each range finder, NaN before the first.
  std::array<float, VIEW_MAX_SENSORS> last_range_m_;
  FlightCommand last_setvel_;
  long setvel_taken_ = 0;
  StatusLine status_;
  CommandLog commands_;
  std::string line_;  // reused for every stream message
  bool ending_ = false;
  std::string end_reason_;
  long late_steps_ = 0;
  double skipped_s_ = 0.0;
  double wall_start_s_ = 0.0;    // wall time of simulated time 0 (of the free clock)
  double service_epoch_s_ = 0.0;  // wall time the run began
  double run_wall_start_s_ = 0.0;  // wall time simulated time began
  double run_wall_end_s_ = 0.0;    // wall time simulated time ended

  // The lockstep clock.
  struct LockstepLog {
    long answered = 0;       // sleeps answered
    long refused = 0;        // bad arguments
    long left_sleeping = 0;  // clients that went away in a sleep
    long stopped_asking = 0;  // clients no longer waited for
    double free_s = 0.0;     // simulated time run free
  };
  SleepSchedule sleeps_;
  LockstepLog lockstep_;
  bool lockstepping_ = false;     // the last round was a lockstep one
  bool run_over_ = false;         // simulated time has ended
  double drain_wait_since_s_ = -1.0;  // wall time streams began to hold lines back
  // What a lockstep run's summary counts: what came while it ran, however
  // soon its clients notice the end.
  long requests_at_end_ = 0;
  CommandLog commands_at_end_;
  LockstepLog lockstep_at_end_;
};

}  // namespace quadsim

#endif

#ifndef VELTA_MORSEROBOT_HPP
#define VELTA_MORSEROBOT_HPP

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BreezySLAM.hpp"
#include "CommandTally.hpp"
#include "Controller.hpp"
#include "MapCheckpointWriter.hpp"
#include "MapServer.hpp"
#include "MorseParser.hpp"
#include "ReadingFeed.hpp"
#include "ReadingSink.hpp"
#include "Robot.hpp"
#include "RunRecord.hpp"
#include "SimulatorClock.hpp"
#include "clock_options.hpp"
#include "control_options.hpp"
#include "slam_options.hpp"
#include "sockets.hpp"
#include "view_options.hpp"
#include "velta.hpp"

namespace velta {

// The control period.
constexpr int NUM_MILISEC_PERIOD = 100;
// The live view gets a new map every this many ticks (1 s): a copy of the
// 4 MB map costs a few milliseconds.
constexpr int MAP_VIEW_PERIOD_TICKS = 10;
// After the run the final map is served until the view has fetched it, or
// this long.
constexpr std::chrono::milliseconds MAP_VIEW_LINGER{3000};
// Time the stream threads get to deliver first data before control starts.
constexpr double FIRST_DATA_WAIT_S = 1.0;
// On the simulation clock: a period this close to its end is over (the
// simulator's steps round it), how long a tick waits for the streams to
// deliver its readings, and how long the start waits for the readers to
// connect.
constexpr double SIM_PERIOD_TOLERANCE_MS = 1e-3;
constexpr int DELIVERY_WAIT_MS = 2000;
constexpr int READERS_OPEN_WAIT_MS = 5000;
// Poses kept for the readings' map updates: 17 s of a 60 Hz stream, far more
// than a tick's readings ever lag.
constexpr std::size_t POSE_HISTORY_LENGTH = 1024;

// How a control run ended. Apart from flown, in the order of the exit
// statuses they stand for: when several apply, the first of them is the
// outcome.
enum class RunOutcome {
  flown,                    // flown, map written, nothing below applies
  no_usable_sensors,        // the range finders could not be used: the vehicle was held
  map_not_written,          // flown, but the map file could not be written
  no_tick,                  // the run ended before its first control tick
  stream_ended_early,       // a stream ended while others were still open
  commands_unacknowledged,  // fewer than half of the set-points were acknowledged
  record_not_written,       // the run record could not be written
  checkpoint_not_written,   // flown, map written, but a checkpoint of it could not be
  clock_lost,               // the simulator stopped answering its clock: control stopped
};

// How long the control loop waits, once its streams have stopped it, for
// every other stream to end too. The simulator ends all its streams in one
// step, so their readers are done within milliseconds; a stream still open
// after this long was not ending with the others (its lines come every 50 ms
// at most).
constexpr int STREAM_END_SETTLE_MS = 500;
// The hold that ends every run that sent a set-point: how long its reply is
// waited for in all, and how often it is sent at most (again after a
// refusal; on a connection opened again when the old one is gone or answers
// with no reply).
constexpr int HOLD_REPLY_WAIT_MS = 1000;
constexpr int HOLD_MAX_SENDS = 5;

// How long the control loop sleeps when elapsed_ms of the current period have
// passed: the rest of the period rounded up to whole milliseconds
// (NUM_MILISEC_PERIOD - floor(elapsed_ms)), so a remainder of 0.3 ms sleeps
// 1 ms; 0 once the period is over.
int control_sleep_ms(double elapsed_ms);

// The quadrotor of the MORSE simulator. Construction assembles the robot side:
// the sensors of the robot configuration, a connection of its own to the
// simulator's main port, the stream client, the SLAM adapter (seeded with the
// starting position) and the stream readers. Every step reports its failure
// and construction goes on, so a robot always results.
//
// The robot is the stream client's reading sink: a ground-truth pose goes to
// set_real_pose, a velocity to Robot::set_velocity, an IMU sample to
// update_IMU -> eval_IMU, and a range-finder reading through the reading
// feed to the robot model (write_meas_to_sensor) and to the SLAM adapter.
//
// Threads: construction, the control loop (start_controller), every
// flight-controller command and destruction run on the main thread; the
// sink's calls come on the reader threads.
// Lock order: real_pose_mutex -> Robot::pose_mutex; IMU_mutex ->
// velocity_mutex / pose_mutex.
class MorseRobot : public Robot, public ReadingSink {
 public:
  // main_port: the simulator's main port on 127.0.0.1 (tests use others);
  // reading: how the stream client reads the streams; kind: the law
  // start_controller flies with; mapping: the map's checkpoints; time_source:
  // what its period is measured and slept on; viewing: whether and where the
  // map is served to the live view.
  explicit MorseRobot(std::string init_file_path, int main_port = M_MAIN_PORT,
                      const ReaderOptions& reading = ReaderOptions{},
                      ControllerKind kind = ControllerKind::alpha, const SlamOptions& mapping = SlamOptions{},
                      ClockSource time_source = ClockSource::wall, const ViewOptions& viewing = ViewOptions{});
  // Deletes the stream client (joining any reader still running) and the
  // controller, closes the connection, then releases the SLAM adapter.
  ~MorseRobot() override;
  MorseRobot(const MorseRobot&) = delete;
  MorseRobot& operator=(const MorseRobot&) = delete;

  // The pause between construction and the control run, in which the
  // streams deliver their first data: FIRST_DATA_WAIT_S of wall time, or on
  // the simulation clock one "time sleep" of it, once every reader has
  // connected (the simulator's clock may start with that sleep). A sleep
  // the simulator does not answer is reported and ends the run before its
  // first tick (RunOutcome::clock_lost).
  void wait_before_control();

  // The control run: every NUM_MILISEC_PERIOD ms the collision-avoidance
  // controller turns 0.2 m/s forward into a safe velocity, which is sent as
  // the set-point, until the stream client turns inactive; then writes the
  // map file "slam_map_test" into the working directory, joins the readers
  // and writes the run record (RunRecord) into the log directory.
  // When the robot configuration could not be used, or the controller finds
  // the range finders unfit, the run goes on as ever but every set-point is
  // zero, so the vehicle never moves.
  // Every set-point's reply is counted (CommandTally); after ticks without an
  // acknowledged one the robot's connection is opened again, a bounded number
  // of times. On every way out of the loop after a set-point went out, the
  // vehicle is held: a zero set-point (height and yaw kept) whose reply is
  // waited for at most HOLD_REPLY_WAIT_MS, so the vehicle never flies on with
  // the last command. A loop stopped by a stream's end waits at most
  // STREAM_END_SETTLE_MS for the other streams to end too, and a run some of
  // whose streams were still open fails (stream_ended_early). With
  // checkpoints the map file is also written every checkpoint_s of flight
  // (MapCheckpointWriter); the one after the loop waits for the last of them.
  // With a view port the map (every MAP_VIEW_PERIOD_TICKS) and the sector
  // picture (every tick) are served read-only (MapServer) while it flies,
  // and the final map until the view has taken it (at most MAP_VIEW_LINGER);
  // a port that cannot be had is said, and the flight goes on without it.
  // On the simulation clock the period, the controllers' cycle time, the
  // readings' staleness and the run record's tick periods are simulated
  // time: the loop sleeps with "time sleep" on the robot's connection, asks
  // "time now" after each sleep, and before each tick waits (bounded) until
  // every stream has delivered its lines up to the tick's time, so a tick
  // sees the same readings at any speed and load. A sleep or a time the
  // simulator does not answer stops control (RunOutcome::clock_lost); the
  // map is written all the same.
  void start_controller() override;
  // BetaController's obstacle memory, s (BetaController::set_memory); before
  // start_controller. No effect on AlphaController.
  void set_obstacle_memory_s(double keep_s) { obstacle_memory_s = keep_s; }
  // What the control run came to; flown before it has run.
  RunOutcome outcome() const { return run_outcome; }
  // Whether any stream delivered a line (decoded or bad) during the run; a
  // run without one flew blind (the simulator kept it out, or sent nothing)
  // and has failed. After start_controller.
  bool received_stream_lines() const { return parser->lines_received() > 0; }
  // cmd_set_velocity with the same values.
  bool set_velocity_command(double vx, double vy, double vz, double vyaw) override;
  // Dead reckoning from one IMU sample; time_diff in ms. A sample that would
  // make the velocity or pose non-finite is dropped with a message.
  void eval_IMU(IMU new_IMU, double time_diff) override;

  // Flight-controller commands of the vehicle's "quad.ctrl" component, one
  // request line each on the robot's connection. A command whose values are
  // not finite or whose text does not fit its buffer is never sent (tagged
  // error naming the command). cmd_set_velocity waits for the reply and is
  // true on "SUCCESS"; the others read no reply.
  bool cmd_set_velocity(double vx, double vy, double vz, double vyaw);
  // What became of the last cmd_set_velocity: none when it was not sent.
  std::optional<ReplyKind> last_setvel_reply() const { return setvel_reply; }
  void cmd_move_stable_flight(double yaw, double pitch, double roll, double height);
  void cmd_set_force(double fx, double fy, double fz);
  void cmd_set_torque(double tx, double ty, double tz);

  // The simulator's ground-truth pose; setting it sets the estimated pose too.
  void set_real_pose(const Pose& p);
  // On the simulation clock: the pose just set came with this timestamp. The
  // pose stream's reader calls it after set_real_pose, so a reading can go
  // to the map with the pose of its own time (map_readings_in_order).
  void record_pose_stamp(double t_s);
  Pose get_real_pose();

 protected:
  // One ground-truth lock for all robots of the process (a process flies one robot).
  static std::mutex real_pose_mutex;  // guards real_pose
  std::unique_ptr<Controller> controller;  // created by start_controller
  Pose real_pose;                          // guarded by real_pose_mutex
  std::unique_ptr<MorseParser> parser;

 private:
  // The reading sink, for the stream client's readers.
  void take_real_pose(const Pose& p) override { set_real_pose(p); }
  void take_pose_stamp(double t_s) override { record_pose_stamp(t_s); }
  void take_velocity(const Velocity& v) override { set_velocity(v); }
  void take_IMU(IMU sample) override { update_IMU(sample); }
  void take_range_reading(int id, Measurement* meas) override { feed.deliver(id, meas); }

  // Makes outcome the run's outcome unless one before it applies already.
  void note_outcome(RunOutcome outcome);
  // Counts the last set-point's reply and opens the connection again when
  // the tally says so.
  void count_setpoint();
  // Closes the robot's connection and opens a new one to the same port.
  void reopen_command_connection();
  // Sends the hold (see start_controller) and fills in its figures.
  void hold_vehicle(RunRecord::Commands& figures);

  // Hands the live view this tick's sector picture and, when given (every
  // MAP_VIEW_PERIOD_TICKS, tick counting from 0), the map with the trail
  // drawn in.
  void publish_view(MapView& view, const unsigned char* map, double flight_s);

  const ControllerKind controller_kind;
  const SlamOptions slam_options;
  const ViewOptions view_options;
  double obstacle_memory_s = 0.0;
  const int command_port;      // the main port the robot's connection goes to
  // One control tick: the controller's update and eval, the set-point sent
  // and its reply counted.
  void control_tick(bool may_move);
  // The control loop on either clock; the ticks it made. after_tick is
  // called after each tick with the time flown since the loop began, s.
  using AfterTick = std::function<void(double flight_s)>;
  long fly_on_wall_clock(RunRecord& record, bool may_move, const AfterTick& after_tick);
  long fly_on_simulation_clock(RunRecord& record, bool may_move, const AfterTick& after_tick);
  // On the simulation clock: the readings queued since the last call go to
  // the map in the order of their timestamps (sensor ids breaking ties),
  // each with the newest pose stamped no later than it (the starting pose
  // before the first), so the map is the same however the readers ran.
  void map_readings_in_order();
  Pose pose_at(double t_s);
  // Reports that the simulator's clock did not answer (what was asked, why)
  // and marks the run failed.
  void lose_clock(const char* request, const std::string& why);

  const ClockSource clock_source;
  std::optional<SimulatorClock> sim_clock;  // on the simulation clock only
  // The simulation clock's latest reading, s; the robot's clock on it.
  std::atomic<double> sim_now_s{0.0};
  bool clock_lost = false;
  // Poses by timestamp, newest last, at most POSE_HISTORY_LENGTH of them.
  struct StampedPose {
    double t_s;
    Pose pose;
  };
  std::mutex pose_history_mutex;  // guards pose_history; taken with no other lock
  std::deque<StampedPose> pose_history;
  Pose start_pose;  // the estimated pose at construction
  bool sensors_ready = false;  // init_sensors succeeded
  RunOutcome run_outcome = RunOutcome::flown;
  CommandTally commands;                    // control loop only
  std::optional<ReplyKind> setvel_reply;   // control loop only
  // Range-finder readings to the model and the map; it maps into slam.
  ReadingFeed feed{*this};
  // The adapter behind the base's slam pointer, a member (BreezySLAM has no
  // virtual destructor, so it is not deleted through a pointer), built from
  // the robot configuration once init_sensors has read it. Declared last:
  // it is released after the destructor has joined the readers that feed it.
  std::optional<BreezySLAM> slam_adapter;
};

}  // namespace velta

#endif

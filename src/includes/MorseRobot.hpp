#ifndef VELTA_MORSEROBOT_HPP
#define VELTA_MORSEROBOT_HPP

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BreezySLAM.hpp"
#include "Controller.hpp"
#include "MorseParser.hpp"
#include "Robot.hpp"
#include "RunRecord.hpp"
#include "SimulatorClock.hpp"
#include "velta.hpp"

// The control period.
constexpr int NUM_MILISEC_PERIOD = 100;
// Time the stream threads get to deliver first data before control starts.
constexpr double FIRST_DATA_WAIT_S = 1.0;
// On the simulation clock: a period this close to its end is over (the
// simulator's steps round it), how long a tick waits for the streams to
// deliver its readings, and how long the start waits for the readers to
// connect.
constexpr double SIM_PERIOD_TOLERANCE_MS = 1e-3;
constexpr int DELIVERY_WAIT_MS = 2000;
constexpr int READERS_OPEN_WAIT_MS = 5000;

// How a control run ended, worst first when several apply.
enum class RunOutcome {
  flown,              // flown, map written
  no_usable_sensors,  // the range finders could not be used: the vehicle was held
  map_not_written,    // flown, but the map file could not be written
  clock_lost,         // the simulator stopped answering its clock: control stopped
};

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
// Threads: construction, the control loop (start_controller), every
// flight-controller command and destruction run on the main thread. The
// readers call set_real_pose (pose stream), Robot::set_velocity and
// write_meas_to_sensor, and update_IMU -> eval_IMU (IMU stream).
// Lock order: real_pose_mutex -> Robot::pose_mutex; IMU_mutex ->
// velocity_mutex / pose_mutex.
class MorseRobot : public Robot {
 public:
  // main_port: the simulator's main port on 127.0.0.1 (tests use others);
  // reading: how the stream client reads the streams; kind: the law
  // start_controller flies with; time_source: what its period is measured and
  // slept on.
  explicit MorseRobot(std::string init_file_path, int main_port = M_MAIN_PORT,
                      const ReaderOptions& reading = ReaderOptions{},
                      ControllerKind kind = ControllerKind::alpha, ClockSource time_source = ClockSource::wall);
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
  // On the simulation clock the period, the controllers' cycle time, the
  // readings' staleness and the run record's tick periods are simulated
  // time: the loop sleeps with "time sleep" on the robot's connection, asks
  // "time now" after each sleep, and before each tick waits (bounded) until
  // every stream has delivered its lines up to the tick's time, so a tick
  // sees the same readings at any speed and load. A sleep or a time the
  // simulator does not answer stops control (RunOutcome::clock_lost); the
  // map is written all the same.
  void start_controller() override;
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
  void cmd_move_stable_flight(double yaw, double pitch, double roll, double height);
  void cmd_set_force(double fx, double fy, double fz);
  void cmd_set_torque(double tx, double ty, double tz);

  // The simulator's ground-truth pose; setting it sets the estimated pose too.
  void set_real_pose(const Pose& p);
  Pose get_real_pose();

 protected:
  static std::mutex real_pose_mutex;  // guards real_pose (one for all robots)
  std::unique_ptr<Controller> controller;  // created by start_controller
  Pose real_pose;                          // guarded by real_pose_mutex
  std::unique_ptr<MorseParser> parser;

 private:
  // One control tick: the controller's update and eval, the set-point sent.
  void control_tick(bool may_move);
  void fly_on_wall_clock(RunRecord& record, bool may_move);
  void fly_on_simulation_clock(RunRecord& record, bool may_move);
  // Reports that the simulator's clock did not answer (what was asked, why)
  // and marks the run failed.
  void lose_clock(const char* request, const std::string& why);

  const ControllerKind controller_kind;
  const ClockSource clock_source;
  std::optional<SimulatorClock> sim_clock;  // on the simulation clock only
  // The simulation clock's latest reading, s; the robot's clock on it.
  std::atomic<double> sim_now_s{0.0};
  bool clock_lost = false;
  bool sensors_ready = false;  // init_sensors succeeded
  RunOutcome run_outcome = RunOutcome::flown;
  // The adapter behind the base's slam pointer, a member (BreezySLAM has no
  // virtual destructor, so it is not deleted through a pointer). Declared last:
  // it is released after the destructor has joined the readers that feed it.
  BreezySLAM slam_adapter;
};

#endif

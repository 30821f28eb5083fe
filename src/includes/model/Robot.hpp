#ifndef VELTA_ROBOT_HPP
#define VELTA_ROBOT_HPP

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <cstddef>

#include "Sensor.hpp"
#include "Slam.hpp"
#include "robot_config.hpp"
#include "velta.hpp"

namespace velta {

// What Robot::get_info returns.
struct Info {
  Pose pose;
  const char* description;  // static lifetime
};

// Abstract base of every robot: the latest known state (pose, measured
// velocity, IMU sample, velocity set-point), the sensor registry, and the
// locks that let the stream reader threads write that state while the control
// loop reads it.
//
// Lock order (an outer lock may be held while an inner one is taken, never the
// reverse): IMU_mutex -> pose_mutex / velocity_mutex -> sensor_write_mutex ->
// Sensor::sensor_mutex.
class Robot {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Robot(std::string init_file_path);
  virtual ~Robot() = default;

  // Runs the control loop until control ends.
  virtual void start_controller() = 0;
  // Sends a velocity command to the vehicle (m/s, rad/s); true when it was taken.
  virtual bool set_velocity_command(double vx, double vy, double vz, double vyaw) = 0;
  // Processes one IMU sample; time_diff is the time since the previous sample, ms.
  // Called with IMU_mutex held: must not call update_IMU or get_IMU.
  virtual void eval_IMU(IMU new_IMU, double time_diff) = 0;

  Info get_info();
  // Also stamps the pose's arrival on the robot's clock.
  void set_pose(Pose p);
  Pose get_pose();
  // When the pose was last set; none before the first.
  std::optional<std::chrono::steady_clock::time_point> get_pose_arrival();
  // Prints the given pose (not the robot's) as "x=.., y=.., ..." and a line break.
  void print_pose(Pose p);

  // Times the sample on the steady clock and hands it to eval_IMU, all under
  // IMU_mutex. The first sample's time difference counts from construction.
  void update_IMU(IMU update);
  IMU get_IMU();

  bool set_velocity(const Velocity& velocity);
  Velocity get_velocity();

  // Sends v through set_velocity_command; on success copies vx, vy, vyaw,
  // vpitch and vroll into the set-point (its vz stays as it was), otherwise
  // prints "Velocity not updated!". Control-loop thread only.
  void set_v_setpoint(Velocity* v);
  // The set-point record itself; control-loop thread only, no lock.
  Velocity* get_v_setpoint() { return &v_setpoint; }

  // Stores the reading in sensor id. False (with a message) for an unknown id
  // or a reading without values. The model keeps the reading only: the
  // simulator link hands a stored reading on to the mapping (ReadingFeed).
  bool write_meas_to_sensor(int id, Measurement* meas);
  // A copy of the sensor's newest reading, or none (with a message).
  std::optional<Measurement> get_sensor_meas(int sensor_id);
  // The same with the reading's arrival time, on the robot's clock; an empty
  // store prints its own line, then the robot's, as get_sensor_meas does.
  std::optional<TimedMeasurement> get_sensor_reading(int sensor_id);
  // The clock that stamps arriving readings (steady clock; tests give their
  // own). Set it before any stream thread starts.
  void set_clock(SteadyClock new_clock) { clock = std::move(new_clock); }
  // On the simulation clock a reading arrives at its own timestamp, the
  // simulator's time of it, so whether it is stale at a tick does not depend
  // on how soon its reader got to it. Set it before any stream thread starts.
  void stamp_arrivals_with_timestamps() { arrivals_from_timestamps = true; }
  std::chrono::steady_clock::time_point now() const { return clock(); }
  // Seconds after which a range finder's newest reading is stale
  // (DEFAULT_STALE_AFTER_S unless the robot configuration says otherwise).
  double get_stale_after_s() const { return stale_after_s; }

  // Registers a sensor (not owned) under id. Refuses null, a negative id and
  // an id already registered, each with a message.
  void add_sensor(Sensor* sensor, int id);
  // The registered sensor or null; prints nothing.
  Sensor* get_sensor(int id);
  int get_num_of_sensors() const { return num_of_sensors; }

  // Reads the robot configuration file with read_robot_config (which prints
  // its messages), sets num_of_sensors to the configured count and creates and
  // registers the sensors it describes; on a bad section those before it stay
  // registered. True when every configured sensor was created and registered.
  // The optional stale_after_s of sensor_config_info sets the staleness
  // bound (read_robot_config).
  bool init_sensors();
  // The robot configuration as init_sensors read it (empty before): what the
  // mapping's range-finder descriptions are built from.
  const RobotConfig& get_sensor_config() const { return sensor_config; }

  // The registry is class-wide and filled once per process; test fixtures
  // that build several robots empty it between them. This also destroys the
  // sensors init_sensors made (sensors added by the caller are the caller's).
  static void reset_sensor_registry();

 protected:
  std::string SENSOR_INIT_FILE_PATH;
  // One pose lock for all robots of the process (a process flies one robot).
  static std::mutex pose_mutex;  // guards pose
  std::chrono::steady_clock::time_point time_0;
  Pose pose;  // guarded by pose_mutex
  std::optional<std::chrono::steady_clock::time_point> pose_arrival;  // guarded by pose_mutex
  Velocity velocity;  // guarded by velocity_mutex
  IMU imu{};          // guarded by IMU_mutex
  std::chrono::steady_clock::time_point imu_timer_1;  // guarded by IMU_mutex
  std::chrono::steady_clock::time_point imu_timer_2;  // guarded by IMU_mutex
  Velocity v_setpoint;  // control-loop thread only
  Slam* slam = nullptr;  // set and owned by the derived robot
  const char* description;
  int main_port_fd = -1;
  // One registry for all robots of the process (a process flies one robot).
  // Written during set-up only, before any stream thread starts; read-only afterwards.
  static std::map<int, Sensor*> sensors_map;
  int num_of_sensors;
  double stale_after_s = DEFAULT_STALE_AFTER_S;  // set during set-up only
  SteadyClock clock = std::chrono::steady_clock::now;  // set during set-up only
  bool arrivals_from_timestamps = false;                // set during set-up only
  RobotConfig sensor_config;                            // set during set-up only
  std::mutex sensor_write_mutex;  // serialises writing readings into sensors
  std::mutex IMU_mutex;           // guards imu, the IMU timers and the whole eval_IMU call
  std::mutex velocity_mutex;      // guards velocity

 private:
  // Sensors made by init_sensors live until the process ends or the registry
  // is reset: they belong to the class-wide registry, not to one robot.
  static std::vector<std::unique_ptr<Sensor>> owned_sensors;
};

}  // namespace velta

#endif

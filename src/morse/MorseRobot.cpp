#include "MorseRobot.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "AlphaController.hpp"
#include "CheckpointSchedule.hpp"
#include "MapServer.hpp"
#include "BetaController.hpp"
#include "RunRecord.hpp"
#include "debug.hpp"
#include "greymap.hpp"
#include "sockets.hpp"
#include "stop_signals.hpp"

namespace velta {

std::mutex MorseRobot::real_pose_mutex;

namespace {
// The SLAM map: 2000 x 2000 cells over 20 m x 20 m, 1 cm a cell.
constexpr int SLAM_MAP_SIZE_PX = 2000;
constexpr double SLAM_MAP_SIZE_M = 20.0;
// The seed update puts the starting position into the trail; the adapter
// looks for this sensor's description.
constexpr int SEED_SENSOR_ID = 1;

constexpr double WANTED_FORWARD_SPEED_M_S = 0.2;
constexpr const char* MAP_FILE_NAME = "slam_map_test";
constexpr useconds_t US_PER_MS = 1000;
constexpr const char* EXIT_STREAMS_ENDED = "streams ended";
constexpr const char* EXIT_INTERRUPTED = "interrupted";
constexpr const char* EXIT_NO_STREAM_LINE = "no stream line";
// How often the end of the run looks whether the view has taken the final map.
constexpr useconds_t MAP_VIEW_POLL_US = 20000;
constexpr const char* EXIT_CLOCK_LOST = "clock lost";
constexpr double MS_PER_S = 1000.0;
constexpr const char* EXIT_STREAM_ENDED_EARLY = "stream ended early";

// Command buffers: a setvel line and the three shorter commands.
constexpr size_t SETVEL_BUFFER_BYTES = 128;
constexpr size_t COMMAND_BUFFER_BYTES = 64;
// How closely the flight controller is to reach a set-point.
constexpr double SETVEL_TOLERANCE = 0.001;

// Formats one flight-controller command into buffer. False, with a tagged
// error naming the command and nothing formatted to send, when a value is not
// finite ("%f" would write "nan" or "inf") or the text does not fit the
// buffer (a cut line could read as another number).
template <size_t N, class... Values>
bool format_command(char (&buffer)[N], const char* command, const char* format, Values... values) {
  bool finite = true;
  for (double value : {values...}) finite = finite && std::isfinite(value);
  if (finite) {
    const int length = std::snprintf(buffer, N, format, values...);
    if (length >= 0 && static_cast<size_t>(length) < N) return true;
  }
  const std::string message = std::string("<[MORSE ROBOT]> Command '") + command +
                              (finite ? "' does not fit its buffer, not sent!"
                                      : "' has a value that is not finite, not sent!");
  err(message.c_str());
  return false;
}

// The velocity set-point: "quad.ctrl setvel [vx, vy, vz, vyaw, tolerance]".
bool format_setvel(char (&line)[SETVEL_BUFFER_BYTES], double vx, double vy, double vz, double vyaw) {
  return format_command(line, "setvel", "quad.ctrl setvel [%f, %f, %f, %f, %f]\n", vx, vy, vz, vyaw,
                        SETVEL_TOLERANCE);
}

bool all_finite(const Velocity& v) {
  return std::isfinite(v.vx) && std::isfinite(v.vy) && std::isfinite(v.vz) && std::isfinite(v.vyaw) &&
         std::isfinite(v.vpitch) && std::isfinite(v.vroll);
}

bool all_finite(const Pose& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.yaw) &&
         std::isfinite(p.pitch) && std::isfinite(p.roll);
}
}  // namespace

int control_sleep_ms(double elapsed_ms) {
  if (elapsed_ms >= NUM_MILISEC_PERIOD) return 0;
  return NUM_MILISEC_PERIOD - static_cast<int>(std::floor(elapsed_ms));
}

MorseRobot::MorseRobot(std::string init_file_path, int main_port, const ReaderOptions& reading,
                       ControllerKind kind, const SlamOptions& mapping, ClockSource time_source,
                       const ViewOptions& viewing)
    : Robot(std::move(init_file_path)),
      real_pose(0, 0, 0, 0, 0, 0),
      controller_kind(kind),
      slam_options(mapping),
      view_options(viewing),
      command_port(main_port),
      clock_source(time_source) {
  description = "Morse robot created";
  start_pose = get_pose();
  // A run killed while writing its map leaves half a map in the temporary
  // file; this run's map must not be mistaken for it, nor sit beside it.
  if (remove_stale_greymap_temp(MAP_FILE_NAME)) info("<[MORSE ROBOT]> Stale temporary map removed.");
  sensors_ready = init_sensors();
  if (sensors_ready) {
    info("<[ROBOT]> Sensors initialization succesful.");
  } else {
    err("<[ROBOT]> Sensors initialization failed!");
  }
  main_port_fd = connect_socket(main_port);
  if (main_port_fd == -1) err("<[SOCKET]> Cannot connect to main port (Robot)!\n");
  std::cout << " -Connected to main port (fd: " << main_port_fd << ")\n";
  parser = std::make_unique<MorseParser>(this, main_port, reading);
  if (clock_source == ClockSource::simulator) {
    sim_clock.emplace(&main_port_fd);
    set_clock([this] { return simulation_time_point(sim_now_s.load()); });
    stamp_arrivals_with_timestamps();
    feed.defer_map_updates();
    parser->watch_delivery();
  }
  slam_adapter.emplace(get_sensor_config(), SLAM_MAP_SIZE_PX, SLAM_MAP_SIZE_M);
  slam = &*slam_adapter;
  feed.map_into(slam);
  slam->init();
  Measurement seed;
  seed.timestamp = 0.0;
  seed.type = _UNKNOWN;
  seed.vect_measurements.assign(1, 0.0);
  seed.num_of_measurements = 0;
  slam->update_map(&seed, SEED_SENSOR_ID, get_pose());
  parser->start_streaming_rfinders();
  parser->stream_real_pose();
  parser->stream_velocity();
  info("<[ROBOT]> MorseRobot initialized successfuly!\n");
}

MorseRobot::~MorseRobot() {
  std::cout << "MorseRobot destructor...\n";
  parser.reset();
  controller.reset();
  close_socket(main_port_fd);
  info("<[MORSE ROBOT]> Morse robot destructed.");
}

void MorseRobot::wait_before_control() {
  if (clock_source == ClockSource::wall) {
    usleep(static_cast<useconds_t>(FIRST_DATA_WAIT_S * MS_PER_S) * US_PER_MS);
    return;
  }
  // A simulator in lockstep starts its clock with the first sleep: a reader
  // still connecting would miss the first lines.
  if (!parser->wait_readers_open(std::chrono::milliseconds(READERS_OPEN_WAIT_MS))) {
    err("<[MORSE ROBOT]> Not every stream reader has connected in time; control starts all the same.");
  }
  std::string why;
  const SimulatorClock::Sleep slept =
      sim_clock->sleep(FIRST_DATA_WAIT_S, [this] { return parser->is_active(); }, &why);
  if (slept == SimulatorClock::Sleep::not_answered) {
    lose_clock("time sleep", why);
    return;
  }
  const std::optional<double> now_s = sim_clock->now(&why);
  if (!now_s) {
    lose_clock("time now", why);
    return;
  }
  sim_now_s.store(*now_s);
}

void MorseRobot::lose_clock(const char* request, const std::string& why) {
  err(("<[MORSE ROBOT]> The simulator did not answer '" + std::string(request) + "' (" + why +
       "): control stopped, the run failed!")
          .c_str());
  clock_lost = true;
  note_outcome(RunOutcome::clock_lost);
}

void MorseRobot::start_controller() {
  info("<[SIMPLE CONTROLLER]> Control started.");
  // The controllers' cycle time runs on the robot's clock: the simulation
  // clock's when the loop sleeps on it.
  AlphaController::SteadyClock law_clock = std::chrono::steady_clock::now;
  if (clock_source == ClockSource::simulator) law_clock = [this] { return now(); };
  if (controller_kind == ControllerKind::beta) {
    auto beta = std::make_unique<BetaController>(this, &*slam_adapter, law_clock);
    beta->set_memory(obstacle_memory_s);
    controller = std::move(beta);
  } else {
    controller = std::make_unique<AlphaController>(this, &*slam_adapter, law_clock);
  }
  const bool may_move = sensors_ready && controller->sensors_usable();
  if (!may_move) {
    err("<[MORSE ROBOT]> No usable range finders: the vehicle is held where it is.");
    note_outcome(RunOutcome::no_usable_sensors);
  }
  RunRecord record;
  std::optional<MapCheckpointWriter> checkpoints;
  std::optional<CheckpointSchedule> checkpoint_schedule;
  if (slam_options.checkpoint_s) {
    checkpoints.emplace(MAP_FILE_NAME, slam_adapter->MAP_SIZE_PX);
    checkpoint_schedule.emplace(*slam_options.checkpoint_s);
  }
  std::unique_ptr<MapView> map_view;
  std::unique_ptr<MapServer> map_server;
  if (view_options.port) {
    map_view = std::make_unique<MapView>(slam_adapter->MAP_SIZE_PX, slam_adapter->MAP_SIZE_M);
    map_server = std::make_unique<MapServer>(*map_view);
    std::string error;
    if (map_server->start(view_options.address, *view_options.port, &error)) {
      info(("<[VIEW]> Map served on http://" + view_options.address + ":" + std::to_string(map_server->port()) +
            "/map and /sectors.").c_str());
    } else {
      err(("<[VIEW]> Map not served: " + error + ". The flight goes on without it.").c_str());
      map_server.reset();
      map_view.reset();
    }
  }
  long view_ticks = 0;
  const auto after_tick = [&](double flight_s) {
    const bool view_map_due = map_view && view_ticks % MAP_VIEW_PERIOD_TICKS == 0;
    const bool checkpoint_due = checkpoint_schedule && checkpoint_schedule->due(flight_s);
    // One picture of the map for both, when both are due.
    const unsigned char* map = view_map_due || checkpoint_due ? slam_adapter->map_with_trail() : nullptr;
    if (map_view) {
      publish_view(*map_view, view_map_due ? map : nullptr, flight_s);
      ++view_ticks;
    }
    if (checkpoint_due) {
      // A checkpoint still being written (a slow disk) skips this one.
      checkpoints->offer(map);
      checkpoint_schedule->passed(flight_s);
    }
  };
  long ticks = 0;
  if (clock_source == ClockSource::simulator) {
    ticks = fly_on_simulation_clock(record, may_move, after_tick);
  } else {
    ticks = fly_on_wall_clock(record, may_move, after_tick);
  }
  // First of all: the vehicle must not fly on with the last set-point.
  RunRecord::Commands figures;
  hold_vehicle(figures);
  const bool signalled = stop_signal_received();
  // Stopped by a stream's end: the others end with it when the simulator
  // ended its run; one still open means a stream ended on its own.
  if (!signalled) parser->wait_for_stream_ends(STREAM_END_SETTLE_MS);
  // The final map replaces the file through the checkpoints' temporary file.
  if (checkpoints) checkpoints->finish();
  if (clock_source == ClockSource::simulator) map_readings_in_order();
  if (!slam->write_map_to_file(MAP_FILE_NAME)) note_outcome(RunOutcome::map_not_written);
  if (checkpoints && checkpoints->failed()) note_outcome(RunOutcome::checkpoint_not_written);
  if (map_view) {
    // The map just written, trail and all, for the view to match the file.
    map_view->publish_map(slam_adapter->last_map());
    const auto linger_end = std::chrono::steady_clock::now() + MAP_VIEW_LINGER;
    while (!map_view->latest_map_served() && std::chrono::steady_clock::now() < linger_end) {
      usleep(MAP_VIEW_POLL_US);
    }
  }
  parser->join_threads();
  info("<[MORSE ROBOT]> Threads joined and map written to file.");
  for (const MorseParser::StreamLines& lines : parser->connected_line_counts()) {
    record.add_stream(lines.stream, lines.decoded, lines.bad);
  }
  std::vector<std::string> ended = parser->ended_streams();
  std::vector<std::string> open = parser->open_streams();
  const bool ended_early = !signalled && !ended.empty() && !open.empty();
  if (signalled) {
    record.set_exit_reason(EXIT_INTERRUPTED);
    record.set_signal(stop_signal_name());
  } else if (clock_lost) {
    record.set_exit_reason(EXIT_CLOCK_LOST);
  } else if (!received_stream_lines()) {
    record.set_exit_reason(EXIT_NO_STREAM_LINE);
  } else if (ended_early) {
    record.set_exit_reason(EXIT_STREAM_ENDED_EARLY);
    err("<[MORSE ROBOT]> A stream ended while others were still open: the run failed!");
    note_outcome(RunOutcome::stream_ended_early);
  } else {
    record.set_exit_reason(EXIT_STREAMS_ENDED);
  }
  record.set_stream_ends(std::move(ended), std::move(open));
  // A run stopped by a signal before its first tick was stopped, not failed.
  if (ticks == 0 && !signalled && !clock_lost) {
    err("<[MORSE ROBOT]> The run ended before its first control tick: the run failed!");
    note_outcome(RunOutcome::no_tick);
  }
  if (commands.mostly_unacknowledged()) {
    err("<[MORSE ROBOT]> Most set-points were not acknowledged: the run failed!");
    note_outcome(RunOutcome::commands_unacknowledged);
  }
  figures.sent = commands.sent();
  figures.acknowledged = commands.acknowledged();
  figures.refused = commands.refused();
  figures.unanswered = commands.unanswered();
  figures.reopened = commands.reopens();
  record.set_commands(figures);
  if (!record.write(std::string(LOG_DIRECTORY) + RunRecord::FILE_NAME)) {
    note_outcome(RunOutcome::record_not_written);
  }
}

void MorseRobot::note_outcome(RunOutcome outcome) {
  if (run_outcome == RunOutcome::flown || outcome < run_outcome) run_outcome = outcome;
}

void MorseRobot::count_setpoint() {
  if (!setvel_reply) return;  // not sent: nothing to count
  const bool gave_up_before = commands.gave_up();
  if (commands.count(*setvel_reply)) {
    err("<[MORSE ROBOT]> No set-point acknowledged lately: opening the robot's connection again.");
    reopen_command_connection();
    commands.reopened();
  } else if (!gave_up_before && commands.gave_up() && *setvel_reply != ReplyKind::success) {
    err("<[MORSE ROBOT]> Set-points still not acknowledged on a connection opened again: no more tries.");
  }
}

void MorseRobot::reopen_command_connection() {
  close_socket(main_port_fd);
  main_port_fd = connect_socket(command_port);
  if (main_port_fd == -1) err("<[SOCKET]> Cannot connect to main port (Robot)!\n");
}

void MorseRobot::hold_vehicle(RunRecord::Commands& figures) {
  if (commands.sent() == 0) return;  // never commanded: nothing to stop
  char line[SETVEL_BUFFER_BYTES];
  if (!format_setvel(line, 0.0, 0.0, 0.0, 0.0)) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(HOLD_REPLY_WAIT_MS);
  while (figures.hold_sent < HOLD_MAX_SENDS && !figures.hold_acknowledged) {
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left_ms <= 0) break;
    const ReplyKind reply = request_reply(main_port_fd, line, static_cast<int>(left_ms));
    ++figures.hold_sent;
    figures.hold_acknowledged = reply == ReplyKind::success;
    // A refusal proves the connection answers: the same one is asked again.
    // Gone, or answering with something that is no reply (a backlog of
    // lines, say), a fresh connection is likelier to be heard.
    if (reply == ReplyKind::closed || reply == ReplyKind::garbled) reopen_command_connection();
  }
  if (figures.hold_acknowledged) {
    info("<[MORSE ROBOT]> Vehicle held: zero set-point acknowledged.");
  } else {
    err("<[MORSE ROBOT]> The hold was not acknowledged: the vehicle may still be moving!");
  }
}

void MorseRobot::publish_view(MapView& view, const unsigned char* map, double flight_s) {
  if (const std::optional<SectorPicture> picture = controller->sector_picture()) {
    view.publish_sectors(sector_picture_json(*picture, flight_s));
  }
  if (map != nullptr) view.publish_map(map);
}

void MorseRobot::control_tick(bool may_move) {
  Velocity v_wanted(WANTED_FORWARD_SPEED_M_S, 0, 0, 0, 0, 0);
  controller->update();
  const Velocity v_temp = controller->eval(v_wanted);
  v_wanted = may_move ? v_temp : Velocity(0, 0, 0, 0, 0, 0);
  set_v_setpoint(&v_wanted);
  count_setpoint();
}

long MorseRobot::fly_on_wall_clock(RunRecord& record, bool may_move, const AfterTick& after_tick) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  const Clock::time_point flight_start = start;
  // The first period counts from the controller's creation, as its own does.
  Clock::time_point previous_tick = start;
  long ticks = 0;
  while (true) {
    const double diff_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const int sleep_ms = control_sleep_ms(diff_ms);
    if (sleep_ms > 0) {
      usleep(static_cast<useconds_t>(sleep_ms) * US_PER_MS);
      continue;
    }
    start = Clock::now();
    if (!parser->is_active()) {
      err("<[MORSE ROBOT]> Inactive parser. Control stopped.");
      return ticks;
    }
    ++ticks;
    record.add_tick_period(std::chrono::duration<double, std::milli>(start - previous_tick).count());
    previous_tick = start;
    control_tick(may_move);
    after_tick(std::chrono::duration<double>(start - flight_start).count());
  }
}

long MorseRobot::fly_on_simulation_clock(RunRecord& record, bool may_move, const AfterTick& after_tick) {
  // The start-up pause was not answered: no tick on a clock that is gone.
  if (clock_lost) return 0;
  const auto active = [this] { return parser->is_active(); };
  std::string why;
  double now_s = sim_now_s.load();
  double start_s = now_s;
  const double flight_start_s = start_s;
  // The first period counts from the controller's creation, as its own does.
  double previous_tick_s = start_s;
  long ticks = 0;
  while (true) {
    const double diff_ms = (now_s - start_s) * MS_PER_S;
    if (diff_ms < NUM_MILISEC_PERIOD - SIM_PERIOD_TOLERANCE_MS) {
      // A clock that went back is slept on for one period, no more.
      const double sleep_s = std::min<double>(NUM_MILISEC_PERIOD, NUM_MILISEC_PERIOD - diff_ms) / MS_PER_S;
      const SimulatorClock::Sleep slept = sim_clock->sleep(sleep_s, active, &why);
      if (slept == SimulatorClock::Sleep::stopped) break;
      if (slept == SimulatorClock::Sleep::not_answered) {
        lose_clock("time sleep", why);
        return ticks;
      }
      const std::optional<double> next_s = sim_clock->now(&why);
      if (!next_s) {
        lose_clock("time now", why);
        return ticks;
      }
      now_s = *next_s;
      sim_now_s.store(now_s);
      continue;
    }
    start_s = now_s;
    if (!parser->is_active()) break;
    parser->wait_delivered(now_s, std::chrono::milliseconds(DELIVERY_WAIT_MS));
    map_readings_in_order();
    ++ticks;
    record.add_tick_period((start_s - previous_tick_s) * MS_PER_S);
    previous_tick_s = start_s;
    control_tick(may_move);
    after_tick(start_s - flight_start_s);
  }
  err("<[MORSE ROBOT]> Inactive parser. Control stopped.");
  return ticks;
}

bool MorseRobot::set_velocity_command(double vx, double vy, double vz, double vyaw) {
  return cmd_set_velocity(vx, vy, vz, vyaw);
}

bool MorseRobot::cmd_set_velocity(double vx, double vy, double vz, double vyaw) {
  setvel_reply.reset();
  char line[SETVEL_BUFFER_BYTES];
  if (!format_setvel(line, vx, vy, vz, vyaw)) return false;
  setvel_reply = request_reply(main_port_fd, line, REPLY_TIMEOUT_MS);
  return *setvel_reply == ReplyKind::success;
}

void MorseRobot::cmd_move_stable_flight(double yaw, double pitch, double roll, double height) {
  char line[COMMAND_BUFFER_BYTES];
  if (format_command(line, "set_cons", "quad.ctrl set_cons [%f, %f, %f, %f]\n", yaw, pitch, roll, height)) {
    request_socket(main_port_fd, line);
  }
}

void MorseRobot::cmd_set_force(double fx, double fy, double fz) {
  char line[COMMAND_BUFFER_BYTES];
  if (format_command(line, "set_force", "quad.ctrl set_force [%f, %f, %f]\n", fx, fy, fz)) {
    request_socket(main_port_fd, line);
  }
}

void MorseRobot::cmd_set_torque(double tx, double ty, double tz) {
  char line[COMMAND_BUFFER_BYTES];
  if (format_command(line, "set_torque", "quad.ctrl set_torque [%f, %f, %f]\n", tx, ty, tz)) {
    request_socket(main_port_fd, line);
  }
}

void MorseRobot::set_real_pose(const Pose& p) {
  std::lock_guard<std::mutex> lock(real_pose_mutex);
  real_pose = p;
  set_pose(p);
}

void MorseRobot::record_pose_stamp(double t_s) {
  const Pose now = get_pose();
  const std::lock_guard<std::mutex> lock(pose_history_mutex);
  pose_history.push_back({t_s, now});
  if (pose_history.size() > POSE_HISTORY_LENGTH) pose_history.pop_front();
}

Pose MorseRobot::pose_at(double t_s) {
  const std::lock_guard<std::mutex> lock(pose_history_mutex);
  for (auto it = pose_history.rbegin(); it != pose_history.rend(); ++it) {
    if (it->t_s <= t_s + MorseParser::DELIVERY_TOLERANCE_S) return it->pose;
  }
  return start_pose;
}

void MorseRobot::map_readings_in_order() {
  using MapUpdate = ReadingFeed::MapUpdate;
  std::vector<MapUpdate> updates = feed.take_map_updates();
  std::stable_sort(updates.begin(), updates.end(), [](const MapUpdate& a, const MapUpdate& b) {
    return a.meas.timestamp != b.meas.timestamp ? a.meas.timestamp < b.meas.timestamp : a.id < b.id;
  });
  for (MapUpdate& update : updates) slam->update_map(&update.meas, update.id, pose_at(update.meas.timestamp));
}

Pose MorseRobot::get_real_pose() {
  std::lock_guard<std::mutex> lock(real_pose_mutex);
  return real_pose;
}

void MorseRobot::eval_IMU(IMU new_IMU, double time_diff) {
  const double dt = time_diff * MS_TO_S;
  Velocity v;
  {
    std::lock_guard<std::mutex> lock(velocity_mutex);
    v = velocity;
  }
  const double dyaw = v.vyaw * dt;
  const double dpitch = v.vpitch * dt;
  const double droll = v.vroll * dt;
  std::cout.precision(6);
  std::cout << "time_diff " << time_diff << "\n";
  std::cout << "new ax = " << new_IMU.ax << " new ay = " << new_IMU.ay << " new az = " << new_IMU.az
            << "\n";
  v.vx += (-1.0 / std::cos(v.vpitch)) * new_IMU.ax * dt;
  v.vy += (-1.0 / std::cos(v.vroll)) * new_IMU.ay * dt;
  v.vz += -(new_IMU.az - GRAVITY_MPS2) * dt;
  std::cout << "new vx = " << v.vx << " new vy = " << v.vy << " new vz = " << v.vz << "\n";
  const double dx = v.vx * dt;
  const double dy = v.vy * dt;
  const double dz = v.vz * dt;
  std::cout << "dx = " << dx << " dy = " << dy << " dz = " << dz << "\n";
  const Pose old_pose = get_pose();
  const Pose new_pose(old_pose.x + dx, old_pose.y + dy, old_pose.z + dz, old_pose.yaw + dyaw,
                      old_pose.pitch + dpitch, old_pose.roll + droll);
  // The sample's own rates drive the next step's angle increments.
  v.vyaw = new_IMU.vyaw;
  v.vpitch = new_IMU.vpitch;
  v.vroll = new_IMU.vroll;
  if (!all_finite(v) || !all_finite(new_pose)) {
    err("<[MORSE ROBOT]> IMU sample gives a state that is not finite, sample dropped!");
    return;
  }
  set_pose(new_pose);
  {
    std::lock_guard<std::mutex> lock(velocity_mutex);
    velocity = v;
  }
  std::cout << "Real pose:     ";
  print_pose(get_real_pose());
  std::cout << "Computed pose: ";
  print_pose(get_pose());
}

}  // namespace velta

/*
 * Flies one simulated scenario behind TCP-style ports, then returns a JSON summary. The calls go
 * prepare, open, run: run waits for a client, then repeats lockstep_round or free_round until
 * ending_ is set, and end_run closes everything down. Both kinds of round advance time through
 * step_once, which publishes the stream lines now due, and meet the sockets in poll_once. Request
 * lines come back through handle_line, which moves the vehicle, ends the run or queues a sleep in
 * sleeps_. The vectors streams_, stream_info_ and stream_names_ share one index and must stay in
 * the same order.
 */
#include "QuadSim.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "PythonJson.hpp"
#include "Request.hpp"
#include "StreamMessage.hpp"
#include "TruthMap.hpp"

namespace quadsim {

namespace {
const std::string CTRL_COMPONENT = robot_stream_name("ctrl");
constexpr const char* ROBOT_TYPE = "Quadrotor";
constexpr const char* CTRL_TYPE = "QuadFlightController";
constexpr const char* STREAM_INTERFACE = "morse.middleware.socket_datastream.SocketDatastreamManager";
constexpr const char* SERVICE_INTERFACE = "morse.middleware.socket_request_manager.SocketRequestManager";
constexpr const char* SETVEL_REFUSED = "Injected fault: setvel refused";
constexpr int MAX_PORT = 65535;
constexpr std::size_t SETVEL_ARGS = 5;
constexpr std::size_t SET_CONS_ARGS = 4;
constexpr std::size_t VECTOR_ARGS = 3;
// A loop that falls further behind than this skips the missed steps (and
// counts them) instead of racing to catch up.
constexpr long MAX_CATCH_UP_STEPS = 20;
// The end-of-run wait and the wait for the first client poll this often.
constexpr double END_POLL_S = 0.05;
constexpr double CLIENT_WAIT_POLL_S = 0.05;
// The lockstep clock: the longest it waits for a client's request before
// it looks at its bounds again, the same for a stream client to take its
// lines, and the most steps it takes between two looks at the sockets.
constexpr double LOCKSTEP_POLL_S = 0.05;
constexpr double DRAIN_POLL_S = 0.01;
constexpr long MAX_LOCKSTEP_ROUND_STEPS = 20;
// How long after the end of a lockstep run the sleeps still pending wait
// before they are answered.
constexpr double END_SLEEP_HOLD_S = 1.0;
// Tolerance of the stream schedule against the step clock's rounding.
constexpr double SCHEDULE_EPSILON_S = 1e-9;
constexpr const char* PADDING_KEY = ", \"padding\": \"";
// What zero_byte puts between a message and its line feed: a reader that
// stops at the zero would take the message for whole.
constexpr char ZERO_BYTE_TAIL[] = "\0 and what follows";

// Goes by the first matching part of the name, so a name that holds none of the three parts is
// reported as an IMU.
const char* stream_type(const std::string& name) {
  if (name.find(".rfinder") != std::string::npos) return "Infrared";
  if (name.find(".real_pose") != std::string::npos) return "Pose";
  if (name.find(".velocity") != std::string::npos) return "Velocity";
  return "IMU";
}

// JSON has no way to write infinity or NaN, so such a value becomes null and the summary stays
// valid JSON.
nlohmann::ordered_json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
}
}  // namespace

// sim_ is built from the stored scenario_, and total_steps_ and service_ read other stored
// members, so those must be declared ahead of them in the class: C++ initialises in declaration
// order, not in the order written here. The step count is rounded, not cut off, so 10 s at 100 Hz
// gives 1000 steps even if the product lands a hair below. The lambda keeps this, which ties the
// callback to this object's address.
QuadSim::QuadSim(Scenario scenario, std::vector<RangeFinderMount> mounts, RunOptions options)
    : scenario_(std::move(scenario)),
      options_(std::move(options)),
      sim_(scenario_, mounts),
      total_steps_(std::lround(scenario_.duration_s * scenario_.rates.physics_hz)),
      service_([this](long client, const std::string& line) { return handle_line(client, line); },
               options_.service_places),
      status_(!options_.quiet) {
  // Holds a stream's name, source and rate together while the list is sorted; after that they are
  // split over the vectors that share an index.
  struct Named {
    std::string name;
    StreamInfo info;
    double rate_hz;
  };
  std::vector<Named> named = {
      {robot_stream_name("imu"), {Source::imu, 0, 1, 0}, scenario_.rates.imu_hz},
      {robot_stream_name("real_pose"), {Source::real_pose, 0, 1, 0}, scenario_.rates.real_pose_hz},
      {robot_stream_name("velocity"), {Source::velocity, 0, 1, 0}, scenario_.rates.velocity_hz},
  };
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    // The sensor number is the place in mounts, not in the sorted stream list, so publish can
    // still find the right range finder after the sort.
    named.push_back({rfinder_stream_name(mounts[i].id), {Source::rfinder, i, 1, 0},
                     scenario_.rates.rfinder_rate_hz(mounts[i].id)});
  }
  // NaN marks a range finder that has not sent a reading yet, which keeps it apart from a measured
  // 0.
  last_range_m_.fill(std::numeric_limits<float>::quiet_NaN());
  // The view has room for a fixed number of ranges. Range finders beyond that still get a stream
  // but do not show in the view.
  view_sensors_ = std::min(mounts.size(), last_range_m_.size());
  for (const ScenarioFault& f : scenario_.faults) fault_rules_.push_back(f.rule);
  // At least 1, because step_once and end_run take the step count modulo this value and a physics
  // rate far below the frame rate would round to 0.
  view_every_steps_ = std::max(1L, std::lround(scenario_.rates.physics_hz / VIEW_FRAME_RATE_HZ));
  // Name order decides which stream gets which port in open and the order of the list_streams
  // reply, whatever order the mounts came in.
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  for (const Named& n : named) {
    streams_.push_back(std::make_unique<StreamPort>(n.name, n.rate_hz));
    if (options_.lockstep) streams_.back()->send_at_once();
    stream_info_.push_back(n.info);
    stream_names_.push_back(n.name);
  }
}

// Does what can fail before a port is opened. Faults are bound first, so a fault that does not fit
// the stream names stops the start before an output file is touched. The first failure ends it
// with the reason in *error.
bool QuadSim::prepare(std::string* error) {
  if (!faults_.bind(scenario_.faults, stream_names_, error)) return false;
  if (!options_.trajectory_path.empty() && !trajectory_.open(options_.trajectory_path, error)) return false;
  if (!record_.open(options_.readings_path, options_.commands_path, error)) return false;
  if (!options_.truth_map_path.empty() && !write_truth_map(sim_.world(), options_.truth_map_path, error)) {
    return false;
  }
  return true;
}

// The service port must be exactly the one asked for, since clients start there; stream ports may
// move, because clients can ask the service for them. With base 60000 and 60001 taken, the first
// stream gets 60000, the second 60002, and the third tries 60003 first.
bool QuadSim::open(std::string* error) {
  bool in_use = false;
  if (!service_.open(options_.service_port, error, &in_use)) {
    if (in_use) {
      *error = "the service port 127.0.0.1:" + std::to_string(options_.service_port) +
               " is already in use (is another simulator running?)";
    }
    return false;
  }
  int port = options_.stream_port_base;
  for (auto& stream : streams_) {
    // Like the real simulator, ports in use are skipped.
    while (!stream->open(port, error, &in_use)) {
      // Only a port in use is worth another try. With port 0 the system picks a free port itself,
      // so counting up would make no sense, and past MAX_PORT there is nothing left to try.
      if (!in_use || port == 0 || port >= MAX_PORT) return false;
      ++port;
    }
    if (port != 0) ++port;
  }
  return true;
}

std::vector<std::pair<std::string, int>> QuadSim::stream_ports() const {
  std::vector<std::pair<std::string, int>> ports;
  for (const auto& stream : streams_) ports.emplace_back(stream->name(), stream->port());
  return ports;
}

// The steady clock does not jump when the system time is set, so pacing and deadlines measured
// with it hold. Its zero is arbitrary: only differences mean anything.
double QuadSim::wall_s() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double QuadSim::service_time_s() const { return wall_s() - service_epoch_s_; }

// Builds the line for stream index at time t_s, lets the faults spoil it and hands it to the port.
// The faults apply in a fixed order, and a later one works on what the earlier ones left.
void QuadSim::publish(std::size_t index, double t_s) {
  StreamInfo& info = stream_info_[index];
  const VehicleState& state = sim_.vehicle().state();
  StreamMessage message;
  double range_m = 0.0;
  switch (info.source) {
    case Source::imu:
      message = imu_message(t_s, state);
      break;
    case Source::real_pose:
      message = pose_message(t_s, state);
      break;
    case Source::velocity:
      message = velocity_message(t_s, state);
      break;
    case Source::rfinder:
      // Measured even when silenced, so faults leave the noise sequence alone.
      range_m = sim_.measure_range(info.sensor);
      message = range_message(t_s, range_m);
      break;
  }
  // Leaves before the message counter goes up, so faults that go by message number do not count
  // silenced lines. The view and the readings record also keep to what was sent.
  if (faults_.silent(index, t_s)) return;
  if (info.source == Source::rfinder) {
    if (info.sensor < last_range_m_.size()) last_range_m_[info.sensor] = static_cast<float>(range_m);
    record_.reading(t_s, sim_.range_finders().mount(info.sensor).id, range_m);
  }
  const MessageFaults f = faults_.message_faults(index, ++info.messages, t_s);
  // Spoils the outgoing message alone: the view and the readings record already hold the range as
  // measured.
  if (f.non_finite) message.fields[0].values[0] = f.non_finite_value;
  line_.clear();
  append_message_line(line_, message);
  if (f.padded_bytes > 0) {
    // Still one valid JSON object, only longer than a reader may take at once.
    const std::size_t closing = line_.size() - 2;
    // Everything but the fill: the line with its line feed, the key and the closing quote. For a
    // line of 100 bytes and padded_bytes 1000, that is 100 + 14 + 1 = 115, so 885 fill characters
    // bring the whole line to 1000. If the target is not above 115, the fill is empty and the line
    // comes to 115 bytes.
    const std::size_t fixed = line_.size() + std::char_traits<char>::length(PADDING_KEY) + 1;
    const std::size_t fill = static_cast<std::size_t>(f.padded_bytes) > fixed ? f.padded_bytes - fixed : 0;
    line_.insert(closing, PADDING_KEY + std::string(fill, 'x') + "\"");
  }
  if (f.malformed) line_.erase(line_.size() - 2, 1);  // the closing brace
  // Replaces the whole line, so padding or a missing brace from the steps above is lost when both
  // are active. Depth 3 gives [[[]]] and a line feed.
  if (f.nesting_depth > 0) {
    const std::size_t depth = static_cast<std::size_t>(f.nesting_depth);
    line_ = std::string(depth, '[') + std::string(depth, ']') + "\n";
  }
  // The length is passed because the text begins with a zero byte, and a plain C string insert
  // would stop there and add nothing. The 1 taken off is the literal's own terminator. The insert
  // goes before the line feed, so the line still ends in one.
  if (f.zero_byte) line_.insert(line_.size() - 1, ZERO_BYTE_TAIL, sizeof ZERO_BYTE_TAIL - 1);
  StreamPort& port = *streams_[index];
  // Split wins over merged when both are active for the same message.
  if (f.split) {
    port.publish_split(line_, t_s, f.split_pause_s);
  } else if (f.merged) {
    port.publish_held(line_);
  } else {
    port.publish(line_);
  }
}

// Advances the simulation first, so the trajectory row, the stream lines, the faults and the view
// frame of this step all carry the new time t. Both clocks come through here, which keeps a
// flight's output independent of how fast it runs.
void QuadSim::step_once() {
  sim_.step();
  const double t = sim_.time_s();
  trajectory_.write(t, sim_.vehicle().state(), sim_.vehicle().clearance_m());
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    StreamPort& port = *streams_[i];
    // Comes before publishing, so a stream that closes at t sends no line for t.
    if (faults_.closes_now(i, t)) port.end();
    if (!port.is_open()) continue;
    StreamInfo& info = stream_info_[i];
    while (static_cast<double>(info.due) / port.rate_hz() <= t + SCHEDULE_EPSILON_S) {
      publish(i, t);
      ++info.due;
    }
  }
  // The service faults are looked up once a step, so they hold until simulated time moves again.
  service_.set_answering(!faults_.service_stopped(t));
  service_.set_reply_drip(faults_.reply_drip_s(t));
  service_.set_flooding(faults_.service_flooding(t));
  if (options_.view != nullptr && sim_.steps() % view_every_steps_ == 0) options_.view->publish(view_frame());
  if (sim_.steps() >= total_steps_) {
    ending_ = true;
    end_reason_ = "duration";
  }
  status_.update(t, scenario_.duration_s, commands_.received, sim_.vehicle().clearance_m(),
                 sim_.score().min_clearance_m);
}

// Waits at most timeout_s for any socket, then lets the service and the streams handle their own.
// The descriptors lie in one array, and counts holds how many belong to each owner: the service
// first, then the streams in index order. Both loops must keep that order or an owner would get
// another's events. timeout_s must not be negative.
void QuadSim::poll_once(double timeout_s) {
  std::vector<pollfd> fds;
  std::vector<std::size_t> counts;
  counts.push_back(service_.add_poll_fds(fds));
  for (const auto& stream : streams_) counts.push_back(stream->add_poll_fds(fds));
  // Whole seconds and the rest in nanoseconds: 0.05 becomes 0 and about 50000000. ppoll takes this
  // resolution, where the milliseconds of poll would be too coarse for waits shorter than a step.
  const timespec timeout{static_cast<time_t>(timeout_s),
                         static_cast<long>((timeout_s - std::floor(timeout_s)) * 1e9)};
  const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
  // Covers a timeout and also a wait broken off by a signal. Returning is enough, because the
  // loops around the call look at stop again.
  if (ready <= 0) return;
  const double t = sim_.time_s();
  std::size_t first = 0;
  service_.handle_poll(fds.data() + first, counts[0], service_time_s());
  first += counts[0];
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    streams_[i]->handle_poll(fds.data() + first, counts[i + 1], t);
    first += counts[i + 1];
  }
}

// Takes a snapshot of the present state. The line counts are added up afresh from the streams each
// time, so they are totals since the start, not since the last frame.
ViewFrame QuadSim::view_frame() const {
  const VehicleState& state = sim_.vehicle().state();
  ViewFrame f;
  f.t_s = sim_.time_s();
  f.position = {state.position.x, state.position.y};
  f.yaw_rad = state.yaw;
  f.velocity_mps = {state.velocity.x, state.velocity.y};
  f.clearance_m = sim_.vehicle().clearance_m();
  f.min_clearance_m = sim_.score().min_clearance_m;
  f.collisions = sim_.score().collisions;
  f.contact = sim_.vehicle().in_contact();
  // Tells a commanded velocity of zero from no command at all.
  f.commanded = setvel_taken_ > 0;
  f.command = last_setvel_;
  f.commands = setvel_taken_;
  f.lines_sent = 0;
  f.lines_dropped = 0;
  for (const auto& stream : streams_) {
    f.lines_sent += stream->stats().delivered;
    f.lines_dropped += stream->stats().dropped;
  }
  f.active_faults = active_fault_bits(fault_rules_, f.t_s);
  f.sensor_count = view_sensors_;
  f.range_m = last_range_m_;
  return f;
}

bool QuadSim::any_client() const {
  if (service_.client_count() > 0) return true;
  for (const auto& stream : streams_) {
    if (stream->stats().clients > 0) return true;
  }
  return false;
}

// Flies the scenario to its end and returns the summary. stop may be null; otherwise it is looked
// at between rounds and in the waits. A quit request can set ending_ while still waiting for a
// client, and then no step is taken and the reason stays "quit".
nlohmann::ordered_json QuadSim::run(const std::atomic<bool>* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  service_epoch_s_ = wall_s();
  if (!options_.quiet) {
    std::fprintf(stderr, "quadsim: waiting for a client on 127.0.0.1:%d\n", service_.port());
  }
  while (!any_client() && !ending_ && !stopped()) poll_once(CLIENT_WAIT_POLL_S);
  if (options_.lockstep) wait_first_sleep(stop);

  // Taken after the waits: counted from earlier, the time spent waiting would look like a backlog
  // and free_round would skip steps at once.
  wall_start_s_ = wall_s();
  run_wall_start_s_ = wall_start_s_;
  if (options_.view != nullptr) options_.view->publish(view_frame());
  // With no steps to fly the run ends here, as step_once looks at the limit only after it has
  // moved.
  if (!ending_ && total_steps_ <= 0) {
    ending_ = true;
    end_reason_ = "duration";
  }
  while (!ending_) {
    if (stopped()) {
      ending_ = true;
      end_reason_ = "signal";
      break;
    }
    // True means the lockstep clock did this round. False means no client is taking part, so the
    // same pass goes on by the wall clock.
    if (options_.lockstep && lockstep_round()) continue;
    free_round();
  }
  run_wall_end_s_ = wall_s();
  end_run(stop);
  return summary();
}

// Takes the steps the wall clock has made due, writes out the sockets, then sleeps in poll_once
// until the next step. Steps, requests and writes thus take turns in one loop.
void QuadSim::free_round() {
  const double dt = sim_.dt_s();
  const double factor = speed_factor();
  if (lockstepping_) {
    // Free from here on: the wall clock takes over where lockstep left off.
    lockstepping_ = false;
    // Puts the start where it would be had the whole flight run at this speed, so the number of
    // steps due equals the number taken. At 4 s simulated and factor 1, the start lies 4 s back.
    wall_start_s_ = wall_s() - sim_.time_s() / factor;
    skipped_s_ = 0.0;
    std::fprintf(stderr, "quadsim: no client takes part in lockstep any more; running free in real time from %.3f s\n",
                 sim_.time_s());
  }
  const long steps_before = sim_.steps();
  long due = static_cast<long>((wall_s() - wall_start_s_ - skipped_s_) * factor / dt);
  // Example with dt 0.01 and factor 2: 1 s after the start 200 steps are due. If 150 are done, 50
  // are behind, so 30 are missed and due drops to 170. skipped_s_ grows by 30 * 0.01 / 2 = 0.15 s,
  // and the next round again works out 170, so the missed steps do not come back. Simulated time
  // is not jumped: the flight just ends later.
  if (due - sim_.steps() > MAX_CATCH_UP_STEPS) {
    const long missed = due - sim_.steps() - MAX_CATCH_UP_STEPS;
    late_steps_ += missed;
    skipped_s_ += static_cast<double>(missed) * dt / factor;
    due -= missed;
  }
  while (sim_.steps() < due && !ending_) step_once();
  if (options_.lockstep) lockstep_.free_s += static_cast<double>(sim_.steps() - steps_before) * dt;
  const double t = sim_.time_s();
  service_.flush(service_time_s());
  for (auto& stream : streams_) stream->flush(t);
  if (ending_) return;
  // The wall time at which the next step falls due, the inverse of the sum for due above. It may
  // already have passed, so the wait is held at 0 or more.
  const double next_wall = wall_start_s_ + skipped_s_ + static_cast<double>(sim_.steps() + 1) * dt / factor;
  poll_once(std::max(0.0, next_wall - wall_s()));
}

// Gives clients a limited wall time to ask for their first sleep, with simulated time standing
// still. If none does, the run starts free, but lockstep_round looks for sleeps in each round, so
// a client can still join later.
void QuadSim::wait_first_sleep(const std::atomic<bool>* stop) {
  const double deadline = wall_s() + options_.first_sleep_wait_s;
  while (sleeps_.empty() && !ending_ && !(stop != nullptr && stop->load()) && wall_s() < deadline) {
    service_.flush(service_time_s());
    poll_once(CLIENT_WAIT_POLL_S);
  }
  lockstepping_ = !sleeps_.empty();
  if (!lockstepping_ && !ending_) {
    std::fprintf(stderr, "quadsim: no client asked for time sleep within %g s of wall time; running free in real time\n",
                 options_.first_sleep_wait_s);
  }
}

// One round of the lockstep clock: drops clients that are gone or idle, sends what is written,
// answers the sleeps that have ended, and steps only when the remaining clients all wait in a
// sleep. Returns false when there is no client left to wait for.
bool QuadSim::lockstep_round() {
  const double now_wall = wall_s();
  // Collected first and forgotten afterwards, so sleeps_ does not change during the walk over its
  // clients.
  std::vector<long> gone;
  for (long client : sleeps_.clients()) {
    if (!service_.has_client(client)) gone.push_back(client);
  }
  for (long client : gone) {
    if (!sleeps_.forget(client)) continue;
    ++lockstep_.left_sleeping;
    std::fprintf(stderr, "quadsim: a lockstep client went away in time sleep at %.3f s; no longer waiting for it\n",
                 sim_.time_s());
  }
  for (long client : sleeps_.drop_idle(now_wall, options_.lockstep_idle_s)) {
    (void)client;
    ++lockstep_.stopped_asking;
    std::fprintf(stderr,
                 "quadsim: a lockstep client has not asked for time sleep for %g s of wall time; "
                 "no longer waiting for it (at %.3f s)\n",
                 options_.lockstep_idle_s, sim_.time_s());
  }
  if (sleeps_.empty()) return false;
  if (!lockstepping_) {
    lockstepping_ = true;
    std::fprintf(stderr, "quadsim: a client asks for time sleep; in lockstep from %.3f s\n", sim_.time_s());
  }
  const double t = sim_.time_s();
  for (auto& stream : streams_) stream->flush(t);
  service_.flush(service_time_s());
  // A sleep is answered only once the lines stamped up to its end are out.
  if (!streams_drained()) {
    poll_once(DRAIN_POLL_S);
    return true;
  }
  answer_sleeps(sleeps_.take_due(t, now_wall));
  // Simulated time stands still here. A client that never asks again does not block the run for
  // good, since drop_idle takes it out after lockstep_idle_s.
  if (!sleeps_.all_waiting()) {
    // A client is busy between two sleeps: wait for its next request.
    poll_once(LOCKSTEP_POLL_S);
    return true;
  }
  // Time may not pass the earliest end, or that client would wake late. A sleep of 0.5 s at 100 Hz
  // is 50 steps, taken in rounds of 20, 20 and 10, with the sockets served in between. The
  // tolerance keeps a rounding error in the time from adding one step too many.
  const double end_s = sleeps_.earliest_end_s();
  // In rounds of a few steps, so the streams are written as they fill.
  for (long steps = 0; steps < MAX_LOCKSTEP_ROUND_STEPS && !ending_ &&
                       sim_.time_s() < end_s - SleepSchedule::END_TOLERANCE_S;
       ++steps) {
    step_once();
  }
  for (auto& stream : streams_) stream->flush(sim_.time_s());
  // Picks up what has already arrived without waiting, so a busy clock does not starve the
  // sockets.
  poll_once(0.0);
  return true;
}

// Tells whether the clock may go on. The first look that finds lines left starts a wall-time wait,
// kept in drain_wait_since_s_ where -1 means no wait is running. Once STREAM_DRAIN_WAIT_S is
// exceeded, the streams still holding lines are marked as lagging and the answer is true, so one
// slow reader cannot hold up the flight for ever.
bool QuadSim::streams_drained() {
  const bool drained =
      std::all_of(streams_.begin(), streams_.end(), [](const auto& stream) { return stream->drained(); });
  if (drained) {
    drain_wait_since_s_ = -1.0;
    return true;
  }
  const double now = wall_s();
  if (drain_wait_since_s_ < 0.0) {
    drain_wait_since_s_ = now;
    return false;
  }
  if (now - drain_wait_since_s_ <= STREAM_DRAIN_WAIT_S) return false;
  for (auto& stream : streams_) {
    if (stream->drained()) continue;
    std::fprintf(stderr,
                 "quadsim: a client of %s has not taken its lines for %g s of wall time; "
                 "the lockstep clock no longer waits for it\n",
                 stream->name().c_str(), STREAM_DRAIN_WAIT_S);
    stream->mark_lagging();
  }
  drain_wait_since_s_ = -1.0;
  return true;
}

// Counts only the replies that post accepts, and flushes at once so the clients can go on without
// waiting for the next round.
void QuadSim::answer_sleeps(std::vector<SleepSchedule::Due> due) {
  if (due.empty()) return;
  for (const auto& [client, line] : due) {
    if (service_.post(client, line)) ++lockstep_.answered;
  }
  service_.flush(service_time_s());
}

// Closes the run in a fixed order: freeze the counters, end the streams, send the last view frame,
// give clients time to leave, then close ports and files.
void QuadSim::end_run(const std::atomic<bool>* stop) {
  run_over_ = true;
  // Copied before the wait below, because how many requests still arrive there depends on wall
  // time. In lockstep the summary uses these copies, so it does not vary with that.
  requests_at_end_ = service_.requests();
  commands_at_end_ = commands_;
  lockstep_at_end_ = lockstep_;
  // Streams end but their ports stay, as does the service port: a client
  // still on its way in finds the end of file, and can still ask.
  for (auto& stream : streams_) stream->end();
  const double t = sim_.time_s();
  if (options_.view != nullptr) {
    // If the last step fell on a frame, step_once has already published it. With no steps at all
    // the remainder is 0 too, and run published the opening frame.
    if (sim_.steps() % view_every_steps_ != 0) options_.view->publish(view_frame());
    options_.view->finish();
  }
  // A service stopped by a fault would not answer, so there is nothing to wait for.
  if (!faults_.service_stopped(t)) {
    const double ended = wall_s();
    const double deadline = ended + options_.client_wait_s;
    // A signal (the first or one more) cuts the wait short.
    while (service_.client_count() > 0 && wall_s() < deadline && !(stop != nullptr && stop->load())) {
      // Simulated time has stopped: no sleep would ever end now. A lockstep
      // client learns of the end from its streams; its last sleep is
      // answered only when it has had time to, so it never ticks once more
      // on how soon it noticed.
      if (!sleeps_.empty() && wall_s() - ended >= END_SLEEP_HOLD_S) answer_sleeps(sleeps_.take_all());
      service_.flush(service_time_s());
      poll_once(END_POLL_S);
    }
  }
  for (auto& stream : streams_) stream->close();
  service_.close();
  status_.finish(t, scenario_.duration_s, commands_.received, sim_.vehicle().clearance_m(),
                 sim_.score().min_clearance_m);
  trajectory_.close();
  record_.close();
}

// Answers one request line by its component. The delay fault is put in before parsing, so failures
// are delayed like successes. Requests are handled between steps, so the simulated time is the
// same throughout one call.
ServiceReply QuadSim::handle_line(long client, const std::string& line) {
  ServiceReply reply;
  reply.delay_s = faults_.reply_delay_s(sim_.time_s());
  const ParsedRequest parsed = parse_request(line);
  if (!parsed.ok) {
    reply.line = format_failure(parsed.request.id, parsed.failure);
    return reply;
  }
  const Request& request = parsed.request;
  if (request.component == "simulation") {
    reply.line = handle_simulation(request);
  } else if (request.component == "time") {
    reply.line = handle_time(request, client, &reply);
  } else if (request.component == CTRL_COMPONENT) {
    reply.line = handle_ctrl(request);
  } else {
    reply.line = format_failure(request.id, not_registered(request));
  }
  return reply;
}

std::string QuadSim::handle_simulation(const Request& r) {
  const bool takes_name = r.service == "get_stream_port";
  const std::optional<std::string> bad =
      check_arguments(r, takes_name ? 1 : 0, takes_name ? ArgumentKind::string : ArgumentKind::number);
  // Looked up apart from the argument check, so an unknown service is reported as not registered
  // even when its arguments are wrong as well.
  const bool known = r.service == "list_robots" || r.service == "list_streams" || takes_name ||
                     r.service == "get_all_stream_ports" || r.service == "details" || r.service == "quit";
  if (!known) return format_failure(r.id, not_registered(r));
  if (bad) return format_failure(r.id, *bad);
  if (r.service == "list_robots") return format_reply(r.id, STATUS_SUCCESS, {ROBOT_NAME});
  if (r.service == "list_streams") return format_reply(r.id, STATUS_SUCCESS, stream_names_);
  if (takes_name) {
    const std::string name = r.args[0].get<std::string>();
    for (const auto& stream : streams_) {
      if (stream->name() == name) return format_reply(r.id, STATUS_SUCCESS, stream->port());
    }
    return format_failure(r.id, "Stream unavailable for component " + name);
  }
  if (r.service == "get_all_stream_ports") {
    nlohmann::ordered_json ports = nlohmann::ordered_json::object();
    for (const auto& stream : streams_) ports[stream->name()] = stream->port();
    return format_reply(r.id, STATUS_SUCCESS, ports);
  }
  if (r.service == "details") return format_reply(r.id, STATUS_SUCCESS, details());
  // Only quit is left at this point. It just sets the flag: the loops stop at their next look, and
  // the reply can still go out in the wait of end_run.
  ending_ = true;
  end_reason_ = "quit";
  return format_reply(r.id, STATUS_SUCCESS, nullptr);
}

// Answers now at once, and turns a sleep into either a delayed reply or an entry in sleeps_ that
// the lockstep clock answers.
std::string QuadSim::handle_time(const Request& r, long client, ServiceReply* reply) {
  const bool sleep = r.service == "sleep";
  if (!sleep && r.service != "now") return format_failure(r.id, not_registered(r));
  if (const std::optional<std::string> bad = check_arguments(r, sleep ? 1 : 0, ArgumentKind::number)) {
    return format_failure(r.id, *bad);
  }
  // Always a number, 0 included, as the real simulator's clock never reads 0.
  if (!sleep) return r.id + " " + STATUS_SUCCESS + " " + python_json(sim_.time_s()) + "\n";
  const double sleep_s = r.args[0].get<double>();
  if (sleep_s < 0.0 || sleep_s > MAX_SLEEP_S) {
    if (lockstep_.refused++ == 0) {
      std::fprintf(stderr, "quadsim: refused time sleep [%g] (from 0 to %g s); further refusals are counted\n",
                   sleep_s, MAX_SLEEP_S);
    }
    char reason[128];
    std::snprintf(reason, sizeof reason, "time sleep: the time must be from 0 to %g s, not %g", MAX_SLEEP_S, sleep_s);
    return format_failure(r.id, reason);
  }
  const std::string success = format_reply(r.id, STATUS_SUCCESS, nullptr);
  // Outside lockstep a sleep is a reply held back in wall time: 2 s at speed factor 4 is held for
  // 0.5 s, on top of any delay fault. The same goes once a lockstep run is over, when simulated
  // time no longer moves. The cap at the scenario's duration bounds the wait.
  if (!options_.lockstep || run_over_) {
    reply->delay_s += std::min(sleep_s, scenario_.duration_s) / speed_factor();
    ++lockstep_.answered;
    return success;
  }
  // Stores the simulated time at which the sleep ends, with its finished reply. When the client
  // has too many pending, its sleeps are forgotten before the connection closes, so lockstep_round
  // does not count it as one that left while sleeping.
  if (!sleeps_.add(client, sim_.time_s() + sleep_s, success)) {
    std::fprintf(stderr, "quadsim: closing a service connection that holds over %zu sleeps\n", MAX_PENDING_SLEEPS);
    sleeps_.forget(client);
    service_.close_client(client);
    return "";
  }
  // The empty line is not the reply: deferred marks that it comes later, through answer_sleeps.
  reply->deferred = true;
  return "";
}

// Counts the request as received before anything is checked, so received includes unknown
// services, bad arguments and refusals. The arguments are checked against count before they are
// read, which is what makes the fixed indices below valid.
std::string QuadSim::handle_ctrl(const Request& r) {
  ++commands_.received;
  std::size_t count = 0;
  if (r.service == "setvel") {
    count = SETVEL_ARGS;
  } else if (r.service == "set_cons") {
    count = SET_CONS_ARGS;
  } else if (r.service == "set_force" || r.service == "set_torque") {
    count = VECTOR_ARGS;
  } else {
    ++commands_.failed;
    return format_failure(r.id, not_registered(r));
  }
  if (const std::optional<std::string> bad = check_arguments(r, count, ArgumentKind::number)) {
    ++commands_.failed;
    return format_failure(r.id, *bad);
  }
  const double t = sim_.time_s();
  // Set before the setvel fault is tried, so a refused command still shows as the last one, while
  // one with bad arguments does not.
  commands_.last = {{"time_s", t}, {"service", r.service}, {"args", r.args}};
  std::vector<double> a;
  for (const auto& arg : r.args) a.push_back(arg.get<double>());
  if (r.service == "setvel") {
    // The counter goes up first and gives the fault this command's number, starting from 1. A
    // refused setvel therefore counts in both setvel and failed, but not in setvel_taken_.
    if (faults_.setvel_fails(++commands_.setvel, t)) {
      ++commands_.failed;
      return format_failure(r.id, SETVEL_REFUSED);
    }
    last_setvel_ = {a[0], a[1], a[2], a[3]};
    ++setvel_taken_;
    sim_.vehicle().set_velocity(last_setvel_);
    // Commands that arrive after the end of a lockstep run depend on how soon a client notices it,
    // so they are left out to keep the record the same from run to run.
    if (!(options_.lockstep && run_over_)) record_.command(t, last_setvel_);
    return format_reply(r.id, STATUS_SUCCESS, true);
  }
  if (r.service == "set_cons") {
    ++commands_.set_cons;
    sim_.vehicle().set_constraints(a[0], a[3]);
  } else if (r.service == "set_force") {
    // Force and torque are counted and kept for the summary; they are not passed to the vehicle.
    ++commands_.set_force;
    commands_.force = r.args;
  } else {
    ++commands_.set_torque;
    commands_.torque = r.args;
  }
  return format_reply(r.id, STATUS_SUCCESS, nullptr);
}

// Describes the robot as a nested JSON tree: the controller with its services, then the streams by
// name with their type.
nlohmann::ordered_json QuadSim::details() const {
  nlohmann::ordered_json components = nlohmann::ordered_json::object();
  components[CTRL_COMPONENT] = {{"type", CTRL_TYPE},
                                {"services", {"setvel", "set_cons", "set_force", "set_torque"}},
                                {"service_interfaces", {SERVICE_INTERFACE}}};
  for (const std::string& name : stream_names_) {
    nlohmann::ordered_json interfaces = nlohmann::ordered_json::array();
    // Adds a pair as one element, so stream_interfaces is a list of lists.
    interfaces.push_back({STREAM_INTERFACE, "OUT"});
    components[name] = {{"type", stream_type(name)}, {"stream_interfaces", interfaces}};
  }
  nlohmann::ordered_json robot = {{"name", ROBOT_NAME}, {"type", ROBOT_TYPE}, {"components", components}};
  nlohmann::ordered_json robots = nlohmann::ordered_json::array();
  robots.push_back(robot);
  return {{"robots", robots}, {"environment", scenario_.name}};
}

// Gathers the result of the run. It is meant for after end_run, which takes the copies that a
// lockstep run reports in place of the live counters.
nlohmann::ordered_json QuadSim::summary() const {
  const RunScore& score = sim_.score();
  const VehicleState& state = sim_.vehicle().state();
  const double elapsed = sim_.time_s();
  const CommandLog& commands = options_.lockstep ? commands_at_end_ : commands_;
  nlohmann::ordered_json streams = nlohmann::ordered_json::object();
  for (const auto& stream : streams_) {
    const StreamStats& s = stream->stats();
    streams[stream->name()] = {{"port", stream->port()}, {"rate_hz", stream->rate_hz()}, {"lines", s.lines},
                               {"sent", s.delivered},    {"dropped", s.dropped},       {"clients", s.clients},
                               {"evicted", s.evicted}};
  }
  nlohmann::ordered_json summary;
  summary["scenario"] = scenario_.name;
  summary["scenario_file"] = scenario_.file;
  summary["robot_config"] = scenario_.robot_config;
  summary["seed"] = scenario_.seed;
  const SensorModel& sensors = scenario_.sensors;
  summary["sensors"] = {{"model", range_model_name(sensors.model)},
                        {"cone_width_deg", sensors.cone_width_deg},
                        {"dropout", sensors.dropout},
                        {"latency_s", sensors.latency_s}};
  summary["vehicle"] = {{"time_constant_s", scenario_.vehicle.time_constant_s},
                        {"max_accel_mps2", scenario_.vehicle.max_accel_mps2}};
  summary["hull_radius_m"] = scenario_.hull_radius_m;
  summary["end"] = end_reason_;
  summary["duration_s"] = scenario_.duration_s;
  summary["elapsed_s"] = elapsed;
  summary["distance_m"] = score.distance_m;
  summary["min_clearance_m"] = finite_or_null(score.min_clearance_m);
  summary["collisions"] = score.collisions;
  summary["low_clearance_threshold_m"] = LOW_CLEARANCE_M;
  summary["low_clearance_s"] = score.low_clearance_s;
  summary["final_pose"] = {{"x", state.position.x}, {"y", state.position.y}, {"z", state.position.z},
                           {"yaw", state.yaw}};
  summary["commands"] = {{"received", commands.received},
                         {"rate_hz", elapsed > 0.0 ? static_cast<double>(commands.received) / elapsed : 0.0},
                         {"setvel", commands.setvel},
                         {"set_cons", commands.set_cons},
                         {"set_force", commands.set_force},
                         {"set_torque", commands.set_torque},
                         {"failed", commands.failed},
                         {"last", commands.last},
                         {"force", commands.force},
                         {"torque", commands.torque}};
  summary["service_port"] = service_.port();
  summary["requests"] = options_.lockstep ? requests_at_end_ : service_.requests();
  summary["service_evictions"] = service_.evictions();
  summary["streams"] = streams;
  summary["faults"] = faults_.summary();
  summary["late_steps"] = late_steps_;
  // Covers the flight alone: the waits for clients before and after it lie outside these two
  // times.
  const double wall = run_wall_end_s_ - run_wall_start_s_;
  nlohmann::ordered_json clock;
  if (options_.lockstep) {
    clock["speed"] = "max";
    clock["mode"] = "lockstep";
  } else {
    clock["speed"] = options_.speed;
    clock["mode"] = options_.speed == 1.0 ? "real time" : "scaled";
  }
  const LockstepLog& sleeps = options_.lockstep ? lockstep_at_end_ : lockstep_;
  clock["sleeps"] = {{"answered", sleeps.answered},
                     {"refused", sleeps.refused},
                     {"left_sleeping", sleeps.left_sleeping},
                     {"stopped_asking", sleeps.stopped_asking}};
  clock["free_s"] = sleeps.free_s;
  // Wall-time figures last: they are what two runs of one flight differ in.
  clock["wall_s"] = wall;
  // A flight of 60 s done in 1.5 s of wall time gives 40. With no measurable wall time the NaN
  // becomes null.
  clock["sim_s_per_wall_s"] = finite_or_null(wall > 0.0 ? elapsed / wall : std::nan(""));
  summary["clock"] = clock;
  if (options_.view != nullptr) {
    const ViewStats v = options_.view->stats();
    summary["view"] = {{"frames", v.frames},
                       {"viewers", v.viewers},
                       {"refused", v.refused},
                       {"frames_dropped", v.frames_dropped}};
  }
  return summary;
}

}  // namespace quadsim

#ifndef QUADSIM_REPLAY_RUN_HPP
#define QUADSIM_REPLAY_RUN_HPP

#include <optional>
#include <string>
#include <vector>

#include "ViewFrame.hpp"
#include "ViewHub.hpp"

namespace quadsim {

// The files of a finished run that a replay reads from its folder.
constexpr const char* REPLAY_SUMMARY = "summary.json";
constexpr const char* REPLAY_TRAJECTORY = "trajectory.csv";
constexpr const char* REPLAY_READINGS = "readings.csv";  // optional: no beams without it
constexpr const char* REPLAY_COMMANDS = "commands.csv";  // optional: no command arrow without it
// The trajectory's clearance is written to 10 µm: a hull stopped at a
// surface reads below this.
constexpr double REPLAY_CONTACT_M = 1e-4;
// The longest run a replay shows: the flight the view keeps for viewers
// that come late. A recorded time beyond it is refused, as is one that is
// not finite or not in order.
constexpr double REPLAY_MAX_S = static_cast<double>(VIEW_MAX_HISTORY_FRAMES) / VIEW_FRAME_RATE_HZ;

// One row of each recorded file.
struct TrajectoryRow {
  double t_s = 0.0;
  Vec2 position;
  double yaw_rad = 0.0;
  Vec2 velocity_mps;
  double clearance_m = 0.0;
};
struct ReadingRow {
  double t_s = 0.0;
  int sensor_id = 0;
  double range_m = 0.0;
};
struct CommandRow {
  double t_s = 0.0;
  FlightCommand command;
};

// A finished run as the view shows it.
struct ReplayRun {
  ViewScene scene;
  std::vector<ViewFrame> frames;
};

// The frames of a recorded run at VIEW_FRAME_RATE_HZ, from its first to its
// last trajectory row. Collisions are counted from the clearance (a new
// contact below REPLAY_CONTACT_M after the hull was CONTACT_RELEASE_M
// clear); the lines sent are not recorded, so frames leave them unknown.
// Rows must be in time order; a last time that is not finite or beyond
// REPLAY_MAX_S makes no frames.
std::vector<ViewFrame> replay_frames(const ViewScene& scene, const std::vector<TrajectoryRow>& trajectory,
                                     const std::vector<ReadingRow>& readings,
                                     const std::vector<CommandRow>& commands);

// Reads run_dir's files. The world comes from scenario_file when not
// empty, else from the scenario file the summary names (as written, then
// relative to run_dir), with the robot configuration the summary names.
// None, with a message, when a file needed is missing or not readable, or
// when a row's time is not finite, beyond REPLAY_MAX_S or out of order (the
// file and the row named).
std::optional<ReplayRun> load_replay(const std::string& run_dir, const std::string& scenario_file,
                                     std::string* error);

}  // namespace quadsim

#endif

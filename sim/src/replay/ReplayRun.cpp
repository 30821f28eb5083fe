/*
 * Rebuilds what the live view would have shown from the files a run left behind. load_replay()
 * reads the summary, loads the scenario and robot configuration, lays the run's own options over
 * them and makes the scene. It then reads the CSV files, checks their times and hands the rows to
 * replay_frames(). That function walks the three row lists once, side by side, carrying one
 * frame's state forward from frame to frame. The time check must come before the walk, which
 * relies on sorted rows.
 */
#include "ReplayRun.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "RobotConfig.hpp"
#include "RunColumns.hpp"
#include "Scenario.hpp"

namespace quadsim {

namespace {
// Slack for comparing times, so that rounding does not push a row into the next frame: with t =
// 0.1, a row at 0.1000005 still counts.
constexpr double FRAME_EPSILON_S = 1e-6;

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// An absolute name is returned as it is; anything else is taken relative to dir.
std::string in_dir(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return dir + "/" + name;
}

// A CSV file's data rows, each with its line number.
struct CsvRows {
  // Both lists have the same length: values[i] was read from line lines[i].
  std::vector<std::vector<double>> values;
  std::vector<long> lines;
};

// For each data row of a CSV file whose first line names its columns, the
// numbers ("inf" and "nan" included) of the columns named, in the order
// named; none when the file cannot be read, names no such column, or a row
// is short.
std::optional<CsvRows> read_csv(const std::string& path, const std::vector<const char*>& names,
                                std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read '" + path + "'";
    return std::nullopt;
  }
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  std::stringstream header_cells(line);
  // An empty file leaves the header empty, so the first column looked up is reported as missing.
  for (std::string cell; std::getline(header_cells, cell, ',');) header.push_back(cell);
  std::vector<std::size_t> at;
  for (const char* name : names) {
    const auto found = std::find(header.begin(), header.end(), name);
    if (found == header.end()) {
      *error = path + ":1: no column '" + name + "'";
      return std::nullopt;
    }
    // Positions are kept in the order of names, which lets callers index a row by the order they
    // asked in, whatever the file's order.
    at.push_back(static_cast<std::size_t>(found - header.begin()));
  }
  // The least number of cells a row needs. The trajectory columns asked for by load_replay() stand
  // at 0, 1, 2, 4, 7, 8 and 11 in a written file, so 12 cells are needed. names must not be empty,
  // as the maximum is dereferenced.
  const std::size_t columns = *std::max_element(at.begin(), at.end()) + 1;
  CsvRows rows;
  long number = 1;
  while (std::getline(in, line)) {
    ++number;
    // Blank lines are skipped but still counted, so messages name the true line.
    if (line.empty()) continue;
    std::vector<double> row;
    std::stringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) {
      char* end = nullptr;
      row.push_back(std::strtod(cell.c_str(), &end));
      // strtod leaves end at the start when it finds no number; such a cell becomes NaN instead of
      // strtod's 0, which would look like a real value.
      if (end == cell.c_str()) row.back() = std::numeric_limits<double>::quiet_NaN();
    }
    // Further cells are allowed. An empty last cell after a comma yields no value, so it counts as
    // missing.
    if (row.size() < columns) {
      *error = path + ":" + std::to_string(number) + ": " + std::to_string(columns) + " values needed";
      return std::nullopt;
    }
    std::vector<double> named;
    for (const std::size_t column : at) named.push_back(row[column]);
    rows.values.push_back(std::move(named));
    rows.lines.push_back(number);
  }
  return rows;
}

std::string seconds_text(double t_s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", t_s);
  return text;
}

// Whether the times of the rows (their first column) are finite, from 0 to
// REPLAY_MAX_S, and in order: each after the one before, or, with
// ties_allowed, not before it. Otherwise the file and row are named in
// *error: the frames are made from the first time to the last, so one bad
// time would make them without end.
bool times_in_order(const std::string& path, const CsvRows& rows, bool ties_allowed, std::string* error) {
  // Minus infinity lets the first row pass the order test at any valid time.
  double before_s = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < rows.values.size(); ++i) {
    const double t_s = rows.values[i][0];
    const std::string where = path + ":" + std::to_string(rows.lines[i]) + ": time " + seconds_text(t_s);
    // This test comes first because comparisons with NaN are false, so the range and order tests
    // below would let it through.
    if (!std::isfinite(t_s)) {
      *error = where + " is not a finite number";
      return false;
    }
    if (t_s < 0.0 || t_s > REPLAY_MAX_S) {
      *error = where + " s is outside 0 .. " + seconds_text(REPLAY_MAX_S) + " s, the longest run a replay shows";
      return false;
    }
    // Times 0, 0.01, 0.01 fail at the third row for the trajectory but pass for readings and
    // commands, which allow ties.
    if (t_s < before_s || (!ties_allowed && t_s == before_s)) {
      *error = where + " s does not come after the row before it (" + seconds_text(before_s) + " s)";
      return false;
    }
    before_s = t_s;
  }
  return true;
}

std::optional<nlohmann::json> read_json(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read '" + path + "'";
    return std::nullopt;
  }
  // With exceptions turned off, a syntax error gives a discarded value, which the next line turns
  // into an error message.
  nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    *error = "'" + path + "' is no JSON summary";
    return std::nullopt;
  }
  return parsed;
}

// A missing key and a value that is not a string both give empty text, so callers need no separate
// type check.
std::string text_of(const nlohmann::json& summary, const char* key) {
  const auto found = summary.find(key);
  return found != summary.end() && found->is_string() ? found->get<std::string>() : std::string();
}
}  // namespace

// One frame object is updated in place and copied out per tick. Ranges, the command, the counters
// and the least clearance therefore persist until a later row changes them.
std::vector<ViewFrame> replay_frames(const ViewScene& scene, const std::vector<TrajectoryRow>& trajectory,
                                     const std::vector<ReadingRow>& readings,
                                     const std::vector<CommandRow>& commands) {
  std::vector<ViewFrame> frames;
  if (trajectory.empty()) return frames;
  std::unordered_map<int, std::size_t> sensor_index;
  // Maps a sensor's id to its slot in range_m. Sensors past VIEW_MAX_SENSORS get no slot, and
  // their readings are dropped below.
  for (std::size_t i = 0; i < scene.sensors.size() && i < VIEW_MAX_SENSORS; ++i) sensor_index[scene.sensors[i].id] = i;

  ViewFrame f;
  f.sensor_count = std::min(scene.sensors.size(), VIEW_MAX_SENSORS);
  // NaN marks a sensor that has sent nothing yet.
  f.range_m.fill(std::numeric_limits<float>::quiet_NaN());
  f.min_clearance_m = std::numeric_limits<double>::infinity();
  std::size_t row = 0;
  std::size_t reading = 0;
  std::size_t command = 0;
  const double end_s = trajectory.back().t_s;
  // The frame loop ends only once t passes end_s, so an infinite or NaN end would never stop it.
  // load_replay() has checked this already; other callers depend on the test here.
  if (!std::isfinite(end_s) || end_s > REPLAY_MAX_S) return frames;
  for (long k = 0;; ++k) {
    // Computed from k each time, not summed, so rounding errors do not build up over a long run.
    const double t = static_cast<double>(k) / VIEW_FRAME_RATE_HZ;
    if (t > end_s + FRAME_EPSILON_S) break;
    // Every row since the last frame is visited, not just the newest, so a brief contact between
    // two frames still counts as a collision.
    for (; row < trajectory.size() && trajectory[row].t_s <= t + FRAME_EPSILON_S; ++row) {
      const TrajectoryRow& r = trajectory[row];
      f.min_clearance_m = std::min(f.min_clearance_m, r.clearance_m);
      // Two limits keep one touch from counting many times. A clearance of 0.00005 m starts a
      // contact; while later rows stay at or below CONTACT_RELEASE_M, the contact holds and no new
      // collision is counted.
      if (!f.contact && r.clearance_m < REPLAY_CONTACT_M) {
        f.contact = true;
        ++f.collisions;
      } else if (f.contact && r.clearance_m > CONTACT_RELEASE_M) {
        f.contact = false;
      }
    }
    // The newest row not after t. When the first row is later than t, that first row stands in, so
    // early frames show the starting pose.
    const TrajectoryRow& now = trajectory[row == 0 ? 0 : row - 1];
    for (; reading < readings.size() && readings[reading].t_s <= t + FRAME_EPSILON_S; ++reading) {
      const auto found = sensor_index.find(readings[reading].sensor_id);
      if (found != sensor_index.end()) f.range_m[found->second] = static_cast<float>(readings[reading].range_m);
    }
    for (; command < commands.size() && commands[command].t_s <= t + FRAME_EPSILON_S; ++command) {
      // When several commands fall within one frame the last one is shown, but all are counted.
      f.command = commands[command].command;
      f.commanded = true;
      ++f.commands;
    }
    f.t_s = t;
    f.position = now.position;
    f.yaw_rad = now.yaw_rad;
    f.velocity_mps = now.velocity_mps;
    f.clearance_m = now.clearance_m;
    f.active_faults = active_fault_bits(scene.faults, t);
    frames.push_back(f);
  }
  return frames;
}

std::optional<ReplayRun> load_replay(const std::string& run_dir, const std::string& scenario_file,
                                     std::string* error) {
  const std::optional<nlohmann::json> summary = read_json(in_dir(run_dir, REPLAY_SUMMARY), error);
  if (!summary) return std::nullopt;
  std::string scenario_path = scenario_file;
  if (scenario_path.empty()) {
    scenario_path = text_of(*summary, "scenario_file");
    // A summary without a scenario name leads here to the run folder itself, which load_scenario()
    // refuses as not a regular file.
    if (!exists(scenario_path)) scenario_path = in_dir(run_dir, scenario_path);
  }
  std::optional<Scenario> scenario = load_scenario(scenario_path, error);
  if (!scenario) return std::nullopt;
  const std::string robot_config = text_of(*summary, "robot_config");
  // If the summary's file is not there, the configuration chosen by the scenario stays in force.
  if (exists(robot_config)) scenario->robot_config = robot_config;
  const std::optional<std::vector<RangeFinderMount>> mounts = load_robot_config(scenario->robot_config, error);
  if (!mounts) return std::nullopt;
  // From here on the summary overrides the scenario; a missing or wrongly typed entry leaves the
  // scenario's value alone.
  if (summary->contains("duration_s") && (*summary)["duration_s"].is_number()) {
    scenario->duration_s = (*summary)["duration_s"].get<double>();
  }
  // The sensors and faults of the run as it was flown, options included.
  if (summary->contains("sensors") && (*summary)["sensors"].is_object()) {
    const nlohmann::json& sensors = (*summary)["sensors"];
    if (const std::optional<RangeModel> model = parse_range_model(text_of(sensors, "model"))) {
      scenario->sensors.model = *model;
    }
    if (sensors.contains("cone_width_deg") && sensors["cone_width_deg"].is_number()) {
      scenario->sensors.cone_width_deg = sensors["cone_width_deg"].get<double>();
    }
  }
  // The summary's list replaces the scenario's faults even when it is absent or empty; adding to
  // them would show faults twice.
  scenario->faults.clear();
  if (summary->contains("faults") && (*summary)["faults"].is_array()) {
    for (const auto& entry : (*summary)["faults"]) {
      if (!entry.is_object() || !entry.contains("fault") || !entry["fault"].is_string()) continue;
      std::string why;
      // An entry that does not parse is skipped and its reason dropped, so one bad fault does not
      // stop the replay.
      if (const std::optional<FaultRule> rule = parse_fault_rule(entry["fault"].get<std::string>(), &why)) {
        scenario->faults.push_back({*rule, "summary"});
      }
    }
  }

  ReplayRun run;
  // Must follow the overrides above, since the scene is made from the scenario as it stands now.
  run.scene = make_view_scene(*scenario, *mounts);
  run.scene.replay = true;

  namespace column = run_columns;
  const std::string trajectory_path = in_dir(run_dir, REPLAY_TRAJECTORY);
  const std::optional<CsvRows> trajectory_rows =
      read_csv(trajectory_path,
               {column::T_S, column::X_M, column::Y_M, column::YAW_RAD, column::VX_MPS, column::VY_MPS,
                column::CLEARANCE_M},
               error);
  if (!trajectory_rows || !times_in_order(trajectory_path, *trajectory_rows, false, error)) return std::nullopt;
  std::vector<TrajectoryRow> trajectory;
  // The indices follow the column list passed to read_csv() above, not the file: r[6] is the
  // clearance.
  for (const auto& r : trajectory_rows->values) trajectory.push_back({r[0], {r[1], r[2]}, r[3], {r[4], r[5]}, r[6]});
  // Several readings, or commands, may share a time.
  std::vector<ReadingRow> readings;
  const std::string readings_path = in_dir(run_dir, REPLAY_READINGS);
  // A missing file leaves the list empty, but one that exists and is faulty fails the whole load.
  if (exists(readings_path)) {
    const std::optional<CsvRows> rows = read_csv(readings_path, {column::T_S, column::SENSOR, column::RANGE_M}, error);
    if (!rows || !times_in_order(readings_path, *rows, true, error)) return std::nullopt;
    for (const auto& r : rows->values) readings.push_back({r[0], static_cast<int>(r[1]), r[2]});
  }
  std::vector<CommandRow> commands;
  const std::string commands_path = in_dir(run_dir, REPLAY_COMMANDS);
  if (exists(commands_path)) {
    const std::optional<CsvRows> rows = read_csv(
        commands_path, {column::T_S, column::VX_MPS, column::VY_MPS, column::VZ_MPS, column::YAW_RATE_RADPS},
        error);
    if (!rows || !times_in_order(commands_path, *rows, true, error)) return std::nullopt;
    for (const auto& r : rows->values) commands.push_back({r[0], {r[1], r[2], r[3], r[4]}});
  }
  run.frames = replay_frames(run.scene, trajectory, readings, commands);
  return run;
}

}  // namespace quadsim

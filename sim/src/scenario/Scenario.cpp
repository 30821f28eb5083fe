/*
 * Turns a scenario file into a checked Scenario, or into one message that names the file and,
 * where known, the line. load_scenario() reads the file twice, through IniIndex for names and
 * lines and through INIReader for values, and gives both to a ScenarioReader. The reader checks
 * the layout first, then fills the Scenario section by section. Its steps return false on failure
 * and leave the message in error_, so chains of && stop at the first problem. The geometry is
 * checked last, once bounds, start, hull and obstacles are all known.
 */
#include "Scenario.hpp"

#include <INIReader.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "IniIndex.hpp"
#include "ShippedFiles.hpp"
#include "robot_config.hpp"

namespace quadsim {

namespace {
constexpr const char* OBSTACLE_PREFIX = "obstacle.";
// Rates beyond this are refused: nothing reads that fast.
constexpr double MAX_RATE_HZ = 100000.0;

// Sections whose keys are fixed. [faults] and [obstacle.NAME] are left out because their keys are
// free or depend on the obstacle's type. A new key must be added here as well as read below, or
// check_layout() refuses it.
const std::map<std::string, std::set<std::string>>& section_keys() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"scenario", {"name", "description", "duration", "seed", "robot_config", "hull_radius"}},
      {"bounds", {"min_x", "max_x", "min_y", "max_y"}},
      {"start", {"x", "y", "z", "yaw"}},
      {"rates", {"physics", "real_pose", "velocity", "imu", "rfinder"}},
      {"sensors", {"model", "cone_width_deg", "dropout", "latency_s"}},
      {"vehicle", {"time_constant_s", "max_accel_mps2"}},
  };
  return table;
}

// Keys by obstacle type. read_obstacle() demands each one except "type", so a name added here
// becomes required in every obstacle of that type.
const std::map<std::string, std::set<std::string>>& obstacle_keys() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"wall", {"type", "x1", "y1", "x2", "y2", "thickness"}},
      {"box", {"type", "min_x", "min_y", "max_x", "max_y"}},
      {"circle", {"type", "x", "y", "radius"}},
  };
  return table;
}

// "file:line: ", or "file: " when the line is not known (a section left out).
std::string location(const std::string& path, int line) {
  return line > 0 ? path + ":" + std::to_string(line) + ": " : path + ": ";
}

// Keeps the slash, so a file name can be appended directly: "maps/a.ini" gives "maps/", and a bare
// "a.ini" gives empty text, meaning the current folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Drops only the last extension: "maps/room.v2.ini" gives "room.v2". A name whose only dot comes
// first, such as ".ini", is kept whole.
std::string stem_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Reads one scenario file; the first problem found ends the reading.
class ScenarioReader {
 public:
  ScenarioReader(const std::string& path, const INIReader& ini, const IniIndex& index)
      : path_(path), ini_(ini), index_(index) {}

  const std::string& error() const { return error_; }

  // Returns false in every case, so a step can record its problem and leave in one statement.
  bool fail_at(int line, const std::string& what) {
    error_ = location(path_, line) + what;
    return false;
  }

  bool fail_key(const std::string& section, const std::string& key, const std::string& what) {
    return fail_at(index_.line_of(section, key), "[" + section + "] " + key + ": " + what);
  }

  // Every section and key known, none twice.
  bool check_layout() {
    // A section is stored as its name with an empty key, so one set catches repeated sections and
    // repeated keys alike.
    std::set<std::pair<std::string, std::string>> seen;
    std::size_t obstacles = 0;
    for (const IniIndex::Entry& entry : index_.entries()) {
      if (entry.key.empty()) {
        if (!seen.insert({entry.section, ""}).second) {
          return fail_at(entry.line, "section [" + entry.section + "] given twice");
        }
        // Counted before any obstacle is read, so an overlong list is refused at the first section
        // beyond the limit.
        if (is_obstacle(entry.section) && ++obstacles > MAX_OBSTACLES) {
          return fail_at(entry.line, "more than " + std::to_string(MAX_OBSTACLES) +
                                         " obstacles; a scenario holds at most that many");
        }
        if (section_keys().count(entry.section) == 0 && entry.section != "faults" &&
            !is_obstacle(entry.section)) {
          return fail_at(entry.line, "unknown section [" + entry.section +
                                         "] (known: scenario, bounds, start, rates, sensors, vehicle, faults, obstacle.NAME)");
        }
        continue;
      }
      if (entry.section.empty()) return fail_at(entry.line, "key '" + entry.key + "' outside any section");
      if (!seen.insert({entry.section, entry.key}).second) {
        return fail_at(entry.line, "[" + entry.section + "] key '" + entry.key + "' given twice");
      }
      const auto known = section_keys().find(entry.section);
      // [rates] also takes one key per range finder, which the fixed table cannot list.
      const bool rfinder_rate = entry.section == "rates" && rfinder_id(entry.key).has_value();
      // Keys of obstacles and faults pass here because their sections are not in the table;
      // read_obstacle() checks the former against their type.
      if (known != section_keys().end() && known->second.count(entry.key) == 0 && !rfinder_rate) {
        return fail_at(entry.line, "[" + entry.section + "] unknown key '" + entry.key + "'");
      }
    }
    return true;
  }

  // A bare "obstacle." has no name and is no obstacle, so check_layout() reports it as an unknown
  // section.
  static bool is_obstacle(const std::string& section) {
    return section.rfind(OBSTACLE_PREFIX, 0) == 0 && section.size() > std::string(OBSTACLE_PREFIX).size();
  }

  bool has(const std::string& section, const std::string& key) const { return ini_.HasValue(section, key); }

  // A real value; *value keeps its default when the key is absent.
  bool real(const std::string& section, const std::string& key, double* value) {
    if (!has(section, key)) return true;
    const std::string text = ini_.Get(section, key, "");
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "5m" is refused while "1e3" is read as 1000. An overflow
    // such as "1e999" becomes infinity and is refused too.
    if (text.empty() || *end != '\0' || !std::isfinite(parsed)) {
      return fail_key(section, key, "'" + text + "' is not a number");
    }
    *value = parsed;
    return true;
  }

  bool required_real(const std::string& section, const std::string& key, double* value) {
    if (!has(section, key)) {
      // An absent key has no line of its own, so the message points to its section's line.
      return fail_at(index_.line_of(section, ""), "[" + section + "] key '" + key + "' is missing");
    }
    return real(section, key, value);
  }

  bool positive(const std::string& section, const std::string& key, double* value, double limit) {
    if (!real(section, key, value)) return false;
    // The test also runs on the default when the key is absent. The limit is printed as a whole
    // number, so a fractional limit would be shown cut off.
    if (!(*value > 0.0) || *value > limit) {
      return fail_key(section, key, "must be above 0 and at most " + std::to_string(static_cast<long>(limit)));
    }
    return true;
  }

  // A real value that check accepts; *value keeps its default when the key is absent.
  bool checked(const std::string& section, const std::string& key, double* value,
               std::optional<std::string> (*check)(double)) {
    if (!real(section, key, value)) return false;
    // As in positive(), a default is checked like a given value, so the caller's defaults must
    // satisfy check as well.
    if (const std::optional<std::string> problem = check(*value)) return fail_key(section, key, *problem);
    return true;
  }

  bool read_sensors(SensorModel& sensors) {
    if (has("sensors", "model")) {
      const std::string name = ini_.Get("sensors", "model", "");
      const std::optional<RangeModel> model = parse_range_model(name);
      if (!model) return fail_key("sensors", "model", "'" + name + "' is not ray or cone");
      sensors.model = *model;
    }
    // The && chain stops at the first failure, which keeps a later check from overwriting its
    // message.
    return checked("sensors", "cone_width_deg", &sensors.cone_width_deg, check_cone_width_deg) &&
           checked("sensors", "dropout", &sensors.dropout, check_dropout) &&
           checked("sensors", "latency_s", &sensors.latency_s, check_latency_s);
  }

  bool read_vehicle(VehicleDynamics& vehicle) {
    return checked("vehicle", "time_constant_s", &vehicle.time_constant_s, check_time_constant_s) &&
           checked("vehicle", "max_accel_mps2", &vehicle.max_accel_mps2, check_max_accel_mps2);
  }

  bool read_scenario(Scenario& scenario) {
    // Without a name, the scenario is called after its file.
    scenario.name = ini_.Get("scenario", "name", stem_of(path_));
    scenario.description = ini_.Get("scenario", "description", "");
    if (!positive("scenario", "duration", &scenario.duration_s, 1e6)) return false;
    if (has("scenario", "seed")) {
      const std::string text = ini_.Get("scenario", "seed", "");
      char* end = nullptr;
      const unsigned long long seed = std::strtoull(text.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the value, so "-1" would become
      // 18446744073709551615; the sign is therefore refused by hand.
      if (text.empty() || *end != '\0' || text[0] == '-') {
        return fail_key("scenario", "seed", "'" + text + "' is not a whole number of 0 or more");
      }
      scenario.seed = seed;
    }
    if (!positive("scenario", "hull_radius", &scenario.hull_radius_m, MAP_HALF_SIZE_M)) return false;
    if (has("scenario", "robot_config")) {
      const std::string config = ini_.Get("scenario", "robot_config", "");
      if (config.empty()) return fail_key("scenario", "robot_config", "a file name is needed");
      // A relative name counts from the scenario's folder, not the working directory: "robot.ini"
      // named in "maps/a.ini" is "maps/robot.ini".
      scenario.robot_config = config[0] == '/' ? config : folder_of(path_) + config;
    } else {
      scenario.robot_config = shipped_files().robot_config;
    }
    return true;
  }

  bool read_bounds(Bounds& bounds) {
    if (!real("bounds", "min_x", &bounds.low.x) || !real("bounds", "max_x", &bounds.high.x) ||
        !real("bounds", "min_y", &bounds.low.y) || !real("bounds", "max_y", &bounds.high.y)) {
      return false;
    }
    // Compared only after all four are read, since one given side may cross the default of the
    // other. Equal sides are refused, as the area would be empty.
    if (!(bounds.low.x < bounds.high.x)) return fail_key("bounds", "max_x", "must be above min_x");
    if (!(bounds.low.y < bounds.high.y)) return fail_key("bounds", "max_y", "must be above min_y");
    return true;
  }

  bool read_start(VehicleState& start) {
    // Set before reading, so a scenario without [start] begins at the origin, 1 m up.
    start.position = {0.0, 0.0, 1.0};
    if (!real("start", "x", &start.position.x) || !real("start", "y", &start.position.y) ||
        !real("start", "z", &start.position.z) || !real("start", "yaw", &start.yaw)) {
      return false;
    }
    if (start.position.z < 0.0) return fail_key("start", "z", "must not be below the ground (0)");
    start.yaw = wrap_angle(start.yaw);
    return true;
  }

  bool read_rates(StreamRates& rates) {
    if (!positive("rates", "physics", &rates.physics_hz, MAX_RATE_HZ) ||
        !positive("rates", "real_pose", &rates.real_pose_hz, MAX_RATE_HZ) ||
        !positive("rates", "velocity", &rates.velocity_hz, MAX_RATE_HZ) ||
        !positive("rates", "imu", &rates.imu_hz, MAX_RATE_HZ) ||
        !positive("rates", "rfinder", &rates.rfinder_hz, MAX_RATE_HZ)) {
      return false;
    }
    // The keys of single range finders are found by walking the entries, because INIReader looks
    // up values only by a known name. Each rate is stored under the finder's id.
    for (const IniIndex::Entry& entry : index_.entries()) {
      const std::optional<int> id = entry.section == "rates" ? rfinder_id(entry.key) : std::nullopt;
      if (id && !positive("rates", entry.key, &rates.rfinder_hz_by_id[*id], MAX_RATE_HZ)) return false;
    }
    return true;
  }

  // The id in a key "rfinderNN" (two digits or more, as the sections of the
  // robot configuration are named), or none.
  static std::optional<int> rfinder_id(const std::string& key) {
    const std::string prefix(velta::RFINDER_NAME_PREFIX);
    constexpr std::size_t MIN_ID_DIGITS = 2;
    if (key.rfind(prefix, 0) != 0 || key.size() < prefix.size() + MIN_ID_DIGITS) return std::nullopt;
    // Each digit is checked because atoi stops quietly at the first other character and would read
    // "07x" as 7.
    for (std::size_t i = prefix.size(); i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return std::nullopt;
    }
    return std::atoi(key.c_str() + prefix.size());
  }

  bool read_obstacle(const std::string& section, std::vector<Obstacle>& obstacles) {
    const std::string type = ini_.Get(section, "type", "");
    // The type is matched exactly as written, so "Wall" is not accepted for "wall".
    const auto keys = obstacle_keys().find(type);
    if (keys == obstacle_keys().end()) {
      if (type.empty()) return fail_at(index_.line_of(section, ""), "[" + section + "] key 'type' is missing");
      return fail_key(section, "type", "'" + type + "' is not wall, box or circle");
    }
    // Only this section's own entries are walked, which keeps loading many obstacles linear. The
    // range covers a section's first appearance, which is enough because check_layout() has
    // refused repeats.
    const auto [begin, end] = index_.section_range(section);
    for (std::size_t i = begin; i < end; ++i) {
      const IniIndex::Entry& entry = index_.entries()[i];
      if (!entry.key.empty() && keys->second.count(entry.key) == 0) {
        return fail_at(entry.line, "[" + section + "] unknown key '" + entry.key + "' for a " + type);
      }
    }
    std::map<std::string, double> v;
    // A set is walked in sorted order, so when a wall lacks both "x1" and "thickness", the missing
    // thickness is reported first.
    for (const std::string& key : keys->second) {
      if (key != "type" && !required_real(section, key, &v[key])) return false;
    }
    // "obstacle.desk" gives the name "desk", in lower case because the index stores section names
    // that way.
    const std::string name = section.substr(std::string(OBSTACLE_PREFIX).size());
    if (type == "wall") {
      if (!(v["thickness"] > 0.0)) return fail_key(section, "thickness", "must be above 0");
      const Vec2 a{v["x1"], v["y1"]};
      const Vec2 b{v["x2"], v["y2"]};
      // A wall's direction comes from its two ends, and equal ends would give none.
      if (!(norm(b - a) > 0.0)) return fail_key(section, "x2", "the wall's ends must differ");
      obstacles.push_back({name, box_from_wall(a, b, v["thickness"])});
    } else if (type == "box") {
      if (!(v["min_x"] < v["max_x"])) return fail_key(section, "max_x", "must be above min_x");
      // The minimum must be strictly below the maximum on both axes, so a box has an area and the
      // corners arrive in low, high order.
      if (!(v["min_y"] < v["max_y"])) return fail_key(section, "max_y", "must be above min_y");
      obstacles.push_back({name, box_from_corners({v["min_x"], v["min_y"]}, {v["max_x"], v["max_y"]})});
    } else {
      if (!(v["radius"] > 0.0)) return fail_key(section, "radius", "must be above 0");
      obstacles.push_back({name, Circle{{v["x"], v["y"]}, v["radius"]}});
    }
    // Kept for the geometry check, which runs after reading and knows an obstacle only by its
    // name.
    obstacle_lines_[name] = index_.line_of(section, "");
    return true;
  }

  // The keys in [faults] are free labels; the value holds the fault. Rules are added in file
  // order, each with its "file:line" as origin.
  bool read_faults(std::vector<ScenarioFault>& faults) {
    for (const IniIndex::Entry& entry : index_.entries()) {
      if (entry.section != "faults" || entry.key.empty()) continue;
      const std::string text = ini_.Get("faults", entry.key, "");
      std::string reason;
      std::optional<FaultRule> rule = parse_fault_rule(text, &reason);
      if (!rule) return fail_at(entry.line, "[faults] " + entry.key + ": " + reason);
      faults.push_back({*rule, path_ + ":" + std::to_string(entry.line)});
    }
    return true;
  }

  int obstacle_line(const std::string& name) const {
    const auto found = obstacle_lines_.find(name);
    return found == obstacle_lines_.end() ? 0 : found->second;
  }

 private:
  // The reader only borrows these three, so they must outlive it; load_scenario() keeps them in
  // the same scope.
  const std::string& path_;
  const INIReader& ini_;
  const IniIndex& index_;
  std::string error_;
  std::map<std::string, int> obstacle_lines_;
};

// The axis-aligned extent of an obstacle.
Bounds extent(const Obstacle& obstacle) {
  if (const Circle* c = std::get_if<Circle>(&obstacle.shape)) {
    return {{c->centre.x - c->radius_m, c->centre.y - c->radius_m},
            {c->centre.x + c->radius_m, c->centre.y + c->radius_m}};
  }
  const OrientedBox& box = std::get<OrientedBox>(obstacle.shape);
  // Adds the shares of the half length and half width along each axis. A box with half length 2
  // and half width 0.1 turned by 90 degrees reaches 0.1 in x and 2 in y.
  const double reach_x = std::fabs(std::cos(box.heading_rad)) * box.half_length_m +
                         std::fabs(std::sin(box.heading_rad)) * box.half_width_m;
  const double reach_y = std::fabs(std::sin(box.heading_rad)) * box.half_length_m +
                         std::fabs(std::cos(box.heading_rad)) * box.half_width_m;
  return {{box.centre.x - reach_x, box.centre.y - reach_y}, {box.centre.x + reach_x, box.centre.y + reach_y}};
}

// Touching edges count as inside, so a wall may end exactly on the bounds.
bool within(const Bounds& inner, const Bounds& outer) {
  return inner.low.x >= outer.low.x && inner.low.y >= outer.low.y && inner.high.x <= outer.high.x &&
         inner.high.y <= outer.high.y;
}
}  // namespace

// Returns the first problem found, or none. Each message must begin with its section in brackets,
// because load_scenario() finds the line to report from that prefix.
std::optional<std::string> check_scenario_geometry(const Scenario& scenario) {
  const Bounds map{{-MAP_HALF_SIZE_M, -MAP_HALF_SIZE_M}, {MAP_HALF_SIZE_M, MAP_HALF_SIZE_M}};
  if (!within(scenario.bounds, map)) return std::string("[bounds] must lie within -10 .. 10 m on both axes");
  for (const Obstacle& obstacle : scenario.obstacles) {
    if (!within(extent(obstacle), scenario.bounds)) {
      return "[obstacle." + obstacle.name + "] reaches beyond the bounds";
    }
  }
  const Vec2 start{scenario.start.position.x, scenario.start.position.y};
  // A point is tested as bounds of no size, with the same corner twice.
  if (!within({start, start}, scenario.bounds)) return std::string("[start] lies outside the bounds");
  const World world(scenario.bounds, scenario.obstacles);
  // A distance equal to the radius already counts as touching, and the negated comparison also
  // refuses NaN.
  if (!(world.distance(start) > scenario.hull_radius_m)) {
    char radius[32];
    std::snprintf(radius, sizeof radius, "%g", scenario.hull_radius_m);
    return std::string("[start] the hull (radius ") + radius + " m) touches an obstacle";
  }
  return std::nullopt;
}

std::optional<Scenario> load_scenario(const std::string& path, std::string* error) {
  // A directory opens and reads as an empty scenario; a FIFO or a device
  // would block or never end. Only a regular file is a scenario.
  struct stat status {};
  // When stat fails, status keeps its zeros and the size test passes as well, so a missing file is
  // reported by index.read() below.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    *error = path + ": not a regular file";
    return std::nullopt;
  }
  // Tested before the file is read, so an oversized file costs no parsing.
  if (status.st_size > static_cast<off_t>(MAX_SCENARIO_BYTES)) {
    *error = path + ": " + std::to_string(status.st_size) + " bytes; a scenario file holds at most " +
             std::to_string(MAX_SCENARIO_BYTES) + " (about " + std::to_string(MAX_OBSTACLES) + " obstacles)";
    return std::nullopt;
  }
  IniIndex index;
  if (!index.read(path)) {
    *error = path + ": cannot open the scenario file";
    return std::nullopt;
  }
  const INIReader ini(path);
  if (ini.ParseError() != 0) {
    *error = path + ":" + std::to_string(ini.ParseError()) + ": not a valid INI line";
    return std::nullopt;
  }
  ScenarioReader reader(path, ini, index);
  Scenario scenario;
  scenario.file = path;
  // check_layout() must run first: the later steps look values up by name and would silently
  // ignore a misspelt key or section.
  bool ok = reader.check_layout() && reader.read_scenario(scenario) && reader.read_bounds(scenario.bounds) &&
            reader.read_start(scenario.start) && reader.read_rates(scenario.rates) &&
            reader.read_sensors(scenario.sensors) && reader.read_vehicle(scenario.vehicle);
  // Walking the entries keeps obstacles in file order. Keys are passed over, as read_obstacle()
  // fetches those of its section itself.
  for (const IniIndex::Entry& entry : index.entries()) {
    if (!ok) break;
    if (entry.key.empty() && ScenarioReader::is_obstacle(entry.section)) {
      ok = reader.read_obstacle(entry.section, scenario.obstacles);
    }
  }
  // After an earlier failure the faults are not read, so the first message stands.
  ok = ok && reader.read_faults(scenario.faults);
  if (!ok) {
    *error = reader.error();
    return std::nullopt;
  }
  if (const std::optional<std::string> problem = check_scenario_geometry(scenario)) {
    int line = 0;
    for (const Obstacle& obstacle : scenario.obstacles) {
      // The closing bracket is part of the comparison, so a problem with "desk2" is not placed at
      // the line of "desk".
      if (problem->find("[obstacle." + obstacle.name + "]") == 0) line = reader.obstacle_line(obstacle.name);
    }
    // If the section is absent and its defaults caused the problem, line stays 0 and the message
    // names only the file.
    if (line == 0 && problem->rfind("[start]", 0) == 0) line = index.line_of("start", "");
    if (line == 0 && problem->rfind("[bounds]", 0) == 0) line = index.line_of("bounds", "");
    *error = location(path, line) + *problem;
    return std::nullopt;
  }
  return scenario;
}

}  // namespace quadsim

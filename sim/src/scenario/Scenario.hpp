#ifndef QUADSIM_SCENARIO_HPP
#define QUADSIM_SCENARIO_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FaultRule.hpp"
#include "SensorModel.hpp"
#include "Vehicle.hpp"
#include "VehicleDynamics.hpp"
#include "World.hpp"

namespace quadsim {

// The map velta draws: 20 m x 20 m centred on the origin. Scenario bounds
// must lie within it.
constexpr double MAP_HALF_SIZE_M = 10.0;
// Obstacles a scenario may hold at most. Every physics step measures the
// clearance to each of them and every range reading casts against each, so
// the run's cost grows with their number: 10000 still keeps real time on
// one core, far beyond any hand-made or generated world (tens).
constexpr std::size_t MAX_OBSTACLES = 10000;
// A scenario file larger than this is refused before it is read: six times
// what MAX_OBSTACLES obstacles take written plainly (about 70 bytes each),
// so a runaway file costs neither the time nor the memory of reading it.
constexpr std::size_t MAX_SCENARIO_BYTES = 4 * 1024 * 1024;

// Rates of the physics step and of the streams, Hz.
struct StreamRates {
  double physics_hz = 200.0;
  double real_pose_hz = 60.0;
  double velocity_hz = 60.0;
  double imu_hz = 60.0;
  double rfinder_hz = 20.0;                   // every range finder ...
  std::map<int, double> rfinder_hz_by_id;     // ... but these (key rfinderNN)

  // The rate of the range finder with this id.
  double rfinder_rate_hz(int id) const {
    const auto found = rfinder_hz_by_id.find(id);
    return found == rfinder_hz_by_id.end() ? rfinder_hz : found->second;
  }
};

// Everything a run needs besides the robot configuration's sensors.
struct Scenario {
  std::string name;
  std::string description;
  std::string file;          // the scenario file as given
  std::string robot_config;  // resolved path
  double duration_s = 60.0;
  std::uint64_t seed = 1;
  double hull_radius_m = DEFAULT_HULL_RADIUS_M;
  Bounds bounds;
  VehicleState start;
  StreamRates rates;
  SensorModel sensors;
  VehicleDynamics vehicle;
  std::vector<Obstacle> obstacles;
  std::vector<ScenarioFault> faults;
};

// Reads and checks a scenario file, in time linear in its size. None, with a
// message naming the file, line and key in *error, when it is not usable
// (more than MAX_SCENARIO_BYTES or MAX_OBSTACLES among the reasons). Relative paths in it are
// relative to the file's folder.
std::optional<Scenario> load_scenario(const std::string& path, std::string* error);

// The problem with the scenario's geometry (bounds outside the map,
// obstacles outside the bounds, a start inside or touching an obstacle),
// or none. load_scenario checks it; callers that change the scenario
// afterwards check again.
std::optional<std::string> check_scenario_geometry(const Scenario& scenario);

}  // namespace quadsim

#endif

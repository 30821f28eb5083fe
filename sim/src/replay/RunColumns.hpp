#ifndef QUADSIM_RUN_COLUMNS_HPP
#define QUADSIM_RUN_COLUMNS_HPP

#include <array>
#include <cstddef>
#include <string>

namespace quadsim {

// The columns of the CSV files a run writes, by name and in file order: the
// trajectory (one row per physics step), the readings (one row per range
// message sent) and the commands (one row per setvel taken). The writers
// write these headers and their rows in this order; the replay finds each
// value by its column's name.
namespace run_columns {
constexpr const char* T_S = "t_s";
constexpr const char* X_M = "x_m";
constexpr const char* Y_M = "y_m";
constexpr const char* Z_M = "z_m";
constexpr const char* YAW_RAD = "yaw_rad";
constexpr const char* PITCH_RAD = "pitch_rad";
constexpr const char* ROLL_RAD = "roll_rad";
// World frame in the trajectory, body frame (forward, left, up) in the commands.
constexpr const char* VX_MPS = "vx_mps";
constexpr const char* VY_MPS = "vy_mps";
constexpr const char* VZ_MPS = "vz_mps";
constexpr const char* YAW_RATE_RADPS = "yaw_rate_radps";
// Hull to the nearest obstacle; "inf" in a world without obstacles.
constexpr const char* CLEARANCE_M = "clearance_m";
constexpr const char* SENSOR = "sensor";  // the range finder's id
constexpr const char* RANGE_M = "range_m";

constexpr std::array<const char*, 12> TRAJECTORY{T_S,      X_M,    Y_M,    Z_M,    YAW_RAD,        PITCH_RAD,
                                                 ROLL_RAD, VX_MPS, VY_MPS, VZ_MPS, YAW_RATE_RADPS, CLEARANCE_M};
constexpr std::array<const char*, 3> READINGS{T_S, SENSOR, RANGE_M};
constexpr std::array<const char*, 5> COMMANDS{T_S, VX_MPS, VY_MPS, VZ_MPS, YAW_RATE_RADPS};

// A file's header line: its column names joined by commas, no line break.
template <std::size_t N>
std::string header(const std::array<const char*, N>& columns) {
  std::string line;
  for (const char* name : columns) {
    if (!line.empty()) line += ',';
    line += name;
  }
  return line;
}
}  // namespace run_columns

}  // namespace quadsim

#endif

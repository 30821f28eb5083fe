/*
 * Writes readings and commands to two independent CSV files through C stdio. open() creates the
 * files and their headers, reading() and command() append one row per call, and close() ends both.
 * A null handle means that file is off, and the row methods then do nothing.
 */
#include "ReplayRecord.hpp"

#include <cerrno>
#include <cstring>

#include "RunColumns.hpp"

namespace quadsim {

namespace {
// Returns the open file with its header line already written, or null with the system's reason in
// *error; the caller owns the handle.
std::FILE* create(const std::string& path, const char* what, const std::string& header, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    *error = std::string("cannot write the ") + what + " '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  std::fprintf(file, "%s\n", header.c_str());
  return file;
}
}  // namespace

ReplayRecord::~ReplayRecord() { close(); }

bool ReplayRecord::open(const std::string& readings_path, const std::string& commands_path, std::string* error) {
  // Closing first keeps a second open() from leaking the earlier handles.
  close();
  if (!readings_path.empty()) {
    readings_ = create(readings_path, "readings", run_columns::header(run_columns::READINGS), error);
    if (readings_ == nullptr) return false;
  }
  if (!commands_path.empty()) {
    commands_ = create(commands_path, "commands", run_columns::header(run_columns::COMMANDS), error);
    if (commands_ == nullptr) return false;
  }
  return true;
}

// Rows in the order of run_columns::READINGS and run_columns::COMMANDS: a
// column added there must get its value here.
static_assert(run_columns::READINGS.size() == 3, "one value per readings column");
static_assert(run_columns::COMMANDS.size() == 5, "one value per commands column");

void ReplayRecord::reading(double t_s, int sensor_id, double range_m) {
  // reading(1.25, 3, 2.5) writes "1.2500,3,2.50000".
  if (readings_ != nullptr) std::fprintf(readings_, "%.4f,%d,%.5f\n", t_s, sensor_id, range_m);
}

void ReplayRecord::command(double t_s, const FlightCommand& c) {
  if (commands_ != nullptr) {
    std::fprintf(commands_, "%.4f,%.5f,%.5f,%.5f,%.5f\n", t_s, c.vx_mps, c.vy_mps, c.vz_mps, c.yaw_rate_radps);
  }
}

void ReplayRecord::close() {
  if (readings_ != nullptr) std::fclose(readings_);
  if (commands_ != nullptr) std::fclose(commands_);
  // Nulling the handles lets the destructor call close() again without closing a file twice.
  readings_ = commands_ = nullptr;
}

}  // namespace quadsim

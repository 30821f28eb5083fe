/*
 * Writes one CSV row per write() call to a file it owns from open() to close(), with the null
 * handle marking the closed state.
 */
#include "TrajectoryWriter.hpp"

#include <cerrno>
#include <cstring>

#include "RunColumns.hpp"

namespace quadsim {

TrajectoryWriter::~TrajectoryWriter() { close(); }

bool TrajectoryWriter::open(const std::string& path, std::string* error) {
  // Lets one writer be opened again for another file without leaking the first handle.
  close();
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = "cannot write the trajectory '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::fprintf(file_, "%s\n", run_columns::header(run_columns::TRAJECTORY).c_str());
  return true;
}

void TrajectoryWriter::write(double t_s, const VehicleState& s, double clearance_m) {
  if (file_ == nullptr) return;
  // In the order of run_columns::TRAJECTORY: a column added there must get its value here.
  static_assert(run_columns::TRAJECTORY.size() == 12, "one value per trajectory column");
  // Printing an infinite clearance gives "inf", which the replay's strtod reads back as infinity.
  std::fprintf(file_, "%.4f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f\n", t_s, s.position.x,
               s.position.y, s.position.z, s.yaw, s.pitch, s.roll, s.velocity.x, s.velocity.y, s.velocity.z,
               s.angular_rate.z, clearance_m);
}

void TrajectoryWriter::close() {
  if (file_ != nullptr) std::fclose(file_);
  // Makes a later write() do nothing and a second close() harmless.
  file_ = nullptr;
}

}  // namespace quadsim

#ifndef QUADSIM_TRAJECTORY_WRITER_HPP
#define QUADSIM_TRAJECTORY_WRITER_HPP

#include <cstdio>
#include <string>

#include "Vehicle.hpp"

namespace quadsim {

// The run's trajectory as CSV, one row per physics step, in the columns of
// run_columns::TRAJECTORY (velocities in the world frame; clearance "inf" in
// a world without obstacles).
class TrajectoryWriter {
 public:
  TrajectoryWriter() = default;
  ~TrajectoryWriter();
  TrajectoryWriter(const TrajectoryWriter&) = delete;
  TrajectoryWriter& operator=(const TrajectoryWriter&) = delete;

  // Creates the file and writes the header; false with a message in *error.
  bool open(const std::string& path, std::string* error);
  // Appends one row; nothing when no file is open.
  void write(double t_s, const VehicleState& state, double clearance_m);
  void close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace quadsim

#endif

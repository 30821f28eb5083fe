#ifndef QUADSIM_REPLAY_RECORD_HPP
#define QUADSIM_REPLAY_RECORD_HPP

#include <cstdio>
#include <string>

#include "Vehicle.hpp"

namespace quadsim {

// The readings and commands of a run as CSV files, so that a finished run
// can be shown again (quadsim --replay) from its files alone: one row per
// range message sent, one per setvel taken, in the columns of
// run_columns::READINGS and run_columns::COMMANDS.
// Either file may be off (no path given). Named apart from velta's RunRecord
// (its run_record.json), which quadsim links too.
class ReplayRecord {
 public:
  ReplayRecord() = default;
  ~ReplayRecord();
  ReplayRecord(const ReplayRecord&) = delete;
  ReplayRecord& operator=(const ReplayRecord&) = delete;

  // Creates the files whose paths are not empty and writes their headers;
  // false with a message in *error.
  bool open(const std::string& readings_path, const std::string& commands_path, std::string* error);
  void reading(double t_s, int sensor_id, double range_m);
  void command(double t_s, const FlightCommand& command);
  void close();

 private:
  std::FILE* readings_ = nullptr;
  std::FILE* commands_ = nullptr;
};

}  // namespace quadsim

#endif

#ifndef VELTA_TESTS_BOUNDED_PROCESS_HPP
#define VELTA_TESTS_BOUNDED_PROCESS_HPP

#include <chrono>
#include <filesystem>
#include <string>

namespace velta {

struct BoundedRun {
  bool exited = false;   // ended by itself; otherwise it was killed
  int exit_status = -1;  // when exited
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs program (no arguments) in work_dir and collects what it writes.
// Standard output goes to a raw pseudo-terminal, so the program's stdio sees
// a terminal and writes each line out at once (into a pipe, what it buffered
// would be lost when it is killed); standard error goes to a pipe. The
// program is killed (SIGKILL) as soon as its standard output contains stop_at
// (when not empty), or when the deadline passes. Where the system allows it
// (root), the program runs in a network namespace of its own, whose loopback
// is down: nothing it does reaches a server of this machine.
BoundedRun run_bounded(const std::string& program, const std::filesystem::path& work_dir,
                       const std::string& stop_at, std::chrono::milliseconds deadline);

// Whether run_bounded can give the program a network of its own.
bool network_isolation_available();

}  // namespace velta

#endif

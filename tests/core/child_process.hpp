#ifndef VELTA_TESTS_CHILD_PROCESS_HPP
#define VELTA_TESTS_CHILD_PROCESS_HPP

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velta {

// A program run by a test in a working directory of its own, with its standard
// output and standard error collected apart. The standard output can be a
// terminal (a pseudo-terminal in raw mode, so bytes pass unchanged): stdio then
// flushes every line at once, and what the program printed is complete even
// when the test has to kill it.
class ChildProcess {
 public:
  enum class Stdout { PIPE, TERMINAL };

  ChildProcess() = default;
  // Kills the program if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program without arguments in cwd, standard input from /dev/null.
  bool start(const std::string& program, const std::string& cwd, Stdout stdout_kind,
             std::string* error);
  // Collects output until done() holds or timeout passes; the result of done().
  bool collect_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Collects output to its end and reaps the program: its wait status, or
  // none when it still runs after timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // SIGKILL and reap.
  void kill_now();

  const std::string& out() const { return out_text; }
  const std::string& err() const { return err_text; }

 private:
  // One round of reading whatever is available, waiting at most slice.
  void collect_once(std::chrono::milliseconds slice);
  bool reap(bool block);

  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string out_text;
  std::string err_text;
  std::optional<int> status;
};

}  // namespace velta

#endif

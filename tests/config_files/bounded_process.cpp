/*
 * Runs a program with a time limit and collects its output, error text and exit status. Its
 * standard output is a pseudo-terminal and its error output a pipe; the parent polls both until
 * they close, a given text appears or the deadline passes. A program still running then is killed,
 * and the child is reaped in either case. Where the system permits, the program gets a network
 * namespace of its own.
 */
#include "bounded_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace velta {

namespace {
constexpr std::size_t READ_CHUNK_BYTES = 4096;
constexpr int EXEC_FAILED_STATUS = 127;
constexpr useconds_t EXIT_POLL_US = 10000;

// Appends what fd has to text; false once it has nothing more to give (end of
// file, or EIO from a terminal whose other side is closed).
bool drain(int fd, std::string* text) {
  char buffer[READ_CHUNK_BYTES];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    text->append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // An interrupted read has lost nothing, so the descriptor stays in use and is polled again.
  return n < 0 && errno == EINTR;
}
}  // namespace

// Tried in a forked child, because unshare would move the calling process itself into the new
// namespace. The answer is found once and kept.
bool network_isolation_available() {
  static const bool allowed = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return allowed;
}

// If the terminal, the pipe or the fork fails, the result is returned as it was created. An empty
// stop_at means that only the deadline or the program's end stops the run.
BoundedRun run_bounded(const std::string& program, const std::filesystem::path& work_dir,
                       const std::string& stop_at, std::chrono::milliseconds deadline) {
  BoundedRun run;
  // C programs usually buffer output by line on a terminal but in large blocks on a pipe, so here
  // stop_at can be seen while the program still runs.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return run;
  const int terminal_out = ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0
                               ? ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC)
                               : -1;
  int err_pipe[2];
  if (terminal_out < 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    if (terminal_out >= 0) ::close(terminal_out);
    ::close(terminal);
    return run;
  }
  termios mode{};
  ::tcgetattr(terminal_out, &mode);
  ::cfmakeraw(&mode);  // no line-feed translation
  ::tcsetattr(terminal_out, TCSANOW, &mode);
  const std::string dir = work_dir.string();
  // Found out before the fork below, as the check may itself fork and wait for a child.
  const bool isolate = network_isolation_available();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int no_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 clears close-on-exec on the copies, so the three standard streams survive execl while
    // the originals close.
    if ((isolate && ::unshare(CLONE_NEWNET) != 0) || ::chdir(dir.c_str()) != 0 || no_input < 0 ||
        ::dup2(no_input, STDIN_FILENO) < 0 || ::dup2(terminal_out, STDOUT_FILENO) < 0 ||
        ::dup2(err_pipe[1], STDERR_FILENO) < 0) {
      ::_exit(EXEC_FAILED_STATUS);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(EXEC_FAILED_STATUS);
  }
  ::close(terminal_out);
  ::close(err_pipe[1]);

  const auto end = std::chrono::steady_clock::now() + deadline;
  pollfd fds[] = {{terminal, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  bool stopped = false;
  while (pid > 0 && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    // Searches all output so far, so a text split over two reads is still found.
    if (!stop_at.empty() && run.out.find(stop_at) != std::string::npos) {
      stopped = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stopped = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    std::string* texts[] = {&run.out, &run.err};
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
          !drain(fds[k].fd, texts[k])) {
        // poll ignores negative descriptors, so the other stream can go on alone; the loop ends
        // when both are -1.
        fds[k].fd = -1;
      }
    }
  }
  if (pid > 0) {
    // Closing both outputs need not mean the program has ended.
    int status = 0;
    pid_t reaped = 0;
    // waitpid gives 0 while the program runs. After an early stop this loop is skipped and reaped
    // stays 0, which leads to the kill below.
    while (!stopped && (reaped = ::waitpid(pid, &status, WNOHANG)) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        stopped = true;
      } else {
        ::usleep(EXIT_POLL_US);
      }
    }
    if (reaped != pid) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    // False for a program ended by a signal, including the kill above; exit_status is then left
    // unset.
    run.exited = WIFEXITED(status);
    if (run.exited) run.exit_status = WEXITSTATUS(status);
  }
  ::close(terminal);
  ::close(err_pipe[0]);
  return run;
}

}  // namespace velta

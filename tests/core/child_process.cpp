/*
 * Runs a program with fork and exec and gathers its two output streams through one poll loop.
 * start opens the channels and leaves the parent only the reading ends; collect_until then repeats
 * collect_once, which appends to the texts and sets a descriptor to -1 when its stream ends.
 * wait_exit and kill_now take those -1 values as the sign that the output is complete. The wait
 * status is stored once, which keeps a reaped pid from being waited for or signalled again.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velta {

namespace {
// Bounds how long one round sleeps, and so how late collect_until notices a condition that brings
// no output, such as the exit of the program.
constexpr std::chrono::milliseconds COLLECT_SLICE{10};
constexpr size_t READ_CHUNK_BYTES = 4096;
constexpr int EXEC_FAILED_STATUS = 127;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Opens a pseudo-terminal pair in raw mode: no line-feed translation, no echo.
bool open_raw_terminal(int* master, int* slave, std::string* error) {
  *master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // After a failure here an opened master stays in *master for the caller to close; start passes
  // out_fd, which the destructor closes.
  if (*master < 0 || ::grantpt(*master) != 0 || ::unlockpt(*master) != 0) {
    *error = std::string("pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  ::fcntl(*master, F_SETFD, FD_CLOEXEC);
  *slave = ::open(::ptsname(*master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*slave < 0) {
    *error = std::string("pseudo-terminal slave: ") + std::strerror(errno);
    return false;
  }
  // Set before the fork, so even the first line arrives unchanged; the default mode would turn
  // "\n" into "\r\n".
  termios mode{};
  ::tcgetattr(*slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(*slave, TCSANOW, &mode);
  return true;
}
}  // namespace

ChildProcess::~ChildProcess() {
  if (pid > 0 && !status) kill_now();
  close_fd(out_fd);
  close_fd(err_fd);
}

// True means that the fork worked. A failed chdir or exec shows only later, as exit status 127 in
// the result of wait_exit.
bool ChildProcess::start(const std::string& program, const std::string& cwd, Stdout stdout_kind,
                         std::string* error) {
  int out_write = -1;
  if (stdout_kind == Stdout::TERMINAL) {
    if (!open_raw_terminal(&out_fd, &out_write, error)) return false;
  } else {
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
      *error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    out_fd = out_pipe[0];
    out_write = out_pipe[1];
  }
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    // out_write is a local that no destructor closes, unlike out_fd.
    close_fd(out_write);
    return false;
  }
  err_fd = err_pipe[0];
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid = ::fork();
  // A failed child leaves with _exit because exit would flush stdio buffers copied from the parent
  // and run its exit handlers.
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (::chdir(cwd.c_str()) != 0 || ::dup2(null_fd, STDIN_FILENO) < 0 ||
        ::dup2(out_write, STDOUT_FILENO) < 0 || ::dup2(err_pipe[1], STDERR_FILENO) < 0) {
      ::_exit(EXEC_FAILED_STATUS);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(EXEC_FAILED_STATUS);
  }
  // The parent must drop its writing ends, or the reads would never see the end of the output and
  // wait_exit would run to its timeout.
  close_fd(out_write);
  ::close(err_pipe[1]);
  ::close(null_fd);
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void ChildProcess::collect_once(std::chrono::milliseconds slice) {
  // poll skips negative descriptors and leaves their revents at 0, so an ended stream needs no
  // special case.
  pollfd watched[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  // With both streams ended this only sleeps, so waiting for the exit does not spin.
  if (out_fd < 0 && err_fd < 0) {
    ::poll(nullptr, 0, static_cast<int>(slice.count()));
    return;
  }
  if (::poll(watched, 2, static_cast<int>(slice.count())) <= 0) return;
  int* fds[2] = {&out_fd, &err_fd};
  std::string* texts[2] = {&out_text, &err_text};
  for (int k = 0; k < 2; ++k) {
    // A hang-up may come without POLLIN, so any event leads to a read; data still buffered is
    // drained first, one chunk per round.
    if (watched[k].revents == 0) continue;
    char chunk[READ_CHUNK_BYTES];
    const ssize_t got = ::read(*fds[k], chunk, sizeof chunk);
    if (got > 0) {
      texts[k]->append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // End of a pipe, or EIO once a terminal's last writer has gone.
      close_fd(*fds[k]);
    }
  }
}

bool ChildProcess::collect_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // done is tested before the deadline, so output from the last round still counts and a zero
  // timeout still gets one test.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    collect_once(COLLECT_SLICE);
  }
  return true;
}

bool ChildProcess::reap(bool block) {
  if (status) return true;
  int wait_status = 0;
  if (::waitpid(pid, &wait_status, block ? 0 : WNOHANG) == pid) status = wait_status;
  return status.has_value();
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  // The order of the conditions reaps only after both streams have ended, so a status gained here
  // comes with the complete output.
  collect_until([this] { return out_fd < 0 && err_fd < 0 && reap(false); }, timeout);
  return status;
}

void ChildProcess::kill_now() {
  // kill with -1 would signal every process it may reach, and the pid of a reaped child may
  // already belong to another process.
  if (pid <= 0 || status) return;
  ::kill(pid, SIGKILL);
  // Blocking is fine after SIGKILL, which cannot be caught. The drain below is limited to 100
  // slices of 10 ms, one second, as a descendant of the program may still hold a pipe open.
  reap(true);
  // Whatever the program wrote before it died is still in the pipes.
  collect_until([this] { return out_fd < 0 && err_fd < 0; }, COLLECT_SLICE * 100);
}

}  // namespace velta

// libFuzzer target: the input is the main configuration file, read by init()
// from "../velta_init.ini" exactly as velta reads it at start-up.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "velta_init.hpp"

namespace velta {

namespace {
std::filesystem::path scratch_dir;
// init() reads relative to the working directory, libFuzzer its corpus
// directories: each input is read from the scratch run directory, and the
// directory libFuzzer was started in is restored after it.
int run_dir_fd = -1;
int start_dir_fd = -1;

void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir, ignored);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A working directory whose parent holds nothing but the file under test.
  char pattern[] = "/tmp/velta-fuzz-main-config-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  scratch_dir = pattern;
  std::filesystem::create_directory(scratch_dir / "run");
  run_dir_fd = ::open((scratch_dir / "run").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  start_dir_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (run_dir_fd < 0 || start_dir_fd < 0) std::abort();
  std::atexit(remove_scratch_dir);
  // The console messages would only slow the run down.
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (::fchdir(run_dir_fd) != 0) std::abort();
  std::FILE* file = std::fopen(VELTA_INIT_FILE.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  ROBOT_INIT_FILE_PATH.clear();
  const bool ok = init();
  // Success hands on a path other than NA; failure leaves the path untouched.
  if (ok && ROBOT_INIT_FILE_PATH == "NA") std::abort();
  if (!ok && !ROBOT_INIT_FILE_PATH.empty()) std::abort();
  if (::fchdir(start_dir_fd) != 0) std::abort();
  return 0;
}

}  // namespace velta

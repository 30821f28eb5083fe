#include "velta_init.hpp"

#include <optional>

#include "debug.hpp"
#include "ini_file.hpp"

const std::string VELTA_INIT_FILE = "../velta_init.ini";
std::string ROBOT_INIT_FILE_PATH;
ReaderOptions READER_OPTIONS;

namespace {
constexpr const char* NO_PATH = "NA";
}  // namespace

bool init() {
  const std::optional<INIReader> reader = read_ini_file(VELTA_INIT_FILE);
  if (!reader) {
    err("<[INIT]> Reading file 'velta_init.ini' was not successful!");
    return false;
  }
  const std::string path = reader->Get("robot_config", "path", NO_PATH);
  if (path != NO_PATH) {
    ROBOT_INIT_FILE_PATH = path;
    READER_OPTIONS = reader_options_from(*reader);
    return true;
  }
  err("<[INIT]> Cannot obtain Robot config file!");
  return false;
}

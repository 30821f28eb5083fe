#ifndef QUADSIM_SHIPPED_FILES_HPP
#define QUADSIM_SHIPPED_FILES_HPP

#include <string>

// Where the files that come with quadsim are: the scenarios and the default
// robot configuration. An installed quadsim finds them in the data folder
// beside it (QUADSIM_DATA_FROM_BIN from the executable's folder, such as
// ../share/velta); one run from its build tree, in the source tree it was
// built from.
struct ShippedFiles {
  std::string scenario_dir;  // without a trailing '/'
  std::string robot_config;
};

// For the executable at exe_path: the installed data folder when it holds a
// robot configuration, otherwise the source tree's files.
ShippedFiles shipped_files_beside(const std::string& exe_path);
// For the running executable (/proc/self/exe), looked up once.
const ShippedFiles& shipped_files();

// The scenario file an argument names: the argument itself when it names a
// file or holds a '/', otherwise the shipped scenario of that name (with or
// without ".ini") when there is one, otherwise the argument unchanged.
std::string find_scenario(const std::string& argument, const std::string& scenario_dir);

#endif

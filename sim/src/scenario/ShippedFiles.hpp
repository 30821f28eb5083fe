#ifndef QUADSIM_SHIPPED_FILES_HPP
#define QUADSIM_SHIPPED_FILES_HPP

#include <string>

namespace quadsim {

// Where the files that come with quadsim are: the scenarios and the default
// robot configuration. An installed quadsim finds them in the data folder
// beside it (QUADSIM_DATA_FROM_BIN from the executable's folder, such as
// ../share/velta); one run from its build tree, in the source tree it was
// built from.
struct ShippedFiles {
  std::string scenario_dir;  // without a trailing '/'
  std::string robot_config;
  // False when neither place holds them: the paths are then those of the
  // data folder, so that what fails to open names where quadsim looked.
  bool found = true;
  // Where quadsim looked, for messages: "DATA_FOLDER (beside EXE) and SOURCE_TREE".
  std::string looked_in;
};

// For the executable at exe_path: the installed data folder when it holds a
// robot configuration, otherwise, for an executable inside build_dir, the
// source tree's files (source) when they are there. By default the build
// and source trees quadsim was built in.
ShippedFiles shipped_files_beside(const std::string& exe_path);
ShippedFiles shipped_files_beside(const std::string& exe_path, const ShippedFiles& source,
                                  const std::string& build_dir);
// The path the running executable was started by (the kernel's AT_EXECFN,
// so no /proc is needed), made absolute and free of symbolic links; empty
// when there is none.
std::string running_executable();
// For the running executable, looked up once (on the first call, before any
// change of the working directory).
const ShippedFiles& shipped_files();

// The scenario file an argument names: the argument itself when it names a
// file or holds a '/', otherwise the shipped scenario of that name (with or
// without ".ini") when there is one, otherwise the argument unchanged.
std::string find_scenario(const std::string& argument, const std::string& scenario_dir);

}  // namespace quadsim

#endif

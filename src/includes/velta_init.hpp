#ifndef VELTA_VELTA_INIT_HPP
#define VELTA_VELTA_INIT_HPP

#include <string>

#include "reader_options.hpp"

// The main configuration file, relative to the working directory: section
// robot_config, key path.
extern const std::string VELTA_INIT_FILE;
// Where the robot configuration file lies; empty until init sets it.
extern std::string ROBOT_INIT_FILE_PATH;
// How the streams are read (optional section "streams"); set by init.
extern ReaderOptions READER_OPTIONS;

// Reads VELTA_INIT_FILE and sets ROBOT_INIT_FILE_PATH and READER_OPTIONS. False (with a message)
// when the file cannot be read or names no robot configuration; a malformed
// line alone is no failure.
bool init();

#endif

#ifndef VELTA_SLAM_OPTIONS_HPP
#define VELTA_SLAM_OPTIONS_HPP

#include <INIReader.h>

#include <optional>

namespace velta {

// The map's options, from the optional section "slam" of the main
// configuration file:
//
//   [slam]
//   checkpoint_s = 10   ; write the map file every 10 s of flight
//
// Without the key the map is written once, when the run ends. With it the
// map file is also rewritten every checkpoint_s seconds of flight, each time
// atomically, so a run that is killed or loses power leaves the map of its
// last checkpoint instead of none.
struct SlamOptions {
  std::optional<double> checkpoint_s;
};

constexpr const char* SLAM_OPTIONS_SECTION = "slam";
constexpr const char* CHECKPOINT_KEY = "checkpoint_s";

// The options the file's section gives. A checkpoint_s that is not a positive
// number of seconds is reported with a tagged error ("<[INIT]> ...") and no
// checkpoints are written.
SlamOptions slam_options_from(const INIReader& reader);

}  // namespace velta

#endif

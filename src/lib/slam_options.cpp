/*
 * Reads the optional map checkpoint interval. An absent key leaves the defaults without a word; an
 * unusable value leaves them with a warning.
 */
#include "slam_options.hpp"

#include <cmath>
#include <string>

#include "debug.hpp"

namespace velta {

SlamOptions slam_options_from(const INIReader& reader) {
  SlamOptions options;
  if (!reader.HasValue(SLAM_OPTIONS_SECTION, CHECKPOINT_KEY)) return options;
  // The NaN default makes text that is not a number fail the isfinite test.
  const double interval_s = reader.GetReal(SLAM_OPTIONS_SECTION, CHECKPOINT_KEY, std::nan(""));
  if (std::isfinite(interval_s) && interval_s > 0.0) {
    options.checkpoint_s = interval_s;
  } else {
    const std::string value = reader.Get(SLAM_OPTIONS_SECTION, CHECKPOINT_KEY, "");
    err(("<[INIT]> checkpoint_s '" + value + "' is not a positive number of seconds, no map checkpoints.").c_str());
  }
  return options;
}

}  // namespace velta

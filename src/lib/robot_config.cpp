/*
 * Reads the robot's sensor list from an INI file into a RobotConfig. Each sensor has its own
 * section, found under the name that rfinder_name builds from its number, counted from 1. An
 * unreadable file, a sensor count below 1 or the first bad section ends the reading and returns
 * what was gathered so far. A ring capacity or stale time out of range is milder: it draws a
 * warning and a usable value takes its place.
 */
#include "robot_config.hpp"

#include <INIReader.h>

#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>

#include "config_keys.hpp"
#include "debug.hpp"
#include "ini_file.hpp"

namespace velta {

namespace {
constexpr const char* SENSOR_INFO_SECTION = "sensor_config_info";
// Stands in for a missing or unreadable integer and is chosen to fail the later checks: a sensor
// count must be above 0, an id must equal a section number from 1 up, and a type must not be
// negative.
constexpr long MISSING_INTEGER = -1;
constexpr double MISSING_REAL = -1.0;
constexpr long DEFAULT_RING_CAPACITY = 1;
constexpr int DECIMAL_BASE = 10;

bool all_finite(const Pose& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.yaw) &&
         std::isfinite(p.pitch) && std::isfinite(p.roll);
}

// The capacity brought into MIN_RING_CAPACITY .. MAX_RING_CAPACITY, warning
// when it had to be.
int ring_capacity(int configured, const std::string& section) {
  if (configured < MIN_RING_CAPACITY) {
    const std::string warning = "<[ROBOT]> Section '" + section +
                                "': num_of_saved_measurements below 1, keeping one reading.";
    err(warning.c_str());
    return MIN_RING_CAPACITY;
  }
  if (configured > MAX_RING_CAPACITY) {
    const std::string warning = "<[ROBOT]> Section '" + section + "': num_of_saved_measurements above " +
                                std::to_string(MAX_RING_CAPACITY) + ", keeping " +
                                std::to_string(MAX_RING_CAPACITY) + " readings.";
    err(warning.c_str());
    return MAX_RING_CAPACITY;
  }
  return configured;
}

// The optional field of view of section: none when the key is absent, NaN
// when its value is not a number.
std::optional<double> field_of_view_deg(const INIReader& reader, const std::string& section) {
  // An absent key and an unreadable value must stay distinct: the first is allowed, the second has
  // to fail the sensor.
  if (!reader.HasValue(section, FIELD_OF_VIEW_KEY)) return std::nullopt;
  return reader.GetReal(section, FIELD_OF_VIEW_KEY, std::nan(""));
}

// NaN compares false with everything, so the value that field_of_view_deg gives for unreadable
// text is refused here without a test of its own.
bool usable_field_of_view(const std::optional<double>& degrees) {
  return !degrees || (*degrees > 0.0 && *degrees <= MAX_FIELD_OF_VIEW_DEG);
}
}  // namespace

// Pads the number to two digits: 7 gives 0 and 7, 12 gives 1 and 2. From 100 on the quotient
// itself has two digits, so 123 gives 12 and 3 and still reads 123.
std::string rfinder_name(int id) {
  return std::string(RFINDER_NAME_PREFIX) + std::to_string(id / DECIMAL_BASE) +
         std::to_string(id % DECIMAL_BASE);
}

RobotConfig read_robot_config(const std::string& path) {
  RobotConfig config;
  const std::optional<INIReader> reader = read_ini_file(path);
  if (!reader) {
    err("<[ROBOT]> Reading file 'robot_init.ini' was not successful!");
    return config;
  }
  // Unknown entries are only reported; the reading goes on with the keys it knows.
  report_unknown_config_entries(path, robot_config_table(), "<[ROBOT]>");
  config.num_of_sensors =
      static_cast<int>(reader->GetInteger(SENSOR_INFO_SECTION, "number_of_sensors", MISSING_INTEGER));
  if (config.num_of_sensors <= 0) {
    err("<[ROBOT]> No sensors found during initialization!");
    return config;
  }
  const double stale_after = reader->GetReal(SENSOR_INFO_SECTION, "stale_after_s", DEFAULT_STALE_AFTER_S);
  // Tested as being inside the range rather than outside it, so that a NaN fails both comparisons
  // and ends in the warning branch.
  if (stale_after >= MIN_STALE_AFTER_S && stale_after <= MAX_STALE_AFTER_S) {
    config.stale_after_s = stale_after;
  } else {
    std::ostringstream message;
    message << "<[ROBOT]> stale_after_s is not a number of seconds from " << MIN_STALE_AFTER_S << " to "
            << MAX_STALE_AFTER_S << ", keeping the default " << DEFAULT_STALE_AFTER_S << " s.";
    err(message.str().c_str());
  }
  for (int i = 1; i <= config.num_of_sensors; ++i) {
    const std::string section = rfinder_name(i);
    // The id has to repeat the section's number, which keeps the sensors in the list in rising id
    // order without gaps.
    const int id = static_cast<int>(reader->GetInteger(section, "id", MISSING_INTEGER));
    const int type = static_cast<int>(reader->GetInteger(section, "type", MISSING_INTEGER));
    const double std_dev = reader->GetReal(section, "std_dev", MISSING_REAL);
    // The mounting is optional, unlike id, type and std_dev: a missing key counts as 0, so a
    // section without any of them places the sensor at the origin, unturned.
    const Pose mount(reader->GetReal(section, "mount_x", 0.0), reader->GetReal(section, "mount_y", 0.0),
                     reader->GetReal(section, "mount_z", 0.0), reader->GetReal(section, "mount_yaw", 0.0),
                     reader->GetReal(section, "mount_pitch", 0.0),
                     reader->GetReal(section, "mount_roll", 0.0));
    const std::optional<double> field_of_view = field_of_view_deg(*reader, section);
    if (!usable_field_of_view(field_of_view)) {
      const std::string message = "<[ROBOT]> Section '" + section + "': " + FIELD_OF_VIEW_KEY +
                                  " must be a number of degrees above 0 and at most " +
                                  std::to_string(static_cast<int>(MAX_FIELD_OF_VIEW_DEG)) + "!";
      err(message.c_str());
    }
    // strtod reads "nan", "inf" and out-of-range numbers such as 1e400 as
    // values; none of them is a deviation or a mounting.
    if (!usable_field_of_view(field_of_view) || id != i || type < 0 || std_dev < 0.0 || !std::isfinite(std_dev) || !all_finite(mount)) {
      err("<[ROBOT]> Sensor initialization failed!");
      std::cout << "  ID: " << id << ", but i = " << i << "\n";
      return config;
    }
    const int capacity = ring_capacity(
        static_cast<int>(reader->GetInteger(section, "num_of_saved_measurements", DEFAULT_RING_CAPACITY)),
        section);
    config.sensors.push_back({id, static_cast<Sensor_type>(type), mount, std_dev, capacity, field_of_view});
  }
  // Set only once every section has passed. After a failure the list still holds the sensors read
  // before it, so a caller needs this flag to tell a partial list from a whole one.
  config.complete = true;
  return config;
}

}  // namespace velta

/*
 * Prepares what the live view shows and writes it as JSON. make_view_scene copies the fixed part
 * of a run out of its scenario, and scene_json writes that once; frame_json then writes each
 * instant against the same scene. The two texts are tied together by position: beam i belongs to
 * sensor i of the scene, and a fault number in a frame is an index into the scene's fault list, so
 * neither list may be reordered or filtered on one side alone. The append helpers extend one
 * string in place, and no state is kept between calls.
 */
#include "ViewFrame.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "RangeFinderArray.hpp"

namespace quadsim {

namespace {
constexpr std::size_t FAULT_BITS = 64;
// Room for 28 digits, the point and three decimals; a minus sign takes one place of these.
// to_chars writes no terminator, so none is counted.
constexpr std::size_t NUMBER_TEXT_BYTES = 32;
constexpr double RAD_PER_DEG = M_PI / 180.0;

// These kinds hit a single message when they do not repeat (every is 0), so their for_s is not
// used as the length shown; with every set, and for all other kinds, the rule's own window counts.
bool strikes_one_message(const FaultRule& rule) {
  switch (rule.kind) {
    case FaultKind::malformed_json:
    case FaultKind::split_message:
    case FaultKind::merged_messages:
    case FaultKind::long_line:
    case FaultKind::non_finite:
    case FaultKind::setvel_fail:
      return rule.every == 0;
    default:
      return false;
  }
}

// Millimetres and milliradians are all the page can show; null for what
// JSON cannot hold.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[NUMBER_TEXT_BYTES];
  // Fixed notation with three decimals, whatever the locale: 1.23456 becomes "1.235". A value that
  // does not fit is reported through r.ec and nothing is written past the buffer.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  if (r.ec == std::errc()) {
    out.append(text, static_cast<std::size_t>(r.ptr - text));
  } else {
    out += "null";  // beyond 10^28 m: nothing the page could draw
  }
}

void append_point(std::string& out, Vec2 p) {
  out += '[';
  append_number(out, p.x);
  out += ',';
  append_number(out, p.y);
  out += ']';
}

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    // Bytes from 0x80 up are copied unchanged, so UTF-8 names survive; without the unsigned cast
    // in the next test a signed char would make them look like control characters.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_key(std::string& out, const char* key) {
  // A comma is due unless the object has just been opened. This needs out to be non-empty, and
  // holds after nested values because they end in a quote, a bracket, a closing brace, a digit or
  // a letter.
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_obstacle(std::string& out, const Obstacle& obstacle) {
  out += '{';
  append_key(out, "name");
  append_string(out, obstacle.name);
  std::visit(
      [&out](const auto& shape) {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, Circle>) {
          append_key(out, "circle");
          append_point(out, shape.centre);
          append_key(out, "r");
          append_number(out, shape.radius_m);
        } else {
          append_key(out, "polygon");
          out += '[';
          const std::array<Vec2, 4> corners = box_corners(shape);
          for (std::size_t i = 0; i < corners.size(); ++i) {
            if (i > 0) out += ',';
            append_point(out, corners[i]);
          }
          out += ']';
        }
      },
      obstacle.shape);
  out += '}';
}
}  // namespace

ReadingBand reading_band(double range_m) {
  // NaN must be caught first: every comparison with it is false, so it would fall through to far.
  if (std::isnan(range_m)) return ReadingBand::silent;
  // Tested on the raw reading, before the hull is taken off; an infinite reading ends here too.
  if (range_m >= RANGE_MAX_M) return ReadingBand::no_echo;
  const double free_m = range_m - law_bands::HULL_M;
  if (free_m < law_bands::CRITICAL_DIST_M) return ReadingBand::critical;
  if (free_m < law_bands::NEAR_DIST_M) return ReadingBand::near;
  return ReadingBand::far;
}

const char* band_name(ReadingBand band) {
  switch (band) {
    case ReadingBand::critical:
      return "critical";
    case ReadingBand::near:
      return "near";
    case ReadingBand::far:
      return "far";
    case ReadingBand::no_echo:
      return "no_echo";
    case ReadingBand::silent:
      break;
  }
  return "silent";
}

ViewScene make_view_scene(const Scenario& scenario, const std::vector<RangeFinderMount>& mounts) {
  ViewScene scene;
  scene.name = scenario.name;
  scene.duration_s = scenario.duration_s;
  scene.bounds = scenario.bounds;
  scene.obstacles = scenario.obstacles;
  scene.start = scenario.start;
  scene.hull_radius_m = scenario.hull_radius_m;
  const bool cone = scenario.sensors.model == RangeModel::cone;
  for (const RangeFinderMount& m : mounts) {
    ViewSensor sensor;
    sensor.model = range_model_name(scenario.sensors.model);
    // A mount's own field of view wins over the scenario's cone width. 60 degrees become about
    // 1.047 rad; a ray gets 0.
    sensor.width_rad = cone ? m.field_of_view_deg.value_or(scenario.sensors.cone_width_deg) * RAD_PER_DEG : 0.0;
    sensor.id = m.id;
    sensor.x_m = m.x_m;
    sensor.y_m = m.y_m;
    sensor.yaw_rad = m.yaw_rad;
    scene.sensors.push_back(sensor);
  }
  for (const ScenarioFault& f : scenario.faults) scene.faults.push_back(f.rule);
  return scene;
}

bool fault_active(const FaultRule& rule, double t_s) {
  const double length_s = strikes_one_message(rule) ? VIEW_ONCE_FAULT_SHOWN_S : rule.for_s;
  // The window is half open: a one-message fault at 5 s with 1 s shown is active at 5.0 and no
  // longer at 6.0.
  return t_s >= rule.at_s && t_s < rule.at_s + length_s;
}

std::uint64_t active_fault_bits(const std::vector<FaultRule>& faults, double t_s) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < faults.size() && i < FAULT_BITS; ++i) {
    // The 1 has to be 64 bits wide, as shifting a plain int by 32 or more is undefined. Faults
    // from index 64 on have no bit and never show as active.
    if (fault_active(faults[i], t_s)) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

std::array<Vec2, 4> box_corners(const OrientedBox& box) {
  // With centre (0, 0), half length 2, half width 1 and heading 0, the corners are (-2, -1), (2,
  // -1), (2, 1) and (-2, 1).
  const Vec2 along = rotate({box.half_length_m, 0.0}, box.heading_rad);
  const Vec2 across = rotate({0.0, box.half_width_m}, box.heading_rad);
  return {box.centre - along - across, box.centre + along - across, box.centre + along + across,
          box.centre - along + across};
}

std::string scene_json(const ViewScene& scene) {
  std::string out = "{";
  append_key(out, "name");
  append_string(out, scene.name);
  append_key(out, "duration");
  append_number(out, scene.duration_s);
  append_key(out, "frame_rate");
  append_number(out, VIEW_FRAME_RATE_HZ);
  append_key(out, "bounds");
  out += '[';
  append_point(out, scene.bounds.low);
  out += ',';
  append_point(out, scene.bounds.high);
  out += ']';
  append_key(out, "obstacles");
  out += '[';
  for (std::size_t i = 0; i < scene.obstacles.size(); ++i) {
    if (i > 0) out += ',';
    append_obstacle(out, scene.obstacles[i]);
  }
  out += ']';
  append_key(out, "start");
  append_point(out, {scene.start.position.x, scene.start.position.y});
  append_key(out, "start_yaw");
  append_number(out, scene.start.yaw);
  append_key(out, "hull");
  append_number(out, scene.hull_radius_m);
  append_key(out, "bands");
  out += '[';
  append_number(out, law_bands::CRITICAL_DIST_M);
  out += ',';
  append_number(out, law_bands::NEAR_DIST_M);
  out += ']';
  append_key(out, "sensors");
  out += '[';
  // The same cap as for the beams in frame_json, so the page gets no sensor that a frame cannot
  // carry.
  for (std::size_t i = 0; i < scene.sensors.size() && i < VIEW_MAX_SENSORS; ++i) {
    const ViewSensor& s = scene.sensors[i];
    if (i > 0) out += ',';
    out += '{';
    append_key(out, "id");
    out += std::to_string(s.id);
    append_key(out, "model");
    append_string(out, s.model);
    append_key(out, "width");
    append_number(out, s.width_rad);
    out += '}';
  }
  out += ']';
  append_key(out, "faults");
  out += '[';
  for (std::size_t i = 0; i < scene.faults.size(); ++i) {
    if (i > 0) out += ',';
    append_string(out, scene.faults[i].text);
  }
  out += ']';
  append_key(out, "replay");
  out += scene.replay ? "true" : "false";
  out += '}';
  return out;
}

std::string frame_json(const ViewScene& scene, const ViewFrame& f) {
  std::string out = "{";
  append_key(out, "t");
  append_number(out, f.t_s);
  append_key(out, "pos");
  append_point(out, f.position);
  append_key(out, "yaw");
  append_number(out, f.yaw_rad);
  append_key(out, "speed");
  append_number(out, norm(f.velocity_mps));
  append_key(out, "clear");
  // Without obstacles the clearance is infinite and is written as null.
  append_number(out, f.clearance_m);
  append_key(out, "min_clear");
  append_number(out, f.min_clearance_m);
  append_key(out, "collisions");
  out += std::to_string(f.collisions);
  append_key(out, "contact");
  out += f.contact ? "true" : "false";
  append_key(out, "cmd");
  if (f.commanded) {
    // The arrow: the commanded horizontal velocity turned into the world frame.
    append_point(out, rotate({f.command.vx_mps, f.command.vy_mps}, f.yaw_rad));
  } else {
    out += "null";
  }
  append_key(out, "commands");
  out += std::to_string(f.commands);
  append_key(out, "sent");
  out += f.lines_sent < 0 ? "null" : std::to_string(f.lines_sent);
  append_key(out, "dropped");
  out += f.lines_dropped < 0 ? "null" : std::to_string(f.lines_dropped);
  append_key(out, "faults");
  out += '[';
  bool first = true;
  for (std::size_t i = 0; i < FAULT_BITS; ++i) {
    // The shift binds tighter than the &, so this tests bit i; what is written is the index i, not
    // the mask.
    if ((f.active_faults >> i & 1U) == 0) continue;
    if (!first) out += ',';
    out += std::to_string(i);
    first = false;
  }
  out += ']';
  // Each beam: [reading, band, origin, end]; the end lies at the reading
  // along the beam's axis (at the range limit when nothing echoed).
  append_key(out, "beams");
  out += '[';
  // The smallest of the three keeps i inside both the scene's sensors and the fixed range_m array,
  // even if frame and scene disagree.
  const std::size_t count = std::min({f.sensor_count, scene.sensors.size(), VIEW_MAX_SENSORS});
  for (std::size_t i = 0; i < count; ++i) {
    const ViewSensor& s = scene.sensors[i];
    const double range = f.range_m[i];
    const Vec2 origin = f.position + rotate({s.x_m, s.y_m}, f.yaw_rad);
    const double heading = f.yaw_rad + s.yaw_rad;
    // A silent sensor gets a beam of no length, its end on its origin, where NaN would turn the
    // end point into nulls. An infinite reading is drawn at RANGE_MAX_M, though the reading itself
    // is written as null; the band tells the two nulls apart.
    const double reach = std::isnan(range) ? 0.0 : std::min(range, RANGE_MAX_M);
    if (i > 0) out += ',';
    out += '[';
    append_number(out, range);
    out += ",\"";
    out += band_name(reading_band(range));
    out += "\",";
    append_point(out, origin);
    out += ',';
    append_point(out, origin + reach * heading_vector(heading));
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace quadsim

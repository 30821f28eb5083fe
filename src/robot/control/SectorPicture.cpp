/*
 * Condenses one decision of the sector law into a distance, a band and a single rule per sector,
 * and writes the result as JSON. The rules can overlap, so the order of the tests decides which
 * one a sector shows.
 */
#include "SectorPicture.hpp"

#include <cstdio>

namespace velta {

namespace {
const char* band_name(sector_law::Band band) {
  switch (band) {
    case sector_law::Band::critical:
      return "critical";
    case sector_law::Band::near:
      return "near";
    case sector_law::Band::free:
      break;
  }
  return "free";
}

// Millimetres are all the view can show.
constexpr const char* DISTANCE_FORMAT = "%.3f";
constexpr size_t NUMBER_CHARS = 32;

std::string number(double value) {
  char text[NUMBER_CHARS];
  std::snprintf(text, sizeof text, DISTANCE_FORMAT, value);
  return text;
}
}  // namespace

const char* sector_rule_name(SectorRule rule) {
  switch (rule) {
    case SectorRule::blind:
      return "blind";
    case SectorRule::hold:
      return "hold";
    case SectorRule::pid:
      return "pid";
    case SectorRule::repulsion:
      return "repulsion";
    case SectorRule::slowdown:
      return "slowdown";
    case SectorRule::none:
      break;
  }
  return "none";
}

SectorPicture make_sector_picture(const sector_law::LawInput& input, const sector_law::LawDecision& decision) {
  using sector_law::Branch;
  SectorPicture picture;
  picture.wanted_sector = input.sector;
  for (int k = 0; k < sector_law::NUM_OF_SECTORS; ++k) {
    SectorState& state = picture.sectors[static_cast<size_t>(k)];
    state.distance_m = input.blind[k] ? sector_law::NO_DISTANCE_M : input.dists[k];
    state.band = decision.bands[k];
    const bool wanted = k == input.sector;
    // The law also puts blind sectors in the critical band, but they have no distance to push
    // with, so they are excluded here.
    const bool pushes = decision.branch == Branch::critical && !input.blind[k] &&
                        decision.bands[k] == sector_law::Band::critical;
    // The law holds only when the wanted sector is blind, so this test must come before the blind
    // one or hold would never show.
    if (wanted && decision.branch == Branch::hold) {
      state.rule = SectorRule::hold;
    } else if (input.blind[k]) {
      // With sector 0 wanted and critical, the PID stepping and sector 1 critical too, sector 0
      // shows pid and sector 1 repulsion.
      state.rule = SectorRule::blind;
    } else if (wanted && decision.pid_stepped) {
      state.rule = SectorRule::pid;
    } else if (pushes) {
      state.rule = SectorRule::repulsion;
    } else if (wanted && decision.branch == Branch::near) {
      state.rule = SectorRule::slowdown;
    }
  }
  return picture;
}

std::string sector_picture_json(const SectorPicture& picture, double t_s) {
  std::string out = "{\"t\":" + number(t_s) + ",\"wanted\":" + std::to_string(picture.wanted_sector) +
                    ",\"sectors\":[";
  for (size_t k = 0; k < picture.sectors.size(); ++k) {
    const SectorState& state = picture.sectors[k];
    if (k > 0) out += ',';
    out += "{\"distance\":";
    // A distance of zero or below is no usable range and becomes null, not a number.
    out += state.distance_m > 0.0 ? number(state.distance_m) : "null";
    out += ",\"band\":\"";
    out += band_name(state.band);
    out += "\",\"rule\":\"";
    out += sector_rule_name(state.rule);
    out += "\"}";
  }
  out += "]}";
  return out;
}

}  // namespace velta

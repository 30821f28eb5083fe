#ifndef VELTA_SECTOR_PICTURE_HPP
#define VELTA_SECTOR_PICTURE_HPP

#include <array>
#include <string>

#include "sector_law.hpp"

namespace velta {

// Which rule of the avoidance law acted on a sector in one control cycle.
enum class SectorRule {
  none,       // the sector did not shape the command
  blind,      // no fresh reading: the law never moves toward it
  hold,       // the wanted sector is blind: the vehicle holds
  pid,        // the wanted sector, its distance held by the PID
  repulsion,  // critical: it pushes the vehicle away
  slowdown,   // the wanted sector in the near band: the command is slowed
};
const char* sector_rule_name(SectorRule rule);

// One sector as the law saw it in a cycle.
struct SectorState {
  double distance_m = sector_law::NO_DISTANCE_M;  // filtered free distance; not positive: none
  sector_law::Band band = sector_law::Band::critical;
  SectorRule rule = SectorRule::none;
};

// The controller's picture of one cycle: every sector's distance, band and
// rule, and the sector of the wanted velocity.
struct SectorPicture {
  std::array<SectorState, sector_law::NUM_OF_SECTORS> sectors{};
  int wanted_sector = 0;
};

// The picture of a cycle whose input and decision the law gave.
SectorPicture make_sector_picture(const sector_law::LawInput& input, const sector_law::LawDecision& decision);

// The picture as one JSON object, t_s the seconds of flight it is of:
//   {"t": 12.3, "wanted": 0, "sectors": [{"distance": 0.61, "band": "critical",
//    "rule": "pid"}, ...]}
// with "distance" null where the sector has none.
std::string sector_picture_json(const SectorPicture& picture, double t_s);

}  // namespace velta

#endif

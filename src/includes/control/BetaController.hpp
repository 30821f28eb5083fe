#ifndef VELTA_BETACONTROLLER_HPP
#define VELTA_BETACONTROLLER_HPP

#include <chrono>

#include "AlphaController.hpp"

namespace velta {

// The second configuration of the sector controller: AlphaController's
// character (twelve sectors of 30 degrees, the 0.7 m and 1.3 m bands, the PID
// that holds 0.7 m in the wanted direction, the averaged repulsion) with two
// changes:
//
// - Sectors come from each range finder's mounting yaw, not from its id, and
//   a sector's distance is the nearest of its range finders' filtered free
//   distances; so any number of range finders can fly (two per sector close
//   the gaps between twelve pencil beams). A sector is blind when one of its
//   range finders has no fresh reading, or when none watches it.
// - While a side sector is critical and the wanted one near (a corridor's
//   walls seen through cones), the wanted velocity is slowed as the near
//   band slows it instead of dropped, so the vehicle goes on between the
//   walls rather than standing in the corridor's mouth; ahead of a wall it
//   still comes to a stop at 0.7 m, where the near band's factor is 0.
//
// Opt-in (set_memory): what a range finder read within the near band is
// remembered where it lies (ObstacleMemory) and keeps its sector's distance
// while no beam reads it, moved by the vehicle's own motion (its pose), for
// keep_s or MEMORY_TRAVEL_M of flight; without a fresh pose the law is as
// without memory.
//
// Logs, trace and threads as AlphaController; its tagged messages carry the
// tag "<[BETA CONTROLLER]>".
class BetaController : public AlphaController {
 public:
  // The sector of each range finder is fixed here from the robot's registry.
  BetaController(Robot* robot, BreezySLAM* bs,
                 SteadyClock clock = std::chrono::steady_clock::now);

  // Remember echoes for keep_s (above 0); 0: no memory, the default.
  void set_memory(double keep_s);
  // An echo is kept for at most this much flight, m.
  static constexpr double MEMORY_TRAVEL_M = 1.0;
};

}  // namespace velta

#endif

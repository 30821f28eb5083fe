#ifndef VELTA_BETACONTROLLER_HPP
#define VELTA_BETACONTROLLER_HPP

#include <vector>

#include "AlphaController.hpp"

// A second collision-avoidance controller with AlphaController's character
// (twelve sectors of 30 degrees, the 0.7 m and 1.3 m bands, the PID that
// holds 0.7 m in the wanted direction, the averaged repulsion) and two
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
// Logs, trace and threads as AlphaController; its staleness messages carry
// the tag "<[BETA CONTROLLER]>".
class BetaController : public AlphaController {
 public:
  // The sector of each range finder is fixed here from the robot's registry.
  BetaController(Robot* robot, BreezySLAM* bs,
                 SteadyClock clock = std::chrono::steady_clock::now);

  // Logs the pose, then refreshes the sector distances. With a sector that
  // no range finder watches: an error message and no distance changes.
  void update() override;
  // Every sector watched by at least one registered range finder.
  bool sensors_usable() override;

 protected:
  sector_law::LawParams law_params() const override;

 private:
  // One range finder and its last three readings (m), newest first.
  struct Watcher {
    int id;
    int sector;
    double org;
    double prev;
    double prev_prev;
  };
  std::vector<Watcher> watchers;
  bool every_sector_watched = false;
};

#endif

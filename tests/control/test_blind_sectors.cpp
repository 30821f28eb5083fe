// The blind-sector guarantee of both controllers, swept: with any one sector
// blind (its range finder silent from the start, or gone stale), whatever the
// surroundings and the wanted direction, no set-point has a component toward
// the blind sector, and a wanted direction in the blind sector holds.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AlphaController.hpp"
#include "BetaController.hpp"
#include "control_fixture.hpp"

namespace velta {

namespace {

constexpr int SECTORS = sector_law::NUM_OF_SECTORS;
constexpr double PI = 3.14159265358979323846;
constexpr double SECTOR_RAD = PI / 6;
// Wanted directions: each sector's centre line and 10 degrees either side of
// it, so each lies inside the sector it is meant for.
constexpr double OFF_CENTRE_RAD = PI / 18;
constexpr double WANTED_SPEED_MPS = 0.2;
constexpr double TOWARD_TOLERANCE_MPS = 1e-9;
// Ranges as read (the hull is 0.4 m): near band, critical band, shorter than the hull.
constexpr double NEAR_RANGE_M = 1.5;
constexpr double CRITICAL_RANGE_M = 0.9;
constexpr double INSIDE_HULL_RANGE_M = 0.3;
// Cycles with every range finder read before the blind one falls silent, and
// after it, until its last reading is older than the robot's bound (0.5 s).
constexpr int WARM_UP_CYCLES = 3;
constexpr int CYCLES_TO_GO_STALE = 7;
// Beyond this many violations one run reports no more.
constexpr int REPORTED_VIOLATIONS = 5;

const Velocity STILL(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);

// The range every range finder of sector k reads, with sector blind.
struct Surroundings {
  const char* what;
  std::function<double(int k, int blind)> range_m;
};

int opposite(int sector) { return (sector + SECTORS / 2) % SECTORS; }
bool beside(int k, int sector) { return k == (sector + 1) % SECTORS || k == (sector + SECTORS - 1) % SECTORS; }

const Surroundings SURROUNDINGS[] = {
    {"open", [](int, int) { return FREE_RANGE_M; }},
    {"near all round", [](int, int) { return NEAR_RANGE_M; }},
    {"critical opposite the blind sector, pushing toward it",
     [](int k, int blind) { return k == opposite(blind) ? CRITICAL_RANGE_M : FREE_RANGE_M; }},
    {"critical all round", [](int, int) { return CRITICAL_RANGE_M; }},
    {"inside the hull beside the blind sector",
     [](int k, int blind) { return beside(k, blind) ? INSIDE_HULL_RANGE_M : FREE_RANGE_M; }},
};

// A range-finder layout: its mounting yaws, the sector of each id, and the
// range finder that falls silent to blind a sector.
struct Layout {
  const char* what;
  std::vector<double> yaws_rad;
  std::function<int(int id)> sector_of;
  std::function<int(int sector)> silent_id;
};

const Layout TWELVE{"twelve range finders", twelve_yaws(), [](int id) { return id - 1; },
                    [](int sector) { return sector + 1; }};
// Either of a sector's two range finders blinds it: alternate them.
const Layout PAIRED{"24 range finders", paired_yaws(), [](int id) { return (id - 1) / 2; },
                    [](int sector) { return 2 * sector + 1 + sector % 2; }};

enum class Silence { from_the_start, after_readings };

class BlindSectorSweep : public ControllerTest {
 protected:
  // Every surroundings, blind sector and wanted direction for controller C on
  // layout; reports each set-point toward the blind sector and each wanted
  // direction into it that did not hold.
  template <class C>
  void sweep(const Layout& layout, Silence silence) {
    for (const Surroundings& around : SURROUNDINGS) {
      for (int blind = 0; blind < SECTORS; ++blind) fly(layout, silence, around, blind, [this](Robot* r) {
          return std::unique_ptr<Controller>(make<C>(r));
        });
    }
  }

 private:
  void fly(const Layout& layout, Silence silence, const Surroundings& around, int blind,
           const std::function<std::unique_ptr<Controller>(Robot*)>& controller_on) {
    const int count = static_cast<int>(layout.yaws_rad.size());
    RangeRobot robot(count, layout.yaws_rad);
    const std::unique_ptr<Controller> c = controller_on(&robot);
    Capture console(std::cout);
    Capture errors(std::cerr);
    const int silent = layout.silent_id(blind);
    const auto read = [&](bool silent_reads) {
      for (int id = 1; id <= count; ++id) {
        if (id != silent || silent_reads) robot.set_range(id, around.range_m(layout.sector_of(id), blind));
      }
    };
    if (silence == Silence::after_readings) {
      for (int i = 0; i < WARM_UP_CYCLES; ++i) {
        read(true);
        cycle(*c, STILL);
      }
      for (int i = 0; i < CYCLES_TO_GO_STALE; ++i) {
        read(false);
        cycle(*c, STILL);
      }
    }
    const sector_law::PlanarVelocity away = sector_law::sector_direction(blind, SECTOR_RAD);
    int violations = 0;
    for (int wanted_sector = 0; wanted_sector < SECTORS; ++wanted_sector) {
      for (const double offset : {-OFF_CENTRE_RAD, 0.0, OFF_CENTRE_RAD}) {
        // Angles turn right (toward -y), as the law measures them.
        const double angle = wanted_sector * SECTOR_RAD + offset;
        const Velocity wanted(WANTED_SPEED_MPS * std::cos(angle), -WANTED_SPEED_MPS * std::sin(angle), 0.0,
                              0.0, 0.0, 0.0);
        read(false);
        const Velocity out = cycle(*c, wanted);
        const double toward = out.vx * away.vx + out.vy * away.vy;
        const bool held = out.vx == 0.0 && out.vy == 0.0;
        const bool broken = wanted_sector == blind ? !held : toward > TOWARD_TOLERANCE_MPS;
        if (broken && ++violations <= REPORTED_VIOLATIONS) {
          ADD_FAILURE() << layout.what << ", " << around.what << ", sector " << blind << " blind "
                        << (silence == Silence::from_the_start ? "from the start" : "after readings")
                        << ", wanted " << angle * 180.0 / PI << " deg: set-point (" << out.vx << ", " << out.vy
                        << ") m/s" << (wanted_sector == blind ? " does not hold" : " moves toward it");
        }
      }
    }
  }
};

TEST_F(BlindSectorSweep, AlphaControllerNeverMovesTowardABlindSector) {
  sweep<AlphaController>(TWELVE, Silence::from_the_start);
  sweep<AlphaController>(TWELVE, Silence::after_readings);
}

TEST_F(BlindSectorSweep, BetaControllerWithTwelveNeverMovesTowardABlindSector) {
  sweep<BetaController>(TWELVE, Silence::from_the_start);
  sweep<BetaController>(TWELVE, Silence::after_readings);
}

TEST_F(BlindSectorSweep, BetaControllerWithTwentyFourNeverMovesTowardABlindSector) {
  sweep<BetaController>(PAIRED, Silence::from_the_start);
  sweep<BetaController>(PAIRED, Silence::after_readings);
}

}  // namespace

}  // namespace velta

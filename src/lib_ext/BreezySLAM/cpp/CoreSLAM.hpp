#ifndef BREEZYSLAM_CORESLAM_HPP
#define BREEZYSLAM_CORESLAM_HPP

#include <map>

#include "Laser.hpp"
#include "cone_math.hpp"
#include "OccupancyGrid.hpp"
#include "Position.hpp"
#include "Velocities.hpp"

// The mapping core: an occupancy grid of map_size_px^2 cells over map_size_m
// metres, into which every scan is integrated at the position its caller
// gives. Subclasses keep the engine's own position estimate. Not
// thread-safe: the owner serialises every call.
class CoreSLAM {
 public:
  virtual ~CoreSLAM() = default;
  CoreSLAM(const CoreSLAM&) = delete;
  CoreSLAM& operator=(const CoreSLAM&) = delete;

  // Integrates one scan of laser->scan_size ranges (mm; SCAN_NO_DETECTION_MM:
  // nothing detected) taken at position (map frame: mm from the map's corner,
  // degrees). A detected beam clears the cells up to its obstacle band and
  // draws the obstacle there (see OccupancyGrid::integrate_beam, and
  // integrate_cone for a laser whose beams have a width); an
  // undetected one clears up to the laser's no-detection distance; a range
  // <= 0 carries nothing and is skipped. A cone's echo from a view that
  // one of the same laser's recent echoes was taken from
  // (cone_math::RecentViews) only clears the cone before it.
  // The position estimate is updated first, against the map as it was.
  void update(const int* scan_mm, const Laser* laser, const Velocities& velocities,
              const Position& position);

  // Fills map_size_px^2 bytes, row-major (row from y_mm, column from x_mm):
  // 0 occupied .. 255 free, never-seen cells mid grey.
  void getmap(unsigned char* bytes) const;

  const OccupancyGrid& get_grid() const { return grid; }

 protected:
  // obstacle_band_mm: the width of the band, centred on a beam's end, over
  // which an obstacle is drawn.
  CoreSLAM(int map_size_px, double map_size_m, double obstacle_band_mm);

  // Updates the position estimate from a scan before it is integrated.
  virtual void update_position(const int* scan_mm, const Laser& laser,
                               const Velocities& velocities, const Position& position) = 0;

 private:
  // obstacle for an echo of laser from a view new to its recent ones
  // (which the view joins), repeated_echo otherwise.
  BeamEnd echo_end(const Laser& laser, const cone_math::EchoView& view);

  OccupancyGrid grid;
  // Per cone laser (by its address), the views its last counted echoes came
  // from (mm, degrees).
  std::map<const Laser*, cone_math::RecentViews> echo_views;
};

#endif

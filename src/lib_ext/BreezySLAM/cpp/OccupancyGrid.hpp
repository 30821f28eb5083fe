#ifndef BREEZYSLAM_OCCUPANCY_GRID_HPP
#define BREEZYSLAM_OCCUPANCY_GRID_HPP

#include <cstdint>
#include <vector>

#include "HugePageAllocator.hpp"
#include "beam_math.hpp"
#include "cone_math.hpp"

// Tuning of the map. Cell values run from 0 (occupied) to beam_math::CELL_FREE.
namespace grid_tuning {
// Every cell starts here: mid grey in the byte map.
constexpr uint16_t CELL_UNKNOWN = 0x8000;
// Fraction (of beam_math::WEIGHT_ONE) of the way to free that a cell moves each
// time a beam crosses it. Higher clears space in fewer passes but lets one
// short, wrong reading wipe out more of an obstacle seen before.
constexpr uint32_t FREE_WEIGHT = beam_math::WEIGHT_ONE / 4;
// Fraction of the way to its target that a cell of a beam's obstacle band
// moves per reading (targets: occupied at the end cell, rising to free at the
// band's near edge and to unknown at its far edge). Higher makes an obstacle
// show after fewer readings.
constexpr uint32_t BAND_WEIGHT = beam_math::WEIGHT_ONE / 2;
// How far before a cone's range its echo's arc begins, mm: three standard
// deviations of the range finders' noise (1 cm), so a reading that falls
// short by that much still leaves the surface's cells on the arc, never in
// the cleared space before it.
constexpr double ECHO_HALF_ARC_MM = 30.0;
// How far behind the range the arc reaches, mm: what a sonar sees is the
// face of something solid, and a wall of 10 to 20 cm is solid to its back.
// Deeper, the arc of a thin wall would reach the free space behind it.
constexpr double ECHO_DEPTH_MM = 150.0;
// How far one echo pulls its arc towards occupied in all, as the sum of
// its cells' blend weights: 128 cells' worth of a full step. The arc of a
// 30 degree cone at 2 m holds some 9000 cells; unknown all, each moves 1.4 %
// of the way per echo; once views from elsewhere have cleared the cells in
// free space, those behind the surface's face take the whole pull. Flown
// through the shipped scenarios (docs/MAP_QUALITY.md), half this leaves
// surfaces grey, twice this darkens arcs seen from one place only.
constexpr uint64_t ECHO_WEIGHT = 128 * uint64_t{beam_math::WEIGHT_ONE};
// The most one echo moves one cell: as a pencil beam's end cell, so that a
// single stray echo does not settle a cell at once.
constexpr uint32_t ECHO_CELL_WEIGHT = BAND_WEIGHT;
// A cone sensor's echo counts again once the sensor has moved this far
// (mm), turned this far (degrees) or reads a range this far from its last
// counted echo (mm): the echo's arc is then a different one. The shift and
// the range change are twice the noise margin of the arc; the turn, a tenth
// of a 30 degree cone. Half the shift lets a vehicle held at a wall count its
// sway as new views.
constexpr double ECHO_NEW_SHIFT_MM = 2 * ECHO_HALF_ARC_MM;
constexpr double ECHO_NEW_TURN_DEG = 3.0;
constexpr double ECHO_NEW_RANGE_MM = 2 * ECHO_HALF_ARC_MM;
}  // namespace grid_tuning

// Which end a beam has.
enum class BeamEnd {
  obstacle,  // the beam ended on an obstacle at its full length
  open,      // nothing was detected up to the beam's full length
  // the cone ended on an obstacle whose echo was already taken from this
  // view: it clears the space before the arc and leaves the arc alone
  repeated_echo,
};

// A square occupancy grid: size_px x size_px cells of cell_mm millimetres,
// row-major (row from y, column from x), every cell unknown at the start.
// Beams are integrated in millimetres from the grid's corner; the parts of a
// beam outside the grid are clipped, nothing is written outside it. Not
// thread-safe: the owner serialises every call.
class OccupancyGrid {
 public:
  // size_px >= 1, cell_mm > 0, obstacle_band_mm >= 0: the width of the band,
  // centred on the point a beam ends on, over which the obstacle is drawn.
  OccupancyGrid(int size_px, double cell_mm, double obstacle_band_mm);

  // Integrates one beam from (start_x_mm, start_y_mm) along angle_deg (from the
  // x axis towards the y axis) over length_mm. With an open end every cell it
  // crosses, the end cell included, moves towards free. With an obstacle end
  // the cells before the obstacle band move towards free and the band's cells
  // (obstacle_band_mm wide, centred on the end cell) towards their targets:
  // occupied at the end cell, rising to free at the band's near edge and to
  // unknown at its far edge; nothing beyond the band changes (a repeated
  // echo is drawn as any other). A beam that cannot be traced (non-finite or
  // absurd input) changes nothing. Allocates nothing.
  void integrate_beam(double start_x_mm, double start_y_mm, double angle_deg, double length_mm,
                      BeamEnd end);

  // Integrates one reading of a cone sensor at (start_x_mm, start_y_mm),
  // its axis along angle_deg, width_deg wide in full (0 < width_deg <= 180),
  // reaching length_mm. With an open end every cell of the cone, the arc at
  // its length included, moves towards free. With an obstacle end the cells
  // nearer than the echo's arc (from ECHO_HALF_ARC_MM before length_mm to
  // ECHO_DEPTH_MM behind it) move towards free (a repeated echo stops here), and each cell of the arc towards occupied by its
  // share of the echo (cone_math::EchoEvidence): several views of one
  // surface sharpen it, as each clears part of another's arc. Nothing beyond the arc
  // changes. Input that cannot be traced (non-finite, a width outside (0,
  // 180], a negative length) changes nothing. Allocates only while the arc
  // is the longest yet.
  void integrate_cone(double start_x_mm, double start_y_mm, double angle_deg, double width_deg,
                      double length_mm, BeamEnd end);

  // Writes the size_px^2 grey levels (0 occupied .. 255 free) to bytes, row-major.
  void to_bytes(unsigned char* bytes) const;

  // The value of one cell; column and row within [0, size_px).
  uint16_t cell(int column, int row) const {
    return cells[static_cast<size_t>(row) * static_cast<size_t>(size_px) +
                 static_cast<size_t>(column)];
  }
  int get_size_px() const { return size_px; }
  double get_cell_mm() const { return cell_mm; }

 private:
  // Applies update(cell, step) to the cells of trace over steps, which must
  // all lie inside the grid.
  template <typename CellUpdate>
  void walk(const beam_math::BeamTrace& trace, beam_math::StepRange steps, CellUpdate update);

  const int size_px;
  const double cell_mm;
  const double obstacle_half_band_cells;
  std::vector<uint16_t, HugePageAllocator<uint16_t>> cells;
  // The arc cells of the cone being integrated: gathered in one pass, then
  // moved once their joint evidence is known.
  std::vector<uint16_t*> arc_cells;
};

#endif

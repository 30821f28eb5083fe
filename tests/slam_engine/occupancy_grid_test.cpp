#include "BreezySLAM/cpp/OccupancyGrid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

using beam_math::BeamTrace;
using beam_math::Cell;
using grid_tuning::CELL_UNKNOWN;

namespace {

constexpr double CELL_MM = 10.0;
constexpr double BAND_MM = 600.0;
constexpr int BAND_CELLS = 60;  // BAND_MM / CELL_MM along an axis
constexpr int DEFAULT_SIZE_PX = 2000;
constexpr int SMALL_SIZE_PX = 200;

using CellSet = std::set<std::pair<int64_t, int64_t>>;

CellSet changed_cells(const OccupancyGrid& grid) {
  CellSet changed;
  for (int row = 0; row < grid.get_size_px(); ++row) {
    for (int column = 0; column < grid.get_size_px(); ++column) {
      if (grid.cell(column, row) != CELL_UNKNOWN) changed.insert({column, row});
    }
  }
  return changed;
}

TEST(OccupancyGrid, BeamFreesTheCellsItCrossesAndMarksItsEndAndBand) {
  OccupancyGrid grid(DEFAULT_SIZE_PX, CELL_MM, BAND_MM);
  // From the middle of cell (1000, 1000) one metre along x: the end point
  // 11005 mm lies in column 1100.
  grid.integrate_beam(10005.0, 10005.0, 0.0, 1000.0, BeamEnd::obstacle);
  constexpr int ROW = 1000;
  constexpr int END_COLUMN = 1100;
  for (int column = 1000; column < END_COLUMN; ++column) {
    EXPECT_GT(grid.cell(column, ROW), CELL_UNKNOWN) << column;
  }
  // The end cell moves half way to occupied (within the one unit the band's
  // fixed-point weight rounds off); the band behind it less and less, up to
  // its far edge.
  EXPECT_NEAR(grid.cell(END_COLUMN, ROW), CELL_UNKNOWN / 2, 1);
  for (int column = END_COLUMN + 1; column < END_COLUMN + BAND_CELLS; ++column) {
    EXPECT_LT(grid.cell(column, ROW), CELL_UNKNOWN) << column;
    EXPECT_GT(grid.cell(column, ROW), grid.cell(column - 1, ROW)) << column;
  }
  EXPECT_EQ(grid.cell(END_COLUMN + BAND_CELLS, ROW), CELL_UNKNOWN);
  EXPECT_EQ(changed_cells(grid).size(), 100u + BAND_CELLS);
}

TEST(OccupancyGrid, OpenBeamFreesItsWholeLengthAndMarksNothing) {
  OccupancyGrid grid(DEFAULT_SIZE_PX, CELL_MM, BAND_MM);
  grid.integrate_beam(10005.0, 10005.0, 0.0, 6000.0, BeamEnd::open);
  // 10005 + 6000 mm ends in column 1600, which is freed too.
  const CellSet changed = changed_cells(grid);
  EXPECT_EQ(changed.size(), 601u);
  for (const auto& cell : changed) {
    EXPECT_GT(grid.cell(static_cast<int>(cell.first), static_cast<int>(cell.second)), CELL_UNKNOWN);
  }
  EXPECT_EQ(grid.cell(1601, 1000), CELL_UNKNOWN);
}

// The cells of trace over [first, last] that lie inside a size x size grid.
CellSet trace_cells_inside(const BeamTrace& trace, int64_t first, int64_t last, int64_t size) {
  CellSet cells;
  for (int64_t step = first; step <= last; ++step) {
    const Cell cell = beam_math::cell_at(trace, step);
    if (cell.column >= 0 && cell.column < size && cell.row >= 0 && cell.row < size) {
      cells.insert({cell.column, cell.row});
    }
  }
  return cells;
}

TEST(OccupancyGrid, BeamsChangeExactlyTheirCellsInsideTheGrid) {
  // Starts inside, on the borders and outside a 2 m grid; every direction;
  // beams long enough to leave it. A beam that left the grid through one
  // edge and wrapped around into the next row would show here as cells
  // that are not on its trace.
  const double starts_mm[][2] = {{1005.0, 995.0}, {3.0, 1997.0},    {1999.0, 1000.0},
                                 {-500.0, 5.0},   {1995.0, -300.0}, {2400.0, 2400.0}};
  for (const auto& start : starts_mm) {
    for (double angle_deg = -180.0; angle_deg < 180.0; angle_deg += 5.0) {
      OccupancyGrid grid(SMALL_SIZE_PX, CELL_MM, BAND_MM);
      constexpr double LENGTH_MM = 1500.0;
      grid.integrate_beam(start[0], start[1], angle_deg, LENGTH_MM, BeamEnd::obstacle);
      const BeamTrace trace = *beam_math::trace_beam(start[0] / CELL_MM, start[1] / CELL_MM,
                                                      beam_math::deg_to_rad(angle_deg), LENGTH_MM / CELL_MM);
      const int64_t band_steps = beam_math::steps_for_length(trace, BAND_MM / CELL_MM);
      const CellSet expected = trace_cells_inside(trace, 0, trace.end_step + band_steps - 1, SMALL_SIZE_PX);
      EXPECT_EQ(changed_cells(grid), expected) << start[0] << "," << start[1] << " at " << angle_deg;
    }
  }
}

TEST(OccupancyGrid, BeamsThatCannotBeTracedChangeNothing) {
  OccupancyGrid grid(SMALL_SIZE_PX, CELL_MM, BAND_MM);
  grid.integrate_beam(std::nan(""), 100.0, 0.0, 500.0, BeamEnd::obstacle);
  grid.integrate_beam(100.0, 100.0, INFINITY, 500.0, BeamEnd::obstacle);
  grid.integrate_beam(100.0, 100.0, 0.0, -500.0, BeamEnd::open);
  // Entirely outside the grid.
  grid.integrate_beam(-1000.0, -1000.0, 180.0, 500.0, BeamEnd::obstacle);
  EXPECT_TRUE(changed_cells(grid).empty());
}

TEST(OccupancyGrid, RepeatedReadingsConvergeAndASingleWrongOneFades) {
  OccupancyGrid grid(DEFAULT_SIZE_PX, CELL_MM, BAND_MM);
  std::vector<unsigned char> bytes(static_cast<size_t>(DEFAULT_SIZE_PX) * DEFAULT_SIZE_PX);
  const auto grey = [&](int column, int row) {
    grid.to_bytes(bytes.data());
    return bytes[static_cast<size_t>(row) * DEFAULT_SIZE_PX + column];
  };
  EXPECT_EQ(grey(0, 0), 128);  // unknown: mid grey

  // The same reading 30 times: free cells move 3/4 of their distance to free
  // per reading, the end cell half its distance to occupied; 0.75^30 and
  // 0.5^30 of the range are below one grey level.
  for (int i = 0; i < 30; ++i) grid.integrate_beam(10005.0, 10005.0, 0.0, 1000.0, BeamEnd::obstacle);
  EXPECT_EQ(grey(1000, 1000), 255);
  EXPECT_EQ(grey(1050, 1000), 255);
  EXPECT_EQ(grey(1100, 1000), 0);

  // One short reading ending in column 1050 takes that cell only half way
  // to occupied; ten correct readings then bring it back within 0.75^10 of
  // the way to free (grey 248).
  grid.integrate_beam(10005.0, 10005.0, 0.0, 500.0, BeamEnd::obstacle);
  EXPECT_GE(grey(1050, 1000), 127);
  EXPECT_LT(grey(1050, 1000), 129);
  for (int i = 0; i < 10; ++i) grid.integrate_beam(10005.0, 10005.0, 0.0, 1000.0, BeamEnd::obstacle);
  EXPECT_GE(grey(1050, 1000), 240);
  EXPECT_EQ(grey(1100, 1000), 0);
}

}  // namespace

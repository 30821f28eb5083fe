#include "BreezySLAM/cpp/OccupancyGrid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

using beam_math::BeamTrace;
using beam_math::Cell;
using beam_math::CELL_FREE;
using grid_tuning::CELL_UNKNOWN;

namespace {

constexpr double CELL_MM = 10.0;
constexpr double BAND_MM = 600.0;
constexpr int HALF_BAND_CELLS = 30;  // BAND_MM / 2 / CELL_MM along an axis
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

TEST(OccupancyGrid, BeamFreesTheCellsBeforeItsEndAndDrawsTheObstacleBand) {
  OccupancyGrid grid(DEFAULT_SIZE_PX, CELL_MM, BAND_MM);
  // From the middle of cell (1000, 1000) one metre along x: the end point
  // 11005 mm lies in column 1100; the band spans 30 cells to either side.
  grid.integrate_beam(10005.0, 10005.0, 0.0, 1000.0, BeamEnd::obstacle);
  constexpr int ROW = 1000;
  constexpr int END_COLUMN = 1100;
  for (int column = 1000; column <= END_COLUMN - HALF_BAND_CELLS; ++column) {
    EXPECT_EQ(grid.cell(column, ROW), CELL_UNKNOWN + (CELL_FREE - CELL_UNKNOWN) / 4) << column;
  }
  // The end cell moves half way to occupied; each band cell half way to its
  // target, CELL_FREE * k / 30 at k cells towards the sensor and
  // CELL_UNKNOWN * k / 30 at k cells beyond the end.
  EXPECT_EQ(grid.cell(END_COLUMN, ROW), CELL_UNKNOWN / 2);
  for (int k = 1; k < HALF_BAND_CELLS; ++k) {
    const double near_target = CELL_FREE * k / double{HALF_BAND_CELLS};
    const double far_target = CELL_UNKNOWN * k / double{HALF_BAND_CELLS};
    EXPECT_NEAR(grid.cell(END_COLUMN - k, ROW), (CELL_UNKNOWN + near_target) / 2, 1.0) << k;
    EXPECT_NEAR(grid.cell(END_COLUMN + k, ROW), (CELL_UNKNOWN + far_target) / 2, 1.0) << k;
  }
  EXPECT_EQ(grid.cell(END_COLUMN + HALF_BAND_CELLS, ROW), CELL_UNKNOWN);
  // Nothing off the beam's row.
  for (int column = 990; column < 1200; ++column) {
    EXPECT_EQ(grid.cell(column, ROW - 1), CELL_UNKNOWN);
    EXPECT_EQ(grid.cell(column, ROW + 1), CELL_UNKNOWN);
  }
}

TEST(OccupancyGrid, OpenBeamFreesItsWholeLengthAndMarksNothing) {
  OccupancyGrid grid(DEFAULT_SIZE_PX, CELL_MM, BAND_MM);
  grid.integrate_beam(10005.0, 10005.0, 0.0, 6000.0, BeamEnd::open);
  // 10005 + 6000 mm ends in column 1600, which is freed too.
  const CellSet changed = changed_cells(grid);
  EXPECT_EQ(changed.size(), 601u);  // columns 1000 .. 1600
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

TEST(OccupancyGrid, BeamsChangeOnlyTheirCellsInsideTheGrid) {
  // Starts inside, on the borders and outside a 2 m grid; every direction;
  // beams long enough to leave it. A beam that left the grid through one
  // edge and wrapped around into the next row would show here as cells
  // that are not on its trace. An open beam changes every cell of its trace
  // inside the grid; an obstacle beam none outside its trace and band (a
  // band cell whose target is its value stays as it is).
  const double starts_mm[][2] = {{1005.0, 995.0}, {3.0, 1997.0},    {1999.0, 1000.0},
                                 {-500.0, 5.0},   {1995.0, -300.0}, {2400.0, 2400.0}};
  constexpr double LENGTH_MM = 1500.0;
  for (const auto& start : starts_mm) {
    for (double angle_deg = -180.0; angle_deg < 180.0; angle_deg += 5.0) {
      const BeamTrace trace = *beam_math::trace_beam(start[0] / CELL_MM, start[1] / CELL_MM,
                                                      beam_math::deg_to_rad(angle_deg), LENGTH_MM / CELL_MM);
      OccupancyGrid open(SMALL_SIZE_PX, CELL_MM, BAND_MM);
      open.integrate_beam(start[0], start[1], angle_deg, LENGTH_MM, BeamEnd::open);
      EXPECT_EQ(changed_cells(open), trace_cells_inside(trace, 0, trace.end_step, SMALL_SIZE_PX))
          << start[0] << "," << start[1] << " at " << angle_deg;

      OccupancyGrid obstacle(SMALL_SIZE_PX, CELL_MM, BAND_MM);
      obstacle.integrate_beam(start[0], start[1], angle_deg, LENGTH_MM, BeamEnd::obstacle);
      const int64_t half_band = beam_math::steps_for_length(trace, BAND_MM / 2 / CELL_MM);
      const CellSet band_and_before =
          trace_cells_inside(trace, 0, trace.end_step + half_band - 1, SMALL_SIZE_PX);
      for (const auto& cell : changed_cells(obstacle)) {
        EXPECT_EQ(band_and_before.count(cell), 1u) << start[0] << "," << start[1] << " at " << angle_deg;
      }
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

  // The same reading 30 times: free cells move 1/4 of their distance to free
  // per reading, band cells half their distance to their target; 0.75^30
  // and 0.5^30 of the range are below one grey level. The band settles into
  // its valley: grey 255 * k / 30 at k cells towards the sensor, 128 * k / 30
  // at k cells beyond the end.
  for (int i = 0; i < 30; ++i) grid.integrate_beam(10005.0, 10005.0, 0.0, 1000.0, BeamEnd::obstacle);
  EXPECT_EQ(grey(1000, 1000), 255);
  EXPECT_EQ(grey(1050, 1000), 255);
  EXPECT_EQ(grey(1100, 1000), 0);
  for (int k : {5, 15, 29}) {
    EXPECT_NEAR(grey(1100 - k, 1000), 255.0 * k / 30, 1.0) << k;
    EXPECT_NEAR(grey(1100 + k, 1000), 128.0 * k / 30, 1.0) << k;
  }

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

// The cells of a wedge as the row runs give them, with their distance from
// the apex in cells.
std::vector<std::pair<std::pair<int64_t, int64_t>, double>> wedge_cells(const cone_math::Wedge& wedge,
                                                                        int64_t size) {
  std::vector<std::pair<std::pair<int64_t, int64_t>, double>> cells;
  for (int64_t row = 0; row < size; ++row) {
    const cone_math::ColumnRun run = cone_math::wedge_columns(wedge, row, size);
    for (int64_t column = run.first; column <= run.last; ++column) {
      cells.push_back({{column, row}, std::hypot(static_cast<double>(column) + 0.5 - wedge.apex_x,
                                                static_cast<double>(row) + 0.5 - wedge.apex_y)});
    }
  }
  return cells;
}

TEST(OccupancyGrid, AnOpenConeFreesItsWholeWedgeAndNothingElse) {
  OccupancyGrid grid(SMALL_SIZE_PX, CELL_MM, BAND_MM);
  grid.integrate_cone(1005.0, 995.0, 20.0, 30.0, 800.0, BeamEnd::open);
  const auto wedge = cone_math::make_wedge(100.5, 99.5, beam_math::deg_to_rad(20.0), 30.0, 80.0);
  CellSet expected;
  for (const auto& [cell, distance] : wedge_cells(*wedge, SMALL_SIZE_PX)) expected.insert(cell);
  EXPECT_GT(expected.size(), 1500u);  // about pi * 80^2 / 12 cells
  EXPECT_EQ(changed_cells(grid), expected);
  for (const auto& cell : expected) {
    EXPECT_GT(grid.cell(static_cast<int>(cell.first), static_cast<int>(cell.second)), CELL_UNKNOWN);
  }
}

TEST(OccupancyGrid, AnEchoFreesTheConeBeforeItsArcAndSharesItselfOverAnUnknownArc) {
  // A cone leaving the grid too: only the cells inside change.
  OccupancyGrid grid(SMALL_SIZE_PX, CELL_MM, BAND_MM);
  grid.integrate_cone(1005.0, 1805.0, 0.0, 60.0, 800.0, BeamEnd::obstacle);
  const double half_arc = grid_tuning::ECHO_HALF_ARC_MM / CELL_MM;
  const double depth = grid_tuning::ECHO_DEPTH_MM / CELL_MM;
  const auto wedge = cone_math::make_wedge(100.5, 180.5, 0.0, 60.0, 80.0 + depth);
  size_t arc = 0;
  std::set<uint16_t> arc_values;
  CellSet expected;
  for (const auto& [cell, distance] : wedge_cells(*wedge, SMALL_SIZE_PX)) {
    expected.insert(cell);
    const uint16_t value = grid.cell(static_cast<int>(cell.first), static_cast<int>(cell.second));
    if (distance < 80.0 - half_arc) {
      EXPECT_GT(value, CELL_UNKNOWN) << cell.first << "," << cell.second;
    } else {
      ++arc;
      arc_values.insert(value);
    }
  }
  EXPECT_GT(arc, 500u);
  // An arc of unknown cells: the echo could have come from any, so each
  // takes an equal share of it.
  const uint64_t share = std::min<uint64_t>(grid_tuning::ECHO_CELL_WEIGHT, grid_tuning::ECHO_WEIGHT / arc);
  EXPECT_EQ(arc_values, (std::set<uint16_t>{static_cast<uint16_t>(CELL_UNKNOWN - CELL_UNKNOWN * share / beam_math::WEIGHT_ONE)}));
  const CellSet changed = changed_cells(grid);
  for (const auto& cell : changed) EXPECT_EQ(expected.count(cell), 1u) << cell.first << "," << cell.second;
}

TEST(OccupancyGrid, ConesThatCannotBeTracedChangeNothing) {
  OccupancyGrid grid(SMALL_SIZE_PX, CELL_MM, BAND_MM);
  for (double width : {0.0, -30.0, 180.5, std::nan("")}) {
    grid.integrate_cone(1000.0, 1000.0, 0.0, width, 500.0, BeamEnd::obstacle);
  }
  grid.integrate_cone(std::nan(""), 1000.0, 0.0, 30.0, 500.0, BeamEnd::obstacle);
  grid.integrate_cone(1000.0, 1000.0, INFINITY, 30.0, 500.0, BeamEnd::open);
  grid.integrate_cone(1000.0, 1000.0, 0.0, 30.0, -500.0, BeamEnd::open);
  grid.integrate_cone(-5000.0, -5000.0, 180.0, 30.0, 500.0, BeamEnd::obstacle);
  EXPECT_TRUE(changed_cells(grid).empty());
}

}  // namespace

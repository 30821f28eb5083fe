/*
 * Draws the world's obstacles from above into a grey image and writes it as a plain-text PGM file.
 * For each obstacle a bounding square in metres is turned into a pixel range clipped to the map,
 * and every pixel centre in that range is tested against the exact shape. Overlapping obstacles
 * merely set the same pixel again. The file is written from the finished raster, one row at a
 * time.
 */
#include "TruthMap.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quadsim {

namespace {
struct PixelRange {
  int low;
  int high;  // inclusive
};

PixelRange columns_of(double low_x, double high_x) {
  // An obstacle wholly left of the map gets low 0 and a negative high, an empty range that the
  // loops skip. This needs floor: high_x = -10.005 gives -0.5, which floors to -1, while a bare
  // cast would give column 0.
  return {std::max(0, static_cast<int>(std::floor(TRUTH_MAP_ORIGIN_PX + TRUTH_MAP_PX_PER_M * low_x))),
          std::min(TRUTH_MAP_SIZE_PX - 1,
                   static_cast<int>(std::floor(TRUTH_MAP_ORIGIN_PX + TRUTH_MAP_PX_PER_M * high_x)))};
}

PixelRange rows_of(double low_y, double high_y) {
  // Rows count downwards as y grows, so the upper y bound gives the lower row: y from 1 to 2
  // covers rows 800 to 900.
  return {std::max(0, static_cast<int>(std::floor(TRUTH_MAP_ORIGIN_PX - TRUTH_MAP_PX_PER_M * high_y))),
          std::min(TRUTH_MAP_SIZE_PX - 1,
                   static_cast<int>(std::floor(TRUTH_MAP_ORIGIN_PX - TRUTH_MAP_PX_PER_M * low_y)))};
}

Vec2 pixel_centre(int row, int column) {
  // Inverts the two mappings above at the middle of the pixel: row 1000, column 1000 has its
  // centre at x = 0.005, y = -0.005.
  return {(column + 0.5 - TRUTH_MAP_ORIGIN_PX) / TRUTH_MAP_PX_PER_M,
          (TRUTH_MAP_ORIGIN_PX - row - 0.5) / TRUTH_MAP_PX_PER_M};
}

// The axis-aligned extent of a shape, for visiting only the pixels it may cover.
void extent(const Obstacle& obstacle, Vec2& low, Vec2& high) {
  if (const Circle* c = std::get_if<Circle>(&obstacle.shape)) {
    low = {c->centre.x - c->radius_m, c->centre.y - c->radius_m};
    high = {c->centre.x + c->radius_m, c->centre.y + c->radius_m};
    return;
  }
  const OrientedBox& b = std::get<OrientedBox>(obstacle.shape);
  // Half the diagonal reaches the corners at any rotation, so the box's angle is not needed. The
  // square may be too large, which costs only extra tests.
  const double reach = std::hypot(b.half_length_m, b.half_width_m);
  low = {b.centre.x - reach, b.centre.y - reach};
  high = {b.centre.x + reach, b.centre.y + reach};
}
}  // namespace

std::vector<unsigned char> rasterise_truth_map(const World& world) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(TRUTH_MAP_SIZE_PX) * TRUTH_MAP_SIZE_PX,
                                    TRUTH_MAP_FREE);
  for (const Obstacle& obstacle : world.obstacles()) {
    Vec2 low, high;
    extent(obstacle, low, high);
    const PixelRange columns = columns_of(low.x, high.x);
    const PixelRange rows = rows_of(low.y, high.y);
    for (int row = rows.low; row <= rows.high; ++row) {
      for (int column = columns.low; column <= columns.high; ++column) {
        const Vec2 centre = pixel_centre(row, column);
        // visit selects the contains overload for the shape the obstacle actually holds.
        const bool inside = std::visit([centre](const auto& shape) { return contains(shape, centre); },
                                       obstacle.shape);
        if (inside) pixels[static_cast<std::size_t>(row) * TRUTH_MAP_SIZE_PX + column] = TRUTH_MAP_OBSTACLE;
      }
    }
  }
  return pixels;
}

bool write_truth_map(const World& world, const std::string& path, std::string* error) {
  const std::vector<unsigned char> pixels = rasterise_truth_map(world);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    *error = "cannot write the truth map '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::fprintf(file, "P2\n%d %d 255\n", TRUTH_MAP_SIZE_PX, TRUTH_MAP_SIZE_PX);
  // Both texts are made once, as the inner loop below runs four million times.
  const std::string free_text = std::to_string(TRUTH_MAP_FREE) + " ";
  const std::string obstacle_text = std::to_string(TRUTH_MAP_OBSTACLE) + " ";
  std::string row_text;
  for (int row = 0; row < TRUTH_MAP_SIZE_PX; ++row) {
    row_text.clear();
    for (int column = 0; column < TRUTH_MAP_SIZE_PX; ++column) {
      const bool free = pixels[static_cast<std::size_t>(row) * TRUTH_MAP_SIZE_PX + column] == TRUTH_MAP_FREE;
      row_text += free ? free_text : obstacle_text;
    }
    row_text += '\n';
    std::fputs(row_text.c_str(), file);
  }
  const bool ok = std::fclose(file) == 0;
  if (!ok) *error = "cannot write the truth map '" + path + "'";
  return ok;
}

}  // namespace quadsim

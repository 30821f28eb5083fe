#ifndef QUADSIM_TRUTH_MAP_HPP
#define QUADSIM_TRUTH_MAP_HPP

#include <string>
#include <vector>

#include "World.hpp"

namespace quadsim {

// velta's map geometry: TRUTH_MAP_SIZE_PX pixels a side over 20 m, the
// world origin at pixel (TRUTH_MAP_ORIGIN_PX, TRUTH_MAP_ORIGIN_PX);
// column = 1000 + 100 x, row = 1000 - 100 y.
constexpr int TRUTH_MAP_SIZE_PX = 2000;
constexpr int TRUTH_MAP_ORIGIN_PX = 1000;
constexpr double TRUTH_MAP_PX_PER_M = 100.0;
constexpr unsigned char TRUTH_MAP_OBSTACLE = 0;
constexpr unsigned char TRUTH_MAP_FREE = 255;

// The world's obstacles rasterised: a pixel is an obstacle when its centre
// lies in one. Row-major, TRUTH_MAP_SIZE_PX squared grey levels.
std::vector<unsigned char> rasterise_truth_map(const World& world);

// Writes the raster as velta writes its map: "P2", "2000 2000 255", then one
// line per row, every value followed by one blank. False with a message.
bool write_truth_map(const World& world, const std::string& path, std::string* error);

}  // namespace quadsim

#endif

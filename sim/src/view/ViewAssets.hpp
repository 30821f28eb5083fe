#ifndef QUADSIM_VIEW_ASSETS_HPP
#define QUADSIM_VIEW_ASSETS_HPP

#include <cstddef>

namespace quadsim {

// The page of the live view, built into the binary from sim/view/ (one
// entry per file, at "/" + its name), so it needs no files at run time and
// no request ever reaches the file system.
struct ViewAsset {
  const char* path;          // "/view.js"
  const char* content_type;
  const unsigned char* data;
  std::size_t size;
};

extern const ViewAsset VIEW_ASSETS[];
extern const std::size_t VIEW_ASSET_COUNT;

}  // namespace quadsim

#endif

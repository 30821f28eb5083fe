#ifndef VELTA_GREYMAP_HPP
#define VELTA_GREYMAP_HPP

#include <cstdint>
#include <optional>
#include <string>

namespace velta {

// Writes side x side grey levels (row-major) as a plain "P2" greymap with
// maximum 255: the header "P2\n<side> <side> 255\n", then one line per row in
// which every value is followed by one blank. The text goes to a temporary
// file beside path ("<path>.tmp") that is renamed to path only when complete,
// so path never holds half a map; the file's data reaches the disk before
// the rename, and the rename before the return (as far as the file system
// allows), so not even a power loss leaves half a map. Returns the failure, naming path, or none.
std::optional<std::string> write_greymap_file(const std::string& path, const unsigned char* grey,
                                              uint32_t side);

// Removes the temporary file of path left behind by a write that never
// finished (the process was killed meanwhile); true when there was one.
bool remove_stale_greymap_temp(const std::string& path);

}  // namespace velta

#endif

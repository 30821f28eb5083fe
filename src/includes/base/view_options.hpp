#ifndef VELTA_VIEW_OPTIONS_HPP
#define VELTA_VIEW_OPTIONS_HPP

#include <INIReader.h>

#include <optional>
#include <string>

namespace velta {

// Whether and where velta serves its map and its sector picture to the live
// view, from the optional section "view" of the main configuration file:
//
//   [view]
//   port = 8765           ; serve on this port (1 .. 65535)
//   address = 127.0.0.1   ; where to listen (default: this machine only)
//
// Without the section, or without a port, nothing is served. The server is
// read-only: it answers GET and HEAD for /map and /sectors (MapServer).
struct ViewOptions {
  std::optional<int> port;
  std::string address = "127.0.0.1";
};

constexpr const char* VIEW_OPTIONS_SECTION = "view";
constexpr const char* VIEW_PORT_KEY = "port";
constexpr const char* VIEW_ADDRESS_KEY = "address";

// The options the file's section gives. A port that is not a whole number
// from 1 to 65535, or an address that is not an IPv4 address, is reported
// with a tagged error ("<[INIT]> ...") and nothing is served.
ViewOptions view_options_from(const INIReader& reader);

}  // namespace velta

#endif

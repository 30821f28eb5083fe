/*
 * Reads the port and IPv4 address at which the map is served. Without a port key the defaults
 * stand, whatever address is given. Otherwise both values must be valid before either is stored,
 * so one bad value leaves both at their defaults with a warning.
 */
#include "view_options.hpp"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>

#include "debug.hpp"
#include "velta.hpp"

namespace velta {

namespace {
constexpr int DECIMAL = 10;

// The port of text, whole and in range; none otherwise.
std::optional<int> port_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, DECIMAL);
  // The end test refuses trailing text such as 8080x, and errno tells of a number too large for
  // long.
  if (errno != 0 || *end != '\0' || value < 1 || value > MAX_TCP_PORT) return std::nullopt;
  return static_cast<int>(value);
}
}  // namespace

ViewOptions view_options_from(const INIReader& reader) {
  ViewOptions options;
  if (!reader.HasValue(VIEW_OPTIONS_SECTION, VIEW_PORT_KEY)) return options;
  const std::string port = reader.Get(VIEW_OPTIONS_SECTION, VIEW_PORT_KEY, "");
  const std::string address = reader.Get(VIEW_OPTIONS_SECTION, VIEW_ADDRESS_KEY, options.address);
  // Only needed for the check by inet_pton; the options keep the address as text.
  in_addr parsed{};
  if (!port_of(port)) {
    err(("<[INIT]> View port '" + port + "' is not a port from 1 to 65535, the map is not served.").c_str());
  } else if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    err(("<[INIT]> View address '" + address + "' is not an IPv4 address, the map is not served.").c_str());
  } else {
    options.port = port_of(port);
    options.address = address;
  }
  return options;
}

}  // namespace velta

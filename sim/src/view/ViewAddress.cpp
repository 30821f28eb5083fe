/*
 * Splits the user's text at its last colon into host and port, and checks each part before an
 * address is returned.
 */
#include "ViewAddress.hpp"

#include <arpa/inet.h>

#include <cstdlib>

namespace quadsim {

namespace {
constexpr long MAX_PORT = 65535;
constexpr const char* LOCALHOST = "localhost";
}  // namespace

std::optional<ViewAddress> parse_view_address(const std::string& text, std::string* error) {
  ViewAddress address;
  const std::size_t colon = text.rfind(':');
  const std::string port_text = colon == std::string::npos ? text : text.substr(colon + 1);
  if (colon != std::string::npos) {
    address.host = text.substr(0, colon);
    if (address.host == LOCALHOST) address.host = VIEW_DEFAULT_HOST;
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.host.c_str(), &parsed) != 1) {
      *error = "'" + address.host + "' is no IPv4 address";
      return std::nullopt;
    }
  }
  char* end = nullptr;
  const long port = std::strtol(port_text.c_str(), &end, 10);
  // strtol reads an empty text as 0 and stops at its end, so emptiness needs its own test; a
  // number too large for long comes back as LONG_MAX and fails the range check.
  if (port_text.empty() || *end != '\0' || port < 0 || port > MAX_PORT) {
    *error = "a port from 0 to 65535 is needed";
    return std::nullopt;
  }
  address.port = static_cast<int>(port);
  return address;
}

}  // namespace quadsim

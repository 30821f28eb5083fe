#ifndef QUADSIM_VIEW_ADDRESS_HPP
#define QUADSIM_VIEW_ADDRESS_HPP

#include <optional>
#include <string>

namespace quadsim {

// Loopback unless the user names another address: the view is for the
// person at this machine.
constexpr const char* VIEW_DEFAULT_HOST = "127.0.0.1";

// Where the live view listens.
struct ViewAddress {
  std::string host = VIEW_DEFAULT_HOST;  // an IPv4 address
  int port = 0;                          // 0: any free port
};

// Reads "[ADDR:]PORT" (ADDR an IPv4 address or "localhost", PORT 0 to
// 65535); none, with the reason in *error, otherwise.
std::optional<ViewAddress> parse_view_address(const std::string& text, std::string* error);

}  // namespace quadsim

#endif

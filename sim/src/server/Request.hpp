#ifndef QUADSIM_REQUEST_HPP
#define QUADSIM_REQUEST_HPP

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quadsim {

// One request line of the service port: "<id> <component> <service>[ <args>]".
// args is the JSON array that follows the service name; an empty one when
// there is none.
struct Request {
  std::string id;
  std::string component;
  std::string service;
  nlohmann::json args = nlohmann::json::array();
};

// The outcome of reading one line: a request, or the id (possibly empty) and
// the reason of the FAILED reply it gets.
struct ParsedRequest {
  bool ok = false;
  Request request;
  std::string failure;  // when !ok: the reply's reason
};

// Reads one line without its line feed. The line is stripped of white space
// first and split on runs of white space; an empty line, or one with fewer
// than three fields, is "Malformed request! ", as the real simulator says.
// Arguments must be one JSON array (no Python literals, no other values).
ParsedRequest parse_request(std::string_view line);

// One reply line: "<id> <status>", then a blank and the result as JSON when
// the result is not empty/false/zero/null, then a line feed.
std::string format_reply(const std::string& id, const char* status,
                         const nlohmann::ordered_json& result);
// The FAILED reply with reason as its (quoted) result.
std::string format_failure(const std::string& id, const std::string& reason);

constexpr const char* STATUS_SUCCESS = "SUCCESS";
constexpr const char* STATUS_FAILED = "FAILED";
constexpr const char* MALFORMED_REQUEST = "Malformed request! ";


// What the arguments of a service must be.
enum class ArgumentKind { number, string };

// The reason for refusing request's arguments when they are not exactly
// count values of kind (numbers must be finite), or none when they are.
std::optional<std::string> check_arguments(const Request& request, std::size_t count, ArgumentKind kind);

// The reply reason for a component or service that does not exist.
std::string not_registered(const Request& request);

}  // namespace quadsim

#endif

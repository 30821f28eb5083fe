/*
 * Turns one text line from a service client into a request, and builds the reply lines that go
 * back. parse_request cuts id, component and service off the front and hands whatever is left to
 * the JSON parser. A refusal travels as a reason string, from parse_request, check_arguments or
 * not_registered, which format_failure can turn into a FAILED line. Nothing is kept between calls.
 */
#include "Request.hpp"

#include <cmath>

#include "PythonJson.hpp"

namespace quadsim {

namespace {
// Python's str.split() and str.strip() white space.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view strip(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Cuts the first field off text and returns it; text keeps the rest, stripped.
std::string_view next_field(std::string_view& text) {
  // Empty text gives an empty field, so a missing field needs no check of its own.
  size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  const std::string_view field = text.substr(0, end);
  // Stripping the rest makes a run of blanks count as one separator, and lets the caller read an
  // empty rest as "no arguments".
  text = strip(text.substr(end));
  return field;
}
}  // namespace

ParsedRequest parse_request(std::string_view line) {
  ParsedRequest parsed;
  std::string_view rest = strip(line);
  // The id is stored before anything can fail, so a FAILED reply can still carry it. The views
  // point into the caller's line, hence the copies.
  parsed.request.id = std::string(next_field(rest));
  parsed.request.component = std::string(next_field(rest));
  parsed.request.service = std::string(next_field(rest));
  // Fields fill from the left, so testing the last one is enough: "7 sim" gives id "7", component
  // "sim" and an empty service.
  if (parsed.request.service.empty()) {
    parsed.failure = MALFORMED_REQUEST;
    return parsed;
  }
  if (rest.empty()) {
    parsed.ok = true;
    return parsed;
  }
  const std::string args_text(rest);
  nlohmann::json args;
  try {
    args = nlohmann::json::parse(args_text);
  } catch (const nlohmann::json::parse_error& error) {
    // The real simulator's words (Python's json), with the column where our
    // parser stopped; both agree on the common cases.
    const size_t column = error.byte == 0 ? 1 : error.byte;
    // Column counts from 1 and char from 0: an error at byte 5 reads "column 5 (char 4)".
    parsed.failure = "Invalid request syntax: error while parsing the parameters: <" + args_text +
                     ">. Expecting value: line 1 column " + std::to_string(column) + " (char " +
                     std::to_string(column - 1) + ")";
    return parsed;
  } catch (const nlohmann::json::exception&) {
    // A number beyond double's range (1e999): Python would read it as
    // infinity, which no service takes.
    parsed.failure = "Invalid request syntax: error while parsing the parameters: <" + args_text +
                     ">. A number is out of range";
    return parsed;
  }
  if (!args.is_array()) {
    parsed.failure =
        "Invalid request syntax: the parameters must be a JSON array, not <" + args_text + ">";
    return parsed;
  }
  parsed.request.args = std::move(args);
  parsed.ok = true;
  return parsed;
}

std::string format_reply(const std::string& id, const char* status,
                         const nlohmann::ordered_json& result) {
  // An empty id still gets its separator, so such a reply starts with a blank.
  std::string line = id;
  line += ' ';
  line += status;
  if (python_truthy(result)) {
    line += ' ';
    line += python_json(result);
  }
  line += '\n';
  return line;
}

std::string format_failure(const std::string& id, const std::string& reason) {
  return format_reply(id, STATUS_FAILED, nlohmann::ordered_json(reason));
}

std::optional<std::string> check_arguments(const Request& request, std::size_t count, ArgumentKind kind) {
  if (request.args.size() != count) {
    return "Socket service manager: wrong # of parameters for service " + request.service + ": expected " +
           std::to_string(count) + ", got " + std::to_string(request.args.size());
  }
  // The size was compared first, so the index stays inside the array; messages count parameters
  // from 1.
  for (std::size_t i = 0; i < count; ++i) {
    const nlohmann::json& arg = request.args[i];
    const bool fits = kind == ArgumentKind::string
                          ? arg.is_string()
                          : arg.is_number() && std::isfinite(arg.get<double>());
    if (!fits) {
      return "Socket service manager: parameter " + std::to_string(i + 1) + " of service " + request.service +
             (kind == ArgumentKind::string ? " must be a string" : " must be a finite number");
    }
  }
  return std::nullopt;
}

std::string not_registered(const Request& request) {
  return "The request " + request.service + " has not been registered in Socket service manager";
}

}  // namespace quadsim

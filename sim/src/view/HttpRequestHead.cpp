/*
 * Parses the head of an HTTP request from the bytes received so far, and builds the status line of
 * an answer. read_request_head keeps nothing between calls: it starts again at the first byte each
 * time and reports partial until the empty line has come. The request line is checked first, then
 * the header lines in turn, and the first breach of a bound or of the syntax ends the reading with
 * the status to answer. Of the headers, only the two that announce a body are interpreted.
 */
#include "HttpRequestHead.hpp"

#include <algorithm>
#include <cctype>

namespace quadsim {

namespace {
constexpr std::string_view HTTP_VERSION_PREFIX = "HTTP/1.";

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The casts are needed because std::tolower is undefined for a negative char, which a byte above
// 0x7f can be.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Takes head by value, so a method and path read before the breach stay in the refused result.
HttpRequestHead refused(HttpRequestHead head, int status) {
  head.state = HttpRequestHead::State::refused;
  head.status = status;
  return head;
}

// Reads "METHOD TARGET HTTP/1.x" into head; false when it is not that.
bool read_request_line(std::string_view line, HttpRequestHead& head) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces are allowed, so a doubled space between the parts is refused too.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (method.empty() || target.empty() || target.front() != '/' || version.rfind(HTTP_VERSION_PREFIX, 0) != 0) {
    return false;
  }
  // Set only once every check has passed, because line_complete() goes by a non-empty method.
  head.method = std::string(method);
  // "/view.js?v=2" gives "/view.js"; without a "?" find returns npos and substr keeps the whole
  // target.
  head.path = std::string(target.substr(0, target.find('?')));
  return true;
}
}  // namespace

HttpRequestHead read_request_head(std::string_view received) {
  HttpRequestHead head;
  const std::size_t line_end = received.find('\n');
  if (line_end == std::string_view::npos) {
    return received.size() > HTTP_MAX_REQUEST_LINE_BYTES ? refused(head, HTTP_URI_TOO_LONG) : head;
  }
  if (line_end > HTTP_MAX_REQUEST_LINE_BYTES) return refused(head, HTTP_URI_TOO_LONG);
  if (!read_request_line(without_cr(received.substr(0, line_end)), head)) return refused(head, HTTP_BAD_REQUEST);
  std::size_t lines = 0;
  for (std::size_t start = line_end + 1;;) {
    const std::size_t end = received.find('\n', start);
    if (end == std::string_view::npos) {
      return received.size() > HTTP_MAX_HEAD_BYTES ? refused(head, HTTP_BAD_REQUEST) : head;
    }
    // Indexes count from 0: a line feed at 8191 ends a head of 8192 bytes, which still fits, and
    // one at 8192 does not.
    if (end >= HTTP_MAX_HEAD_BYTES) return refused(head, HTTP_BAD_REQUEST);
    const std::string_view line = without_cr(received.substr(start, end - start));
    start = end + 1;
    if (line.empty()) {
      head.state = HttpRequestHead::State::complete;
      return head;
    }
    // The empty line has returned by now and is not counted: 64 header lines pass, the 65th is
    // refused.
    if (++lines > HTTP_MAX_HEADER_LINES) return refused(head, HTTP_BAD_REQUEST);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return refused(head, HTTP_BAD_REQUEST);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "Transfer-Encoding")) head.has_body = true;
    if (same_name(name, "Content-Length")) {
      if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return refused(head, HTTP_BAD_REQUEST);
      }
      // The digits are never converted, so no length can overflow: "000" means no body, "10" means
      // one.
      if (value.find_first_not_of('0') != std::string_view::npos) head.has_body = true;
    }
  }
}

std::string http_status_line(int status) {
  const char* reason = "Error";
  switch (status) {
    case HTTP_OK: reason = "OK"; break;
    case HTTP_BAD_REQUEST: reason = "Bad Request"; break;
    case HTTP_NOT_FOUND: reason = "Not Found"; break;
    case HTTP_METHOD_NOT_ALLOWED: reason = "Method Not Allowed"; break;
    case HTTP_REQUEST_TIMEOUT: reason = "Request Timeout"; break;
    case HTTP_URI_TOO_LONG: reason = "URI Too Long"; break;
    case HTTP_SERVICE_UNAVAILABLE: reason = "Service Unavailable"; break;
    default: break;
  }
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

}  // namespace quadsim

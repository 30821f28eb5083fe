#ifndef QUADSIM_HTTP_REQUEST_HEAD_HPP
#define QUADSIM_HTTP_REQUEST_HEAD_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace quadsim {

// The bounds of a request head the view reads: its request line, the whole
// head, and the number of header lines. What the page and a browser send is
// a few hundred bytes in a dozen lines.
constexpr std::size_t HTTP_MAX_REQUEST_LINE_BYTES = 8 * 1024;
constexpr std::size_t HTTP_MAX_HEAD_BYTES = 8 * 1024;
constexpr std::size_t HTTP_MAX_HEADER_LINES = 64;

constexpr int HTTP_OK = 200;
constexpr int HTTP_BAD_REQUEST = 400;
constexpr int HTTP_NOT_FOUND = 404;
constexpr int HTTP_METHOD_NOT_ALLOWED = 405;
constexpr int HTTP_REQUEST_TIMEOUT = 408;
constexpr int HTTP_URI_TOO_LONG = 414;
constexpr int HTTP_SERVICE_UNAVAILABLE = 503;

// What the bytes of a request head received so far amount to.
struct HttpRequestHead {
  enum class State {
    partial,   // more is needed (the request line may be whole already)
    complete,  // the head has ended with its empty line
    refused,   // the head breaks a bound or the syntax: answer `status`
  };
  State state = State::partial;
  int status = 0;            // when refused
  std::string method;        // once the request line is whole
  std::string path;          // the target up to any "?"
  bool has_body = false;     // when complete: a Content-Length above 0 or a Transfer-Encoding
  bool line_complete() const { return !method.empty(); }
};

// Reads the head at the start of received (a request line, header lines,
// an empty line; each line ended by CRLF or LF). Pure; looks at each byte a
// bounded number of times, so calling it again as bytes come costs at most
// HTTP_MAX_HEAD_BYTES per call.
HttpRequestHead read_request_head(std::string_view received);

// "HTTP/1.1 <status> <reason>\r\n".
std::string http_status_line(int status);

}  // namespace quadsim

#endif

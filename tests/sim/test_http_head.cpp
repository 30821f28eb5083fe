// The live view's reading of a request head: what it takes, what it refuses
// and when it knows enough to answer.

#include <gtest/gtest.h>

#include <string>

#include "HttpRequestHead.hpp"

namespace quadsim {

namespace {
using State = HttpRequestHead::State;

TEST(HttpRequestHead, ReadsWhatABrowserSendsAndRefusesWhatBreaksABound) {
  // The <= makes one header line more than the limit. Each is well formed and a blank line ends
  // the head, so neither a bad header nor a missing end explains the refusal.
  const std::string many_headers = [] {
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i <= HTTP_MAX_HEADER_LINES; ++i) head += "X: y\r\n";
    return head + "\r\n";
  }();
  // Each row is the bytes received so far and the head expected from them. Method and path stay
  // empty until the whole request line is accepted, so "GET /events HTT" yields neither; once
  // read, they are kept even if a later header is refused.
  const struct {
    std::string received;
    State state;
    // Stays 0 while the head is partial or complete; only a refusal sets it.
    int status;
    const char* method;
    const char* path;
    // A body is reported, not refused: a length of 12 or a chunked encoding sets this and the head
    // is still complete, while a length of 0 means no body.
    bool has_body;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n", State::complete, 0, "GET", "/", false},
      {"HEAD /view.js?v=2 HTTP/1.0\n\n", State::complete, 0, "HEAD", "/view.js", false},
      {"GET /events HTTP/1.1\r\nHost: a\r\n", State::partial, 0, "GET", "/events", false},
      {"GET /events HTT", State::partial, 0, "", "", false},
      {"", State::partial, 0, "", "", false},
      // The method is known as soon as the request line is, before any header.
      {"POST / HTTP/1.1\r\n", State::partial, 0, "POST", "/", false},
      {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", State::complete, 0, "GET", "/", false},
      {"GET / HTTP/1.1\r\ncontent-length: 12\r\n\r\n", State::complete, 0, "GET", "/", true},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::complete, 0, "GET", "/", true},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::refused, HTTP_BAD_REQUEST, "GET", "/", false},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", State::refused, HTTP_BAD_REQUEST, "GET", "/", false},
      {"GET /\r\n\r\n", State::refused, HTTP_BAD_REQUEST, "", "", false},
      {"GET example.com HTTP/1.1\r\n\r\n", State::refused, HTTP_BAD_REQUEST, "", "", false},
      {"GET / SPDY/3\r\n\r\n", State::refused, HTTP_BAD_REQUEST, "", "", false},
      {"GET / HTTP/1.1 extra\r\n\r\n", State::refused, HTTP_BAD_REQUEST, "", "", false},
      {"GET /" + std::string(HTTP_MAX_REQUEST_LINE_BYTES, 'a'), State::refused, HTTP_URI_TOO_LONG, "", "", false},
      {"GET /" + std::string(HTTP_MAX_REQUEST_LINE_BYTES, 'a') + " HTTP/1.1\r\n", State::refused, HTTP_URI_TOO_LONG,
       "", "", false},
      {"GET / HTTP/1.1\r\nX: " + std::string(HTTP_MAX_HEAD_BYTES, 'a'), State::refused, HTTP_BAD_REQUEST, "GET", "/",
       false},
      {many_headers, State::refused, HTTP_BAD_REQUEST, "GET", "/", false},
  };
  for (const auto& c : cases) {
    const HttpRequestHead head = read_request_head(c.received);
    // Some rows are filled up to a size limit, so a failure message shows only the first 60
    // characters to identify the row.
    const std::string shown = c.received.substr(0, 60);
    // Expectations instead of assertions, so one wrong field does not hide the others or the
    // remaining rows.
    EXPECT_EQ(head.state, c.state) << shown;
    EXPECT_EQ(head.status, c.status) << shown;
    EXPECT_EQ(head.method, c.method) << shown;
    EXPECT_EQ(head.path, c.path) << shown;
    EXPECT_EQ(head.has_body, c.has_body) << shown;
  }
}

// The line ends with its own CRLF, so headers can follow it directly.
TEST(HttpRequestHead, StatusLinesNameTheirReason) {
  EXPECT_EQ(http_status_line(HTTP_OK), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(http_status_line(HTTP_REQUEST_TIMEOUT), "HTTP/1.1 408 Request Timeout\r\n");
  EXPECT_EQ(http_status_line(HTTP_URI_TOO_LONG), "HTTP/1.1 414 URI Too Long\r\n");
}
}  // namespace

}  // namespace quadsim

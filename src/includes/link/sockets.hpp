#ifndef VELTA_SOCKETS_HPP
#define VELTA_SOCKETS_HPP

#include <cstddef>

// Free functions over blocking IPv4 TCP sockets on the local host: the request
// channel to the simulator's main port and the raw reads of its streams. They
// keep no state; descriptors are plain ints and -1 stands for no connection.

#include "velta.hpp"

namespace velta {

constexpr int SOCKET_MAIN_PORT = MORSE_MAIN_PORT;
constexpr int SOCKET_SERVICES_PORT = 60000;

// Request line buffer: "id ", the request text and one line feed.
constexpr int REQUEST_BUFFER_BYTES = 256;
constexpr int REQUEST_ID_BYTES = 3;  // "id "
constexpr int MAX_REQUEST_TEXT_BYTES = REQUEST_BUFFER_BYTES - REQUEST_ID_BYTES - 1;
// How long sockets_ready waits for data.
constexpr int SOCKET_READY_TIMEOUT_MS = 10;
// How long request_socket_success waits for its reply: one control period.
// A simulator answers within a tick of its own (17 ms at 60 Hz); one that has
// stopped answering then costs each control tick no more than its period, so
// the loop keeps sending a command every period and still sees the streams
// end. Waiting longer would only slow the loop down.
constexpr int REPLY_TIMEOUT_MS = 100;

// A socket connected to 127.0.0.1:port, or -1. A failed attempt leaves no
// descriptor open.
int connect_socket(int port);

// Writes "id " + msg as exactly one line: the line feed is added only when msg
// has none of its own. True when the whole line was written in one call. A
// text longer than MAX_REQUEST_TEXT_BYTES is refused (false, nothing sent).
// A peer that has closed the connection yields false, never SIGPIPE.
bool request_socket(int socket, const char* msg);

// Sends msg as request_socket does and judges the one reply read back (at most
// REQUEST_BUFFER_BYTES): true when is_success judges it so. No reply byte prints
// "Socket: Nothing arrived!". A text that request_socket refuses gives false
// at once, without waiting for a reply.
// The reply is waited for at most REPLY_TIMEOUT_MS; then "Socket: No reply in
// time!" is printed and the result is false. Bytes already waiting before the
// request goes out cannot answer it: they are replies that came too late for
// earlier requests (or to requests whose replies nobody reads) and are
// discarded first, so every reply judges its own request. Only a late reply
// that arrives while this call waits can still be taken for this one's.
bool request_socket_success(int socket, const char* msg);

// What became of one request that waits for its reply.
enum class ReplyKind {
  success,   // the reply's status is SUCCESS
  failure,   // the reply's status is no success (FAILED, say): refused
  garbled,   // bytes came, but with no status word: no answer to the request
  no_reply,  // nothing came in time
  closed,    // the connection is gone: the peer closed it, or the request could not be sent
};

// request_socket_success with its result told apart and the wait given:
// timeout_ms instead of REPLY_TIMEOUT_MS. The same messages; a text that
// request_socket refuses is closed at once (it can never be sent).
ReplyKind request_reply(int socket, const char* msg, int timeout_ms);

// Most bytes, and longest time, that discard_waiting_bytes spends: a small
// share of a control period, and far more than the late replies of a few
// requests.
constexpr size_t MAX_DISCARD_BYTES = 64 * 1024;
constexpr int MAX_DISCARD_MS = 5;

// Reads and drops what the connection holds now, without waiting: replies
// that came too late for the requests they answer. Stops after
// MAX_DISCARD_BYTES or MAX_DISCARD_MS, so a peer that keeps sending cannot
// hold the caller.
void discard_waiting_bytes(int socket);

// True when the reply's status is SUCCESS (reply_is_success: the first
// status word decides, so a FAILED reply whose reason quotes "SUCCESS" is a
// failure); otherwise prints str (or "Socket: Null string!") on standard
// output.
bool is_success(char* str);

// 1 when fd has data to read, 0 after SOCKET_READY_TIMEOUT_MS without, -1 on
// error or for a negative fd.
int sockets_ready(int fd);

// One read of at most bytes bytes: the count, 0 at end of stream, -1 on error.
int read_socket(int socket, char* buffer, int bytes);

// False for a negative descriptor (nothing is closed), otherwise closes it.
bool close_socket(int socket);

}  // namespace velta

#endif

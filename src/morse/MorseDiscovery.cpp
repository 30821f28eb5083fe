#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "MorseParser.hpp"
#include "debug.hpp"
#include "morse_protocol.hpp"
#include "parser_messages.hpp"
#include "printable_text.hpp"
#include "sockets.hpp"

namespace velta {

// Discovery: which streams the simulator offers and on which port each is
// read, asked once per process on the parser's own connection to the main
// port.

using namespace parser_messages;

namespace {
constexpr int MS_PER_S = 1000;
// How long discovery waits for the rest of a reply that came in pieces.
constexpr int REPLY_REST_TIMEOUT_MS = 500;
using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, at least 0.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

void MorseParser::reset_streams() {
  streamlist.clear();
  num_rfinder_streams = 0;
  streams_scanned = false;
}

bool MorseParser::ask_main_port(const char* request, std::string& reply) {
  reply.clear();
  if (threads_end.load()) return false;
  discard_waiting_bytes(main_port_fd);
  request_socket(main_port_fd, request);
  if (sockets_ready(main_port_fd) < 0) return false;
  // The whole reply, however it comes (in one piece, dripping, or never
  // ending), is waited for at most this long on the steady clock.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(DISCOVERY_REPLY_TIMEOUT_MS);
  char received[REPLY_READ_BYTES];
  // A reply is one line, which TCP may hand over in pieces: after the first
  // piece the rest is waited for briefly.
  size_t searched = 0;  // bytes of reply known to hold no line feed
  while (reply.find('\n', searched) == std::string::npos) {
    searched = reply.size();
    if (reply.size() > MAX_REPLY_BYTES) {
      err(("<[PARSER]> Discovery reply longer than " + std::to_string(MAX_REPLY_BYTES) + " bytes, refused!").c_str());
      return false;
    }
    pollfd watched{main_port_fd, POLLIN, 0};
    const int wait_ms = reply.empty() ? ms_left(deadline) : std::min(REPLY_REST_TIMEOUT_MS, ms_left(deadline));
    const int ready = ::poll(&watched, 1, wait_ms);
    // An interrupted wait (Ctrl-C) or a stop request gives up at once.
    if (ready < 0 || threads_end.load()) return false;
    // Out of time: the pieces that came are the reply (none: no reply).
    if (ready == 0) return !reply.empty();
    // One byte beyond the bound is enough to know the reply is too long.
    const size_t wanted = std::min(sizeof received, MAX_REPLY_BYTES + 1 - reply.size());
    const int count = read_socket(main_port_fd, received, static_cast<int>(wanted));
    // The connection ended: what came so far is the reply (maybe none).
    if (count <= 0) return true;
    reply.append(received, static_cast<size_t>(count));
  }
  return true;
}

bool MorseParser::get_stream_list() {
  if (streams_scanned) {
    info("<[PARSER]>: Streams allready scanned.");
    return true;
  }
  // A run that is ending (Ctrl-C during the assembly) asks nothing more.
  if (threads_end.load()) return false;
  const std::clock_t start = std::clock();
  num_rfinder_streams = 0;
  std::string reply;
  const bool answered = ask_main_port("simulation list_streams", reply);
  info("<[PARSER]> Getting list of streams:");
  if (!answered) {
    err("<SOCKET> No message recieved from main port (not ready)!");
    return false;
  }
  if (!skip_success(reply)) {
    err(UNEXPECTED_FORMAT);
    return false;
  }
  std::vector<std::string> names;
  DecodeStatus status;
  {
    std::lock_guard<std::mutex> lock(JSON_mutex);
    status = decode_stream_names(reply, names);
  }
  if (!status.ok()) {
    // The reply's own line feed is no part of what was parsed wrongly.
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    report_bad_message(status.failure == DecodeFailure::PARSE ? LIST_PARSE_ERROR : LIST_TYPE_ERROR,
                       reply.c_str(), status.what);
    return false;
  }
  for (const std::string& full_name : names) {
    if (threads_end.load()) {
      // Stopped half-way: no list at all, as after any other failure.
      err("<[PARSER]> Discovery stopped.");
      reset_streams();
      return false;
    }
    add_stream(full_name);
  }
  std::cout << " Found " << streamlist.size() << " streams (" << num_rfinder_streams
            << " range finders).\n";
  std::cout << " Obtainig list took: "
            << (std::clock() - start) * MS_PER_S / CLOCKS_PER_SEC << " ms.\n";
  streams_scanned = true;
  return true;
}

void MorseParser::add_stream(const std::string& full_name) {
  if (full_name.size() >= Stream::NAME_BYTES) {
    // Cutting it could make two streams of one name.
    err("<[PARSER]> Stream name too long, stream refused!");
    std::cout << "Name: " << printable_excerpt(full_name) << "\n";
    return;
  }
  if (!stream_name_fits_request(full_name)) {
    // It would go into the port request as it is and could end that line
    // and start another request.
    err("<[PARSER]> Stream name with a quote, backslash or control character, stream refused!");
    std::cout << "Name: " << printable_excerpt(full_name) << "\n";
    return;
  }
  Stream record;
  std::memcpy(record.name, full_name.c_str(), full_name.size() + 1);
  const StreamNameKind kind = classify_stream_name(full_name);
  record.is_range_finder = kind.is_range_finder;
  if (kind.is_range_finder) {
    if (kind.id_number > 0) {
      record.id = kind.id_number;
    } else {
      err("<[PARSER]> Cannot get ID for rfinder while getting stream_list.");
      std::cout << "ID: " << kind.id_number << "\n";
      record.id = -1;  // readers refuse it
    }
    ++num_rfinder_streams;
  }
  const std::string request = "simulation get_stream_port [\"" + full_name + "\"]";
  std::string reply;
  if (!ask_main_port(request.c_str(), reply)) {
    err("<[SOCKET]> No response on port request!");
  } else {
    const std::optional<int> port = skip_success(reply) ? port_from_result(reply) : std::nullopt;
    if (port) {
      record.port = *port;
      const size_t prefix = std::min(full_name.size(), STREAM_NAME_PREFIX_CHARS);
      std::memcpy(record.name, full_name.c_str() + prefix, full_name.size() - prefix + 1);
      std::cout << " -" << record.name << (record.is_range_finder ? "*" : "") << "\n";
    } else {
      err(UNEXPECTED_FORMAT);
    }
  }
  streamlist.push_back(record);
}

}  // namespace velta

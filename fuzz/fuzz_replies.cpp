// libFuzzer target: discovery's handling of main-port replies on any bytes:
// skip_success, then the list result (names and what each name makes of a
// stream) and the port result.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_decode_common.hpp"

namespace velta {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  std::string result = reply;
  std::string id;
  const bool success = skip_success(result, &id);
  if (!success) {
    require(result == reply);
    return 0;
  }
  // Only a reply whose first status word is SUCCESS is one.
  require(reply_is_success(reply));
  // The result is a tail of the reply, the id a head of it before "SUCCESS".
  require(result.size() < reply.size() && reply.compare(reply.size() - result.size(), result.size(), result) == 0);
  require(reply.compare(0, id.size(), id) == 0);
  const std::optional<int> port = port_from_result(result);
  require(!port || (*port >= 1 && *port <= MAX_TCP_PORT));
  // A port is digits alone, white space around them allowed.
  if (port) {
    for (char c : result) require((c >= '0' && c <= '9') || c == ' ' || (c >= '\t' && c <= '\r'));
  }
  std::vector<std::string> names;
  const DecodeStatus status = decode_stream_names(result, names);
  require_status(status);
  require(status.ok() || names.empty());
  for (const std::string& name : names) {
    const StreamNameKind kind = classify_stream_name(name);
    require(!kind.is_range_finder || name.size() >= RFINDER_ID_POSITION);
    // An id only from exactly two digits that end the name.
    require(kind.id_number == 0 || name.size() == RFINDER_ID_POSITION + RFINDER_ID_CHARS);
    // A name that may go into a request cannot end its line or its string.
    if (stream_name_fits_request(name)) {
      require(name.find_first_of("\"\\\n\r") == std::string::npos);
    }
  }
  return 0;
}

}  // namespace velta

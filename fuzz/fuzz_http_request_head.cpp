// libFuzzer target: the live view's reading of a request head, as the view
// calls it, once more after every byte that comes. A head once decided
// (complete or refused) stays so, with the same answer, whatever follows;
// a refusal is 400 or 414; a complete head has a method and a path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "HttpRequestHead.hpp"

namespace quadsim {
namespace {
// Inputs are cut here: every prefix is read, so the cost is its square.
constexpr size_t MAX_INPUT_BYTES = 2 * HTTP_MAX_HEAD_BYTES;

bool decided(const HttpRequestHead& head) { return head.state != HttpRequestHead::State::partial; }

void check_head(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size < MAX_INPUT_BYTES ? size : MAX_INPUT_BYTES);
  const HttpRequestHead whole = read_request_head(all);
  if (whole.state == HttpRequestHead::State::refused && whole.status != HTTP_BAD_REQUEST &&
      whole.status != HTTP_URI_TOO_LONG) {
    std::abort();
  }
  if (whole.state == HttpRequestHead::State::complete && (whole.method.empty() || whole.path.empty() ||
                                                          whole.path.front() != '/')) {
    std::abort();
  }
  for (size_t end = 0; end <= all.size(); ++end) {
    const HttpRequestHead part = read_request_head(all.substr(0, end));
    if (!decided(part)) continue;
    if (part.state != whole.state || part.status != whole.status || part.method != whole.method ||
        part.has_body != whole.has_body) {
      std::abort();
    }
    break;
  }
}
}  // namespace
}  // namespace quadsim

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quadsim::check_head(data, size);
  return 0;
}

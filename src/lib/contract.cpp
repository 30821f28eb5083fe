#include "contract.hpp"

#include <cstdio>
#include <cstdlib>

namespace velta {

void precondition_failed(const char* file, int line, const char* condition) {
  // Unbuffered and allocation-free: the process is in a state its code did
  // not expect, and the message must reach the console before the abort.
  std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace velta

// One header of one library, seen from another: the include path is the
// including library's own (tests/include_arrows.cmake), so the header is
// found only when the including library may use it.
#include CASE_HEADER

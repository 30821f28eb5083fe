// One header of one quadsim library, seen from another: the include path is
// the including library's own (tests/sim/CMakeLists.txt), so the header is
// found only when the including library may use it.
#include LIBRARY_HEADER

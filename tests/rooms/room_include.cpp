// One header of one room, seen from another room: the include path is the
// including room's own (tests/rooms/CMakeLists.txt), so the header is found
// only when the including room may use it.
#include ROOM_HEADER

// Room in the control pool for what a connection or a session takes. The handler task, its
// sessions and their send buffers come from the control pool through the storage service,
// which never grows that pool itself: the driver grows it ahead of them, so that the number of
// connections is bounded by the memory of the process rather than by the pool's first size.
#ifndef ZUK_ODBC_CONTROL_POOL_ROOM_H
#define ZUK_ODBC_CONTROL_POOL_ROOM_H

#include <cstdint>

namespace zuk::odbc {

// A free block this large is what the driver keeps in the control pool before it starts a
// handler task or opens a session (a handler with its sessions takes about 130 KB).
inline constexpr uint64_t kControlPoolRoom = 256 * 1024;

// Makes sure the control pool has a free block of kControlPoolRoom bytes, growing the pool by
// one extent when it has none. False when the pool could not grow (the allocations that follow
// then report the exhausted storage themselves).
bool MakeControlPoolRoom();

}  // namespace zuk::odbc

#endif

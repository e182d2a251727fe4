// The process's registry of the handle records the driver has handed out. Every check of a
// handle argument looks its address up here first, so that the driver never reads through a
// pointer it did not make. Records marked "$dead$" but still allocated (connections, and
// statements kept readable for their diagnostics) stay known as dead.
#ifndef ZUK_ODBC_HANDLE_REGISTRY_H
#define ZUK_ODBC_HANDLE_REGISTRY_H

#include <cstdint>
#include <shared_mutex>

namespace zuk::odbc::registry {

struct Entry {
  uint8_t type = 0;
  bool dead = false;
};

// False when the registry has no room for it.
bool Add(const void* handle, uint8_t type) noexcept;
void MarkDead(const void* handle);
void Remove(const void* handle);
// Forgets every handle: the control table that held them is gone.
void Clear();

// Holds the registry for reading: a handle found through it is not removed while it lives.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool Find(const void* handle, Entry* entry) const;

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// A one-off look-up.
bool Find(const void* handle, Entry* entry);

}  // namespace zuk::odbc::registry

#endif

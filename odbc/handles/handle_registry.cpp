// The registry of handle records: a hash map from address to type and life, under a
// reader/writer lock. Look-ups share the lock; allocation and release take it alone. Every
// change counts a generation, so that a thread's last look-up stands for as long as the
// generation is the one it was made in (an application calls on one handle many times in a
// row: SQLFetch and SQLGetData of each row).
#include "odbc/handles/handle_registry.h"

#include <mutex>
#include <unordered_map>

namespace zuk::odbc::registry {

namespace {

struct Table {
  std::shared_mutex mutex;
  std::unordered_map<const void*, Entry> entries;
  uint64_t generation = 0;  // changes of entries, under the lock alone
};

// The calling thread's last handle found, in the generation of the table it was found in.
struct LastFound {
  const void* handle = nullptr;
  uint64_t generation = 0;
  Entry entry{};
};
thread_local LastFound t_last;

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be checked during exit
  return *table;
}

}  // namespace

bool Add(const void* handle, uint8_t type) noexcept {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  try {
    t.entries[handle] = Entry{type, false};
    ++t.generation;
    return true;
  } catch (...) {
    return false;
  }
}

void MarkDead(const void* handle) {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  auto it = t.entries.find(handle);
  if (it != t.entries.end()) it->second.dead = true;
  ++t.generation;
}

void Remove(const void* handle) {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  t.entries.erase(handle);
  ++t.generation;
}

void Clear() {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  t.entries.clear();
  ++t.generation;
}

Reader::Reader() : lock_(TheTable().mutex) {}
Reader::~Reader() = default;

bool Reader::Find(const void* handle, Entry* entry) const {
  const Table& t = TheTable();
  LastFound& last = t_last;
  if (last.handle == handle && handle != nullptr && last.generation == t.generation) {
    if (entry != nullptr) *entry = last.entry;
    return true;
  }
  auto it = t.entries.find(handle);
  if (it == t.entries.end()) return false;
  last = LastFound{handle, t.generation, it->second};
  if (entry != nullptr) *entry = it->second;
  return true;
}

bool Find(const void* handle, Entry* entry) {
  Reader reader;
  return reader.Find(handle, entry);
}

}  // namespace zuk::odbc::registry

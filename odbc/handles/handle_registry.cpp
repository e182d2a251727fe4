// The registry of handle records: a hash map from address to type and life, under a
// reader/writer lock. Look-ups share the lock; allocation and release take it alone.
#include "odbc/handles/handle_registry.h"

#include <mutex>
#include <unordered_map>

namespace zuk::odbc::registry {

namespace {

struct Table {
  std::shared_mutex mutex;
  std::unordered_map<const void*, Entry> entries;
};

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
}

void Remove(const void* handle) {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  t.entries.erase(handle);
}

void Clear() {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  t.entries.clear();
}

Reader::Reader() : lock_(TheTable().mutex) {}
Reader::~Reader() = default;

bool Reader::Find(const void* handle, Entry* entry) const {
  const Table& t = TheTable();
  auto it = t.entries.find(handle);
  if (it == t.entries.end()) return false;
  if (entry != nullptr) *entry = it->second;
  return true;
}

bool Find(const void* handle, Entry* entry) {
  Reader reader;
  return reader.Find(handle, entry);
}

}  // namespace zuk::odbc::registry

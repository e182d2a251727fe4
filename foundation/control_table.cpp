// The process's control table behind the exported pointer CTABLE: created zero-filled by its
// first user with its identity slots and its control pool, attached to by later users, who
// only count and compare the name, and freed when the use count comes back to zero.
#include <cstring>

#include "zuk_cvt.h"
#include "zuk_platform.h"
#include "zuk_storage.h"

extern "C" {
ZUK_API CVT* CTABLE = nullptr;
}

namespace {

constexpr uint64_t kPoolOffset = CVT_SLOT_POOL_AREA * sizeof(uint64_t);
constexpr size_t kNameBytes = 64;
constexpr uint64_t kControlExtent = 65536;
// The smallest table: its slots, a pool header and one block.
constexpr uint64_t kSmallestTable = kPoolOffset + sizeof(PoolHeader) + 2 * ZUK_POOL_UNIT;

char* SlotBytes(CVT* table, int slot) { return reinterpret_cast<char*>(&table->slot[slot]); }

void WriteName(CVT* table, const char* name) {
  char* out = SlotBytes(table, CVT_SLOT_NAME);
  size_t i = 0;
  for (; i < kNameBytes && name[i] != '\0'; ++i) out[i] = name[i];
  for (; i < kNameBytes; ++i) out[i] = '\0';
}

bool SameName(CVT* table, const char* name) {
  const char* have = SlotBytes(table, CVT_SLOT_NAME);
  for (size_t i = 0; i < kNameBytes; ++i) {
    if (have[i] != name[i]) return false;
    if (name[i] == '\0') return true;
  }
  return true;
}

PoolHeader* ControlPoolOf(CVT* table) {
  return reinterpret_cast<PoolHeader*>(static_cast<uintptr_t>(table->slot[CVT_SLOT_CONTROL_POOL]));
}

}  // namespace

extern "C" {

ZUK_API int VHLoadVectorTable(StatusBlock* status, CVT** table, uint64_t size, const char* name) {
  ZukStatusClear(status);
  if (table == nullptr) return 0;
  if (name == nullptr) name = "";
  if (*table != nullptr) {
    CVT* existing = *table;
    existing->slot[CVT_SLOT_USE_COUNT] += 1;
    return SameName(existing, name) ? 1 : 0;
  }
  if (size < kSmallestTable) return 0;
  void* memory = fpAllocSharedMemory(size);
  if (memory == nullptr) return 0;
  auto* created = static_cast<CVT*>(memory);
  created->slot[CVT_SLOT_USE_COUNT] = 1;
  std::memcpy(SlotBytes(created, CVT_SLOT_EYECATCHER), "CVT", 4);
  WriteName(created, name);
  created->slot[CVT_SLOT_SIZE] = size;
  std::memcpy(SlotBytes(created, CVT_SLOT_VERSION), CVT_VERSION_STAMP, 8);
  char* poolArea = static_cast<char*>(memory) + kPoolOffset;
  if (!PoolInit(poolArea, size - kPoolOffset, kControlExtent, nullptr, nullptr, nullptr)) {
    fpFreeSharedMemory(memory);
    return 0;
  }
  created->slot[CVT_SLOT_CONTROL_POOL] = reinterpret_cast<uintptr_t>(poolArea);
  *table = created;
  return 1;
}

ZUK_API int VHGrowVectorTable(StatusBlock* status, CVT** table, uint64_t bytes) {
  ZukStatusClear(status);
  if (table == nullptr || *table == nullptr) return 0;
  return PoolGrow(ControlPoolOf(*table), bytes);
}

ZUK_API int VHUnLoadVectorTable(StatusBlock* status, CVT** table, void* unused) {
  (void)unused;
  ZukStatusClear(status);
  if (table == nullptr || *table == nullptr) return 0;
  CVT* t = *table;
  uint64_t& uses = t->slot[CVT_SLOT_USE_COUNT];
  if (uses != 0) {
    uses -= 1;
    if (uses != 0) return 0;
  }
  PoolHeader* pool = ControlPoolOf(t);
  int ended = PoolTerm(&pool);
  fpFreeSharedMemory(t);
  *table = nullptr;
  return ended;
}

ZUK_API PoolHeader* ZukControlPool(void) {
  return CTABLE != nullptr ? ControlPoolOf(CTABLE) : nullptr;
}

}  // extern "C"

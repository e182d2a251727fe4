// A table of handles for objects that callers name by a 64-bit word (semaphores, threads,
// modules, processes, named locks). A handle carries its kind, its slot and the slot's
// generation, so a closed, stale or foreign handle is refused instead of reaching freed memory.
// Lookups hand out a shared reference: closing an object another thread still uses is safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zuk::platform {

// The kinds of handles; each table issues handles of one kind only.
enum class HandleKind : uint8_t {
  Semaphore = 1,
  Thread = 2,
  Module = 3,
  Process = 4,
  Lock = 5,
};

template <typename T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : kind_(static_cast<uint64_t>(kind)) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Stores the object and returns its handle (never 0), or 0 when the table is full.
  uint64_t insert(std::shared_ptr<T> object) {
    std::unique_lock lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxSlots) return 0;
      slots_.push_back(Slot{});
      free_.reserve(slots_.size());  // so that remove() never allocates
      index = static_cast<uint32_t>(slots_.size() - 1);
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    return compose(index, slot.generation);
  }

  // The object a live handle names, or null for 0, stale, foreign or closed handles.
  std::shared_ptr<T> find(uint64_t handle) const {
    uint32_t index;
    std::shared_lock lock(mutex_);
    if (!decode(handle, &index)) return nullptr;
    return slots_[index].object;
  }

  // Takes the object out of the table; its handle turns stale. Null when it already was.
  // Never throws.
  std::shared_ptr<T> remove(uint64_t handle) noexcept {
    uint32_t index;
    std::unique_lock lock(mutex_);
    if (!decode(handle, &index)) return nullptr;
    Slot& slot = slots_[index];
    std::shared_ptr<T> object = std::move(slot.object);
    slot.object.reset();
    slot.generation = slot.generation == kGenerationMask ? 1 : slot.generation + 1;
    free_.push_back(index);
    return object;
  }

 private:
  // Handle layout: bits 0-23 slot index + 1, bits 24-55 generation, bits 56-62 kind. The top
  // bit stays 0, so a handle is greater than 0 also when a caller reads it as signed.
  static constexpr uint64_t kIndexBits = 24;
  static constexpr uint64_t kMaxSlots = (1u << kIndexBits) - 1;
  static constexpr uint64_t kGenerationMask = 0xFFFFFFFFu;

  struct Slot {
    uint64_t generation = 1;
    std::shared_ptr<T> object;
  };

  uint64_t compose(uint32_t index, uint64_t generation) const {
    return (kind_ << 56) | (generation << kIndexBits) | (static_cast<uint64_t>(index) + 1);
  }

  // Called with the mutex held.
  bool decode(uint64_t handle, uint32_t* index) const {
    if ((handle >> 56) != kind_) return false;
    uint64_t slot = handle & kMaxSlots;
    if (slot == 0 || slot > slots_.size()) return false;
    *index = static_cast<uint32_t>(slot - 1);
    const Slot& s = slots_[*index];
    return s.object != nullptr && s.generation == ((handle >> kIndexBits) & kGenerationMask);
  }

  const uint64_t kind_;
  mutable std::shared_mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace zuk::platform

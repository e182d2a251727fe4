// Tracked memory: a debugging registry of arenas and their owners in control-table slot 25,
// used only when some program has created the anchor and switched it on. Entries come from
// the run-time heap; the list is not locked (its creator uses it from one thread).
#include <cstdlib>
#include <cstring>

#include "zuk_cvt.h"
#include "zuk_queue.h"

namespace {

constexpr uint8_t kTrackingOn = 0x80;
constexpr uint64_t kUnmatchedOwner = 0xFFFFFFFFu;

TmmAnchor* TrackingAnchor() {
  auto* anchor = static_cast<TmmAnchor*>(ZukCvtSlot(CVT_SLOT_TRACKED_MEMORY));
  return anchor != nullptr && (anchor->flags & kTrackingOn) != 0 ? anchor : nullptr;
}

void AddEntry(TmmAnchor* anchor, uint64_t owner, uint64_t word, int line, const char* name) {
  if (name == nullptr) name = "";
  size_t length = std::strlen(name);
  auto* e = static_cast<TmmEntry*>(std::malloc(offsetof(TmmEntry, name) + length + 1));
  if (e == nullptr) return;
  e->prev = nullptr;
  e->next = anchor->first;
  e->address = 0;
  e->owner = owner;
  e->word = word;
  e->line = static_cast<uint32_t>(line);
  std::memcpy(e->name, name, length + 1);
  if (anchor->first != nullptr) anchor->first->prev = e;
  anchor->first = e;
}

}  // namespace

extern "C" {

ZUK_API int AAiBufMgrDebug(AABufMgr* mgr, ZukArenaAlloc alloc, ZukArenaFree freeFn,
                           const char* name, int line) {
  int result = AAiBufMgr(mgr, alloc, freeFn);
  if (TmmAnchor* anchor = TrackingAnchor()) {
    AddEntry(anchor, reinterpret_cast<uintptr_t>(mgr), 0, line, name);
    anchor->added += 1;
  }
  return result;
}

ZUK_API void AAclrBufMgrDebug(AABufMgr* mgr, const char* name, int line) {
  AAclrBufMgr(mgr);
  TmmAnchor* anchor = TrackingAnchor();
  if (anchor == nullptr) return;
  for (TmmEntry* e = anchor->first; e != nullptr; e = e->next) {
    if (e->owner != reinterpret_cast<uintptr_t>(mgr)) continue;
    if (e->prev != nullptr) {
      e->prev->next = e->next;
    } else {
      anchor->first = e->next;
    }
    if (e->next != nullptr) e->next->prev = e->prev;
    std::free(e);
    anchor->removed += 1;
    return;
  }
  anchor->unmatched += 1;
  AddEntry(anchor, kUnmatchedOwner, kUnmatchedOwner, line, name);
}

ZUK_API void ASAttachMemToTMM(void* address, uint64_t owner) {
  TmmAnchor* anchor = TrackingAnchor();
  if (anchor == nullptr) return;
  for (TmmEntry* e = anchor->first; e != nullptr; e = e->next) {
    if (e->address == reinterpret_cast<uintptr_t>(address)) {
      e->owner = owner;
      return;
    }
  }
}

}  // extern "C"

// The AA arena: a bump allocator over a chain of chunks, all freed together. Each chunk opens
// with a descriptor of the next chunk, so the chain runs manager, chunk 1, chunk 2. Requests
// are served from the current descriptor onward; a failed chunk allocation may jump back.
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>

#include "zuk_queue.h"
#include "zuk_storage.h"

namespace {

constexpr uint64_t kLargestRequest = 10000000;
constexpr uint64_t kChunkHeader = sizeof(AAChunkDesc);
constexpr uint64_t kDefaultChunkSize = 4096;
constexpr uint64_t kSmallestChunkData = 4032;
constexpr uint64_t kLargestChunkData = 0xFFFFFFFFull - kChunkHeader;
constexpr int kDescriptorsPerRequest = 100;
constexpr int kJumpValue = 48;

std::atomic<AABufMgr*> g_currentManager{nullptr};

void* ControlPoolAlloc(uint64_t size) {
  StatusBlock ignored;
  return ASMemAlloc(&ignored, size);
}

void ControlPoolFree(void* memory) {
  StatusBlock ignored;
  ASMemFree(&ignored, memory);
}

bool Consistent(const AAChunkDesc& d) { return d.size != 0 && d.used + d.remaining == d.size; }

struct Request {
  uint64_t alignment;
  bool optimal;   // new chunks hold at least the manager's chunk size
  bool mayJump;   // an allocator failure jumps to the manager's jump target
};

// Gives the descriptor a new zeroed chunk for at least data bytes; false when none comes.
bool OpenChunk(AABufMgr* mgr, AAChunkDesc* d, uint64_t data) {
  if (data > kLargestChunkData || mgr->alloc == nullptr) return false;
  uint64_t bytes = data + kChunkHeader;
  void* chunk = mgr->alloc(bytes);
  if (chunk == nullptr) return false;
  std::memset(chunk, 0, bytes);
  d->next = static_cast<AAChunkDesc*>(chunk);
  d->memory = chunk;
  d->bump = static_cast<char*>(chunk) + kChunkHeader;
  d->used = kChunkHeader;
  d->size = bytes;
  d->remaining = bytes - kChunkHeader;
  return true;
}

void* Allocate(AABufMgr* mgr, uint64_t size, const Request& how) {
  if (mgr == nullptr || size > kLargestRequest) return nullptr;
  if (size == 0) size = 1;
  const uint64_t rounded = (size + how.alignment - 1) & ~(how.alignment - 1);
  if (mgr->current == nullptr) mgr->current = &mgr->first;
  AAChunkDesc* d = mgr->current;
  for (int i = 0; i < kDescriptorsPerRequest && d != nullptr; ++i) {
    if (d->memory == nullptr) {
      uint64_t data = std::max(rounded, how.optimal ? mgr->chunkSize : kSmallestChunkData);
      if (!OpenChunk(mgr, d, data)) {
        if (how.mayJump && mgr->jumpTarget != nullptr) {
          std::longjmp(*static_cast<std::jmp_buf*>(mgr->jumpTarget), kJumpValue);
        }
        return nullptr;
      }
    }
    if (d->remaining >= rounded) {
      char* result = d->bump;
      d->bump += rounded;
      d->used += rounded;
      d->remaining -= rounded;
      return result;
    }
    d = d->next;
    mgr->current = d;
  }
  return nullptr;
}

}  // namespace

extern "C" {

ZUK_API int AAiBufMgr(AABufMgr* mgr, ZukArenaAlloc alloc, ZukArenaFree freeFn) {
  if (mgr == nullptr) return 0;
  if (!Consistent(mgr->first)) std::memset(mgr, 0, sizeof *mgr);
  mgr->chunkSize = kDefaultChunkSize;
  if (alloc == nullptr || freeFn == nullptr) {
    alloc = ControlPoolAlloc;
    freeFn = ControlPoolFree;
  }
  mgr->alloc = alloc;
  mgr->freeFn = freeFn;
  return 1;
}

ZUK_API void* AArsSpace(uint64_t size) {
  AABufMgr* mgr = g_currentManager.load(std::memory_order_acquire);
  return Allocate(mgr, size, Request{4, false, false});
}

ZUK_API void* AArsPrivateSpace(AABufMgr* mgr, uint64_t size) {
  return Allocate(mgr, size, Request{8, false, true});
}

ZUK_API void* AArsLCPrivSpace(AABufMgr* mgr, uint64_t size) {
  return Allocate(mgr, size, Request{8, false, true});
}

ZUK_API void* AArsOptimalSpace(AABufMgr* mgr, uint64_t size) {
  return Allocate(mgr, size, Request{8, true, false});
}

ZUK_API void AAresetBufMgr(AABufMgr* mgr) {
  if (mgr == nullptr || mgr->current == nullptr) return;
  for (AAChunkDesc* d = &mgr->first; d != nullptr; d = d->next) {
    if (d->size == 0 || d->memory == nullptr) continue;
    char* data = static_cast<char*>(d->memory) + kChunkHeader;
    if (d->used > kChunkHeader && d->used <= d->size) std::memset(data, 0, d->used - kChunkHeader);
    d->used = kChunkHeader;
    d->remaining = d->size - kChunkHeader;
    d->bump = data;
  }
  mgr->current = &mgr->first;
}

ZUK_API void AAclrBufMgr(AABufMgr* mgr) {
  if (mgr == nullptr || mgr->current == nullptr) return;
  // Walk to the far end, leaving in each chunk's descriptor (in its bump word, which dies with
  // the chunk) the descriptor that describes that chunk; then free back from the last chunk.
  AAChunkDesc* d = &mgr->first;
  while (d->next != nullptr) {
    AAChunkDesc* n = d->next;
    n->bump = reinterpret_cast<char*>(d);
    d = n;
  }
  while (d != &mgr->first) {
    auto* describer = reinterpret_cast<AAChunkDesc*>(d->bump);
    if (mgr->freeFn != nullptr) mgr->freeFn(describer->memory);
    d = describer;
  }
  std::memset(&mgr->first, 0, sizeof mgr->first);
  mgr->current = &mgr->first;
}

ZUK_API void AAseBufMgrSize(AABufMgr* mgr, uint64_t size) {
  if (mgr != nullptr) mgr->chunkSize = size;
}

ZUK_API void AAseCurBufMgr(AABufMgr* mgr) { g_currentManager.store(mgr, std::memory_order_release); }

ZUK_API AABufMgr* AAgeCurBufMgr(void) { return g_currentManager.load(std::memory_order_acquire); }

ZUK_API void AAxfBufMgr(AABufMgr* mgr, AABufMgr* destination) {
  if (mgr == nullptr || destination == nullptr || mgr == destination) return;
  std::memcpy(destination, mgr, sizeof *mgr);
  // A manager serving from its own descriptor: the copy serves from its own as well.
  if (mgr->current == &mgr->first) destination->current = &destination->first;
  mgr->chunkSize = kDefaultChunkSize;
}

}  // extern "C"

// Allocation counting for the benchmarks of one program each: query-context callbacks that
// count, and the process's operator new replaced by a counting one over malloc. Define
// ZBENCH_COUNT_MALLOC before including to count at malloc, calloc and realloc instead (the
// C library's own do the work), which takes in operator new too. Include in one file of a
// program only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "zuk_connection.h"

namespace zbench {

inline std::atomic<uint64_t> g_heap{0};  // heap allocations of the process
inline uint64_t g_callbacks = 0;         // allocations through the callbacks below

inline void* CountingAlloc(StatusBlock*, void*, uint64_t size) {
  ++g_callbacks;
  return std::malloc(size);
}
inline void CountingFree(StatusBlock*, void*, void* p) { std::free(p); }

// Both counts together.
inline uint64_t Allocations() { return g_heap.load() + g_callbacks; }

}  // namespace zbench

#ifdef ZBENCH_COUNT_MALLOC
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(size_t n) {
  zbench::g_heap.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  zbench::g_heap.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  zbench::g_heap.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }
#endif

// The replacement pair is malloc and free, which the compiler's pairing check does not see
// through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
#ifndef ZBENCH_COUNT_MALLOC
  zbench::g_heap.fetch_add(1, std::memory_order_relaxed);
#endif
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

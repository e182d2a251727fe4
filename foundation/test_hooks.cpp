// The look-up of internal entry points for the tests (see test_hooks.h).
#include <atomic>
#include <cstring>

#include "foundation/clock_internal.h"
#include "foundation/config_internal.h"
#include "foundation/files_internal.h"
#include "foundation/locale_internal.h"
#include "foundation/test_hooks.h"
#include "server/dispatch/dispatch_internal.h"

namespace zuk {
extern std::atomic<bool> g_countPoolAllocations;
extern std::atomic<uint64_t> g_poolAllocations;
}  // namespace zuk

// The change-data protocol registers its own entries (cdc/link/test_hooks.cpp).
extern "C" void* ZukCdcTestHook(const char* name);

extern "C" ZUK_API void* ZukTestHook(const char* name) {
  if (name == nullptr) return nullptr;
  // The cast drops the signature, so a test must cast back to exactly the type listed in the
  // header. A changed parameter list still compiles here and fails only when the test calls it.
  if (std::strcmp(name, "ClockSetSources") == 0)
    return reinterpret_cast<void*>(&zuk::clock::SetSources);
  if (std::strcmp(name, "TextToPacked") == 0)
    return reinterpret_cast<void*>(&zuk::clock::TextToPacked);
  if (std::strcmp(name, "LDungetc") == 0) return reinterpret_cast<void*>(&LDungetc);
  if (std::strcmp(name, "IVCnfgBuffer") == 0) return reinterpret_cast<void*>(&IVCnfgBuffer);
  if (std::strcmp(name, "DispSetJoinBound") == 0)
    return reinterpret_cast<void*>(&zuk::disp::setHelperJoinBound);
  if (std::strcmp(name, "SystemLocaleName") == 0)
    return reinterpret_cast<void*>(&zuk::SystemLocaleName);
  if (std::strcmp(name, "PoolAllocations") == 0) {
    // Switches counting on as a side effect of the look-up. Nothing here zeroes the counter, so a
    // test should compare two readings.
    zuk::g_countPoolAllocations.store(true, std::memory_order_relaxed);
    return &zuk::g_poolAllocations;
  }
  // Names matched above never get this far, so an entry registered there under one of them would
  // stay hidden.
  return ZukCdcTestHook(name);
}

// Internal entry points that the tests reach through the one exported look-up ZukTestHook,
// so that the library's interface does not grow a symbol for each of them.
#pragma once

#include "zuk_export.h"

ZUK_BEGIN_DECLS

// The address of the internal function of that name, or null. Names:
//   "PoolAllocations"  std::atomic<uint64_t>* : every pool allocation from this look-up on,
//                      counted relaxed
//   "ClockSetSources"  void (*)(uint32_t (*ticks)(), bool (*calendar)(struct timespec*))
//   "TextToPacked"     int (*)(const char* text, uint8_t* packed10)
//   "LDungetc"         int32_t (*)(StatusBlock*, int32_t character, void* handle)
//   "SystemLocaleName" zuk::LocaleName (*)() (foundation/locale_internal.h)
//   "IVCnfgBuffer"     int (*)(StatusBlock*, uint32_t n, ConfigRecord**, const char* text)
//   "DispSetJoinBound" void (*)(uint32_t ms): how long a helper stop waits for the thread
ZUK_API void* ZukTestHook(const char* name);

ZUK_END_DECLS

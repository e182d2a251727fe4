// The payload layout's writer, reached through ZukTestHook, and a context for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/test_hooks.h"
#include "zuk_dp.h"

namespace ztest {

// Gives the payload tests the writer functions, a shared context and a parser for hex text. Each
// DpWriter member fetches its function by name from ZukTestHook when the object is built, and
// TestContext supplies the context that newMessage takes.
struct DpWriter {
  template <typename F>
  static F Get(const char* name) {
    // The compiler cannot check this cast: name and signature have to match the library by hand.
    return reinterpret_cast<F>(ZukTestHook(name));
  }
  int (*initWith)(DPContext**, const DPAllocator*, DPFreeFn) = Get<decltype(initWith)>("dpInitWithAllocator");
  int (*newMessage)(DPContext*, DPMessageRecord*, uint32_t, void*, int32_t) = Get<decltype(newMessage)>("dpNewMessage");
  int (*setField)(DPMessageRecord*, uint32_t, const void*, int32_t) = Get<decltype(setField)>("dpSetField");
  int (*newArrayField)(DPArrayRecord*, uint32_t, uint32_t, int32_t, DPMessageRecord*) =
      Get<decltype(newArrayField)>("dpNewArrayField");
  int (*newNestedArray)(DPArrayRecord*, DPArrayRecord*, uint32_t, uint32_t, int32_t, int32_t*, DPContext*) =
      Get<decltype(newNestedArray)>("dpNewNestedArray");
  int (*setVarElement)(DPArrayRecord*, const DPVarElement*, uint32_t, int32_t*) =
      Get<decltype(setVarElement)>("dpSetVarArrayElement");
  int (*addArrayField)(DPMessageRecord*, uint32_t, DPArrayRecord*) = Get<decltype(addArrayField)>("dpAddArrayField");
  int (*endMessage)(DPMessageRecord*, int32_t*) = Get<decltype(endMessage)>("dpEndMessage");
};

// The context every payload test shares (created once, kept like the senders keep theirs).
inline DPContext* TestContext() {
  // Initialised once; a failed dpInit leaves null for the whole run.
  static DPContext* c = [] {
    DPContext* made = nullptr;
    return dpInit(&made) == 0 ? made : nullptr;
  }();
  return c;
}

inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char ch : text) {
    // Lower-case letters give -1 and are skipped like blanks, so hex text needs capitals.
    int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  // A last digit without a partner is dropped.
  return out;
}

}  // namespace ztest

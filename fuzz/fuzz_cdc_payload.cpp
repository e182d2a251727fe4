// Fuzzes the readers of the change-data payload layout over a received message held in a
// block of exactly the bytes given: the message is parsed, every field it names is read by
// pointer and by copy (into a buffer whose size the first input byte picks), every array
// field is opened and each element copied. Whatever the reader accepts lies inside the input.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "zuk_dp.h"

using namespace zuk::fuzz;

namespace {

DPContext* Context() {
  static DPContext* c = [] {
    DPContext* made = nullptr;
    if (dpInit(&made) != 0) broken("dpInit creates a context");
    return made;
  }();
  return c;
}

void Inside(const uint8_t* base, size_t size, const void* p, int64_t n, const char* what) {
  const auto* q = static_cast<const uint8_t*>(p);
  if (n <= 0) return;
  if (q < base || q > base + size || static_cast<uint64_t>(n) > static_cast<uint64_t>(base + size - q))
    broken(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 70000) return 0;
  const int32_t outSize = data[0] % 64;
  ++data;
  --size;
  Exact block(size);
  if (size != 0) std::memcpy(block.p.get(), data, size);
  const uint8_t* m = block.p.get();
  static DPMessageRecord r;
  uint32_t id = 0;
  if (dpGetMessage(Context(), &r, &id, m, static_cast<int32_t>(size)) != 0) return 0;
  std::vector<uint8_t> out(static_cast<size_t>(outSize) + 1);
  static DPArrayRecord a;
  for (uint32_t i = 0; i < r.fieldsSet; ++i) {
    const uint32_t field = r.fieldIds[i];
    const void* p = nullptr;
    int32_t length = 0;
    dpGetFieldPointer(&r, field, &p, &length);
    Inside(m, size, p, length, "a field pointer lies inside the message");
    dpGetField(&r, field, out.data(), outSize, &length);
    if (length > outSize) broken("dpGetField writes no more than the buffer");
    uint32_t count = 0;
    if (dpGetArray(&r, field, &a, &count) != 0 || count == 0) continue;
    Inside(m, size, a.buffer, a.size, "an array lies inside the message");
    for (uint32_t e = 0; e <= count; ++e) {
      int32_t got = 0;
      const int rc = dpGetArrayElement(&a, e, out.data(), outSize, &got, 3);
      if (e == count && rc != DP_RC_INDEX) broken("an index equal to the count gives 6");
      if (rc == 0 && got > outSize) broken("dpGetArrayElement writes no more than the buffer");
    }
  }
  return 0;
}

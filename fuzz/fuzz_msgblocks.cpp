// Fuzzes the in-place decodes of the records a peer sends: the MSG1 header, the BND1 connect
// record, the CSF1 request block and the SQLCA, each in a block of exactly the bytes given
// (the first input byte picks the record), then the header check that every receiver runs
// before it reads a part. A header the check accepts has its parts read through to the end.
#include "fuzz/fuzz_input.h"
#include "zuk_message.h"

using namespace zuk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr uint32_t kKinds[] = {VMK_MSG1, VMK_BND1, VMK_CSF1, VMK_SQLCA};
  const uint32_t kind = kKinds[data[0] % 4];
  const bool encodeFirst = (data[0] & 0x80) != 0;  // a host block encoded, then decoded back
  ++data;
  --size;
  Exact block(size);
  if (size != 0) std::memcpy(block.p.get(), data, size);
  StatusBlock st;
  if (encodeFirst && VMEncodeLen(&st, block.p.get(), size, kind) != 1 &&
      size >= VMRecordSize(kind))
    broken("VMEncodeLen takes every block of its record's size");
  const int decoded = VMDecodeLen(&st, block.p.get(), size, kind);
  if (decoded == 0 && st.usGenRC == 0) broken("a refused decode says why");
  if (decoded == 1 && size < VMRecordSize(kind)) broken("VMDecodeLen refuses short blocks");
  if (kind != VMK_MSG1 || decoded != 1) return 0;
  if (VMCheckHeader(&st, block.p.get(), size) != 1) return 0;
  // An accepted header: every part it names lies inside the bytes held.
  MSG1 h;
  std::memcpy(&h, block.p.get(), sizeof h);
  volatile uint8_t sink = 0;
  const uint8_t* m = block.p.get();
  if (h.ulPart1Length != 0)
    for (uint64_t i = 0; i < h.ulPart1Length; ++i) sink = sink ^ m[h.ulPart1Offset + i];
  if (h.ulPart2Length != 0)
    for (uint64_t i = 0; i < h.ulPart2Length; ++i) sink = sink ^ m[h.ulPart2Offset + i];
  if (h.ulTotalLength > size) broken("VMCheckHeader keeps the total inside the bytes held");
  return 0;
}

// Fuzzes descriptor blocks. The first input byte picks the labels flag and the sqln of the
// receiving SQLDA; the rest is one descriptor block, wrapped in a body whose row slot and
// descriptor slot both name it. The block is read in host form (AFGetSqldaData), encoded
// (Am2toNet) and received again from network form (AmtoLocal of a description reply).
#include "fuzz/fuzz_input.h"

using namespace zuk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const size_t blockSize = size - 1;
  Exact body(ZUK_AM_HEADER + blockSize);
  std::memset(body.p.get(), 0, ZUK_AM_HEADER);
  const uint32_t total = static_cast<uint32_t>(ZUK_AM_HEADER_TOTAL + blockSize);
  const uint32_t slot = ZUK_AM_HEADER - ZUK_AM_BASE;
  std::memcpy(body.p.get(), &total, 4);
  body.p[ZUK_AM_KIND] = ZUK_AM_KIND_DESCRIBE;
  body.p[ZUK_AM_LABELS] = (pick & 1) ? ZUK_AM_WITH_LABELS : 0;
  std::memcpy(body.p.get() + ZUK_AM_OFF_ROW, &slot, 4);
  std::memcpy(body.p.get() + ZUK_AM_OFF_DESC, &slot, 4);
  if (blockSize != 0) std::memcpy(body.p.get() + ZUK_AM_HEADER, data + 1, blockSize);

  describe(body.p.get(), static_cast<uint16_t>(pick >> 1));

  Exact net(ZUK_AM_HEADER + blockSize);
  if (Am2toNet(net.p.get(), body.p.get()) == 0) {
    StatusBlock st{};
    if (AmtoLocal(&st, nullptr, net.p.get(), ZUK_AM_HEADER + blockSize) == 1)
      describe(net.p.get(), static_cast<uint16_t>(pick >> 1));
  }
  // The same bytes received as a network-form block behind a network-form header.
  Exact raw(ZUK_AM_HEADER + blockSize);
  std::memcpy(raw.p.get(), body.p.get(), ZUK_AM_HEADER + blockSize);
  auto be32 = [&](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) raw.p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be32(ZUK_AM_TOTAL, total);
  be32(ZUK_AM_OFF_ROW, slot);
  be32(ZUK_AM_OFF_DESC, slot);
  StatusBlock st{};
  if (AmtoLocal(&st, nullptr, raw.p.get(), ZUK_AM_HEADER + blockSize) == 1)
    describe(raw.p.get(), static_cast<uint16_t>(pick >> 1));
  return 0;
}

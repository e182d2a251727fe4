// Fuzzes the rule message decoders the way a receiver runs them: the input (after two bytes
// that choose the image, the output's entry count and the column types) is a rule message in
// network form in a buffer of exactly its size. Its header is decoded with AmDeRlHdr and its
// total length checked against the bytes held; then one image is decoded with AmDeRlSqlda into
// an SQLDA of exactly 16 + 56 x sqln + the image's length, and with Am3DeRuleSqlda into a
// record of exactly the image's length plus 3 bytes per column. The sanitizer sees the end of
// every buffer.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "zuk_rulecodec.h"

using namespace zuk::fuzz;

namespace {

constexpr uint16_t kTypes[] = {384, 388, 392, 460, 448, 456, 452, 464, 472, 468, 480, 481, 484,
                               504, 496, 497, 500, 908, 912, 452 | 0x4000, 448 | 0x4000, 492};
constexpr uint16_t kLengths[] = {0, 1, 2, 4, 8, 10, (5 << 8) | 2, 255, 0xFFFF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + RL_HEADER_SIZE || size > (1u << 20)) return 0;
  const uint8_t how = data[0];
  const uint8_t count = data[1];
  const size_t n = size - 2;
  Exact message(n);
  std::memcpy(message.p.get(), data + 2, n);
  auto* h = reinterpret_cast<RlHdr*>(message.p.get());
  AmDeRlHdr(h);
  if (h->totalLength > n) return 0;  // the receiver holds fewer bytes than the peer claims
  const uint32_t first = how & 1;
  const uint64_t imageLength =
      std::min<uint64_t>(first ? h->image1Length : h->image2Length, h->totalLength);

  const uint16_t sqln = count;
  const uint64_t sqldaSize = ZUK_SQLDA_SIZE(sqln) + imageLength;
  Exact out(sqldaSize);
  auto* d = reinterpret_cast<SQLDA*>(out.p.get());
  if (sqldaSize >= ZUK_SQLDA_HEADER) d->sqln = sqln;
  if (sqldaSize >= ZUK_SQLDA_HEADER) {
    const uint32_t got = AmDeRlSqlda(message.p.get(), d, first);
    if (got > sqldaSize + 3) broken("AmDeRlSqlda's length lies within its output");
  }

  const uint16_t columns = static_cast<uint16_t>(count % 48);
  Exact types(ZUK_SQLDA_SIZE(columns == 0 ? 1 : columns));
  auto* t = reinterpret_cast<SQLDA*>(types.p.get());
  t->sqln = t->sqld = columns;
  for (uint16_t i = 0; i < columns; ++i) {
    t->sqlvar[i].sqltype = kTypes[(i * 7u + how) % std::size(kTypes)];
    t->sqlvar[i].sqllen = kLengths[(i + (how >> 1)) % std::size(kLengths)];
  }
  const uint64_t recordSize = imageLength + 3u * columns;
  Exact record(recordSize);
  const uint32_t got = Am3DeRuleSqlda(message.p.get(), record.p.get(), t, first);
  if (got > recordSize + 3) broken("Am3DeRuleSqlda's length lies within its output");
  return 0;
}

// Fuzzes the SQL value functions on pairs of values: the input picks the source and target
// types (from the types the conversions know, or any 16-bit value), their lengths, the
// indicator mode and the source bytes; each value sits in a block of exactly the room its
// type occupies, so that no conversion, negation or date routine may read or write outside
// the source value or the target area.
#include <cstring>

#include "server/sqlvar_support.h"

using ztest::Value;

namespace {

const uint16_t kTypes[] = {384, 388, 392, 448, 452, 456, 460, 464, 468, 472, 480, 484,
                           496, 500, 504, 908, 912, 16832, 16836, 16840};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint16_t type() {
    const uint8_t b = byte();
    if (b == 0xFF) return word();
    return static_cast<uint16_t>(kTypes[(b >> 1) % (sizeof kTypes / sizeof *kTypes)] | (b & 1));
  }
  // A length that keeps the blocks small; DECIMAL lengths keep their two bytes.
  uint16_t length(uint16_t type) {
    const uint16_t w = word();
    return (type & ~1u) == ZUK_SQLT_DECIMAL ? w : static_cast<uint16_t>(w % 300);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint16_t sourceType = in.type(), targetType = in.type();
  const uint16_t sourceLength = in.length(sourceType), targetLength = in.length(targetType);
  const uint8_t mode = in.byte();
  const uint8_t flags = in.byte();
  Value source = Value::Target(sourceType, sourceLength);
  const size_t room = source.dataSize();
  for (size_t i = 0; i < room; ++i) source.data()[i] = in.byte();
  uint16_t pointerWord = (flags & 2) ? 0xFFFF : 0;
  source.setIndicator((flags & 1) ? ZUK_SQLVAR_NULL : 0);
  Value target = Value::Target(targetType, targetLength);
  uint16_t targetWord = 0x5555;
  StatusBlock st;
  ConvertSQLVar(&st, nullptr, source.var(), target.var());
  Value target2 = Value::Target(targetType, targetLength);
  if (mode & (ZUK_IND_PTR_TO_INLINE | ZUK_IND_PTR_TO_PTR)) {
    source.setIndicator(reinterpret_cast<uint64_t>(&pointerWord));
  }
  if (mode & (ZUK_IND_INLINE_TO_PTR | ZUK_IND_PTR_TO_PTR)) {
    target2.setIndicator(reinterpret_cast<uint64_t>(&targetWord));
  }
  V2_ConvertSQLVar(&st, nullptr, source.var(), target2.var(), mode & 0x1F);
  source.setIndicator((flags & 1) ? ZUK_SQLVAR_NULL : 0);
  Value date = Value::Target(ZUK_SQLT_DATE, 10);
  DTCharDateToDate(&st, nullptr, source.var(), date.var());
  DTNumDateToDate(&st, nullptr, source.var(), date.var());
  char digits[64];
  const uint32_t count = static_cast<uint32_t>(room * 2 < sizeof digits ? room * 2 : sizeof digits);
  DTintPackedToChar(&st, nullptr, digits, count, source.data());
  NegateSQLVar(&st, nullptr, source.var());
  return 0;
}

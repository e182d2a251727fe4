// The checks of a received reply. Every length, offset and count the server sent is compared
// with the bytes that really arrived, in 64-bit arithmetic, before anything behind it is read.
#include "odbc/handler/reply_read.h"

#include <algorithm>
#include <cstring>

namespace zuk::odbc {

namespace {

// Copies the bytes out instead of casting the pointer, since offsets sent by the server need not
// be aligned. The value is taken in host byte order, so the block must already be in host form.
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr uint64_t kNameKept = 30;
constexpr uint64_t kRequestPart1Bytes = ZUK_CSF1_SIZE + ZUK_SQLCA_SIZE;

}  // namespace

// The class, end-of-data word and sequence are stored before the first verdict on the message
// class, so a caller that gets kNotData can still read them. The pointers set in out refer into
// message and are valid only as long as it is.
ReplyVerdict ReadReplyParts(uint8_t* message, uint64_t length, ReplyParts* out) {
  *out = ReplyParts{};
  if (length < ZUK_MSG1_SIZE) return ReplyVerdict::kMalformed;
  MSG1 h;
  std::memcpy(&h, message, sizeof h);
  out->messageClass = h.ulMessageClass;
  out->endOfData = h.ulPutMode;
  out->sequence = h.ulOrigin[3];
  if (h.ulMessageClass != MC_DATA) return ReplyVerdict::kNotData;
  // Widened to 64 bits so that offset plus length cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010
  // and is refused, where 32-bit arithmetic would give 0x10 and pass.
  const uint64_t total = h.ulTotalLength;
  if (total > length || total < ZUK_MSG1_SIZE) return ReplyVerdict::kMalformed;
  const uint64_t p1 = h.ulPart1Offset, n1 = h.ulPart1Length;
  const uint64_t p2 = h.ulPart2Offset, n2 = h.ulPart2Length;
  if (n1 < kRequestPart1Bytes) return ReplyVerdict::kNoPart1;
  if (p1 < ZUK_MSG1_SIZE || p1 + n1 > total) return ReplyVerdict::kMalformed;
  // Part 2 may leave a gap behind part 1 but may not overlap it. With a zero length its offset is
  // not looked at and body stays null.
  if (n2 > 0 && (p2 < p1 + n1 || p2 + n2 > total)) return ReplyVerdict::kMalformed;
  uint8_t* part1 = message + p1;
  std::memcpy(&out->csf, part1, sizeof out->csf);
  std::memcpy(&out->first, part1 + ZUK_CSF1_SIZE, sizeof out->first);
  StatusBlock st;
  ZukStatusClear(&st);
  // Only the copies are decoded. The bytes in the message stay in network form, which ReadSqlca
  // relies on when it decodes them again, the first SQLCA included.
  if (VMDecode(&st, &out->csf, VMK_CSF1) == 0 || VMDecode(&st, &out->first, VMK_SQLCA) == 0) {
    out->status = st;
    return ReplyVerdict::kBadBlock;
  }
  out->sqlcas = part1 + ZUK_CSF1_SIZE;
  // Rounds down: with 136-byte SQLCAs, 300 bytes behind the CSF1 count as 2 and the last 28 are
  // ignored. The length check above guarantees at least 1.
  out->sqlcaCount = static_cast<uint32_t>((n1 - ZUK_CSF1_SIZE) / ZUK_SQLCA_SIZE);
  if (n2 > 0) {
    out->body = message + p2;
    out->bodyBytes = n2;
  }
  return ReplyVerdict::kOk;
}

bool ReadSqlca(const ReplyParts& parts, uint32_t n, SQLCA* out) {
  if (n >= parts.sqlcaCount) return false;
  std::memcpy(out, parts.sqlcas + uint64_t{n} * ZUK_SQLCA_SIZE, sizeof *out);
  StatusBlock st;
  return VMDecode(&st, out, VMK_SQLCA) != 0;
}

bool RowCountFits(const ReplyParts& parts, uint64_t rows) {
  // Divides rather than multiplying rows, so a huge count cannot overflow. With a 44-byte header a
  // body of 100 bytes allows at most 2 rows.
  return rows == 0 || (parts.body != nullptr && rows <= parts.bodyBytes / kSmallestRowMessage);
}

bool RowBlockFits(const uint8_t* body, uint64_t bodyBytes) {
  if (bodyBytes < ZUK_AM_HEADER) return false;
  // The total word does not count its own 4 bytes, hence the + 4. The smaller of claimed and
  // received size is the limit for everything below.
  const uint64_t held = std::min<uint64_t>(bodyBytes, uint64_t{Load32(body + ZUK_AM_TOTAL)} + 4);
  const uint64_t at = ZUK_AM_BASE + uint64_t{Load32(body + ZUK_AM_OFF_ROW)};
  // The fixed part of the block must be present before its size, data offset and entry count are
  // read from it.
  if (at + ZUK_RB_ENTRIES > held) return false;
  const uint8_t* block = body + at;
  const uint64_t size = Load32(block + ZUK_RB_SIZE), data = Load32(block + ZUK_RB_DATA);
  const uint64_t entries = ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{Load16(block + ZUK_RB_SQLD)};
  return at + size <= held && entries <= data && data <= size;
}

uint64_t DescriptorSqldaSize(const uint8_t* body, uint64_t bodyBytes, uint32_t offset) {
  if (bodyBytes < ZUK_AM_HEADER || offset == 0) return 0;
  const uint64_t held = std::min<uint64_t>(bodyBytes, uint64_t{Load32(body + ZUK_AM_TOTAL)} + 4);
  const uint64_t at = ZUK_AM_BASE + uint64_t{offset};
  if (at + ZUK_DB_ENTRIES > held) return 0;
  const uint8_t* block = body + at;
  const uint64_t size = Load32(block + ZUK_DB_SIZE);
  if (size < ZUK_DB_ENTRIES || at + size > held) return 0;
  uint64_t count = Load16(block + ZUK_DB_SQLD);
  // A block of only its header tells a count and carries no entries.
  if (size == ZUK_DB_ENTRIES) count = 0;
  if (ZUK_DB_ENTRIES + count * ZUK_DB_ENTRY > size) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = block + ZUK_DB_ENTRIES + i * ZUK_DB_ENTRY;
    const uint64_t name = Load32(e + 8);
    if (name == 0) continue;
    // Name offsets count from the start of the block. The first test proves that the 2-byte length
    // is inside, and only then does the second read it.
    if (name + 2 > size || name + 2 + Load16(block + name) > size) return 0;
  }
  // A block without entries still gives the size of an SQLDA header, so 0 is left to mean that
  // there is no usable block.
  return ZUK_SQLDA_SIZE(count);
}

uint32_t CopyDescriptorBlock(const uint8_t* body, uint64_t bodyBytes, uint32_t offset, SQLDA* sqlda) {
  // Repeats the full check, so the copying below needs no bounds tests of its own. The caller must
  // have provided that many bytes at sqlda.
  const uint64_t bytes = DescriptorSqldaSize(body, bodyBytes, offset);
  if (bytes == 0) return 0;
  const uint32_t count = static_cast<uint32_t>((bytes - ZUK_SQLDA_HEADER) / ZUK_SQLVAR_SIZE);
  std::memset(sqlda, 0, bytes);
  std::memcpy(sqlda->sqldaid, "SQLDA   ", 8);
  sqlda->sqldabc = static_cast<int32_t>(bytes);
  sqlda->sqln = static_cast<uint16_t>(count);
  sqlda->sqld = static_cast<uint16_t>(count);
  const uint8_t* block = body + ZUK_AM_BASE + offset;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = block + ZUK_DB_ENTRIES + uint64_t{i} * ZUK_DB_ENTRY;
    SQLVAR& v = sqlda->sqlvar[i];
    // The mask clears the bits of 0xB800 and keeps the rest: 0x81F4 becomes 0x01F4.
    v.sqltype = static_cast<uint16_t>(Load16(e) & 0x47FF);
    v.sqllen = Load16(e + 2);
    const uint32_t name = Load32(e + 8);
    if (name != 0) {
      // Longer names are cut, not refused, and no terminator is added; length tells how many bytes
      // count.
      const uint64_t n = std::min<uint64_t>(Load16(block + name), kNameKept);
      v.sqlname.length = static_cast<uint16_t>(n);
      std::memcpy(v.sqlname.data, block + name + 2, n);
    }
  }
  return count;
}

}  // namespace zuk::odbc

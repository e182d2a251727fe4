// Rule messages: their assembly behind the header with "SQLDA" images (descriptions) or
// "SQLDA3" images (values), and the decoding of one image with data back into host form. Every
// offset, length and count that a decoder reads from the message is checked against the
// message's total length first; values are checked against their image and against the room
// that the caller sized from the image's length.
#include <algorithm>
#include <cstring>

#include "messaging/float_text.h"
#include "messaging/wire_bytes.h"
#include "zuk_rulecodec.h"
#include "zuk_xlate.h"

namespace {

using namespace zuk::wire;

constexpr uint32_t kImageHeader = ZUK_SQLDA_HEADER;  // 16
constexpr uint32_t kEntry = ZUK_SQLVAR_SIZE;         // 56
constexpr uint32_t kNameText = 30;
constexpr uint16_t kUntranslated = 0x4000;
constexpr uint32_t kFloatTextMax = 128;

// Rounds up to the next multiple of 4: 17 gives 20, 16 stays 16.
uint64_t round4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

const uint8_t* entryOf(const SQLDA* d, uint32_t i) {
  return reinterpret_cast<const uint8_t*>(d) + kImageHeader + uint64_t{kEntry} * i;
}

// The SQL types of the value table, without the nullable bit and the untranslated mark.
enum class Value { Text, VarText, Char, VarGraphic, Graphic, Float, Packed, Int, Small, VarBin, Bin, None };
Value valueOf(uint16_t type) {
  // Clearing the low bit folds a nullable type onto its base, so 449 is handled as 448; clearing
  // 0x4000 does the same for the untranslated mark.
  switch (type & ~(kUntranslated | 1u)) {
    case 384: case 388: case 392: case 460: return Value::Text;
    case 448: case 456: return Value::VarText;
    case 452: return Value::Char;
    case 464: case 472: return Value::VarGraphic;
    case 468: return Value::Graphic;
    case 480: return Value::Float;
    case 484: case 504: return Value::Packed;
    case 496: return Value::Int;
    case 500: return Value::Small;
    case 908: return Value::VarBin;
    case 912: return Value::Bin;
    default: return Value::None;
  }
}

// The bytes of a fixed-size value by its column length; 0 for the varying kinds and FLOAT.
uint64_t fixedSize(Value v, uint16_t length) {
  switch (v) {
    case Value::Text: case Value::Char: case Value::Bin: return length;
    case Value::Graphic: return 2u * length;
    // The high byte of the length is the number of digits. They are packed two to a byte with a
    // half byte for the sign: 5 digits give (5 + 2) / 2 = 3 bytes.
    case Value::Packed: return ((length >> 8) + 2u) / 2u;
    case Value::Int: return 4;
    case Value::Small: return 2;
    default: return 0;
  }
}

// Only character data changes code page. Text is translated whatever its mark, VarText and Char
// only without the untranslated mark, and the other kinds are copied or byte-swapped.
bool translated(Value v, uint16_t type) {
  if (v == Value::Text) return true;
  return (v == Value::VarText || v == Value::Char) && (type & kUntranslated) == 0;
}

// One host value (at host) to network form at out: the bytes written and the host bytes taken.
bool encodeValue(uint16_t type, uint16_t length, const uint8_t* host, uint8_t* out,
                 uint64_t* written, uint64_t* taken) {
  // There is no bound on out or host here: the caller provides a message buffer large enough for
  // the encoded value. written and taken differ only for Float.
  const Value v = valueOf(type);
  switch (v) {
    case Value::None: return false;
    case Value::Float: {
      double d;
      // Both float sizes travel as text made from a double, so a 4-byte value is widened first.
      if (length == 4) {
        float f;
        std::memcpy(&f, host, 4);
        d = f;
      } else if (length == 8) {
        std::memcpy(&d, host, 8);
      } else {
        return false;
      }
      *written = zuk::sql::floatToWire(out, d);
      *taken = length;
      return true;
    }
    case Value::Int: storeBE32(out, loadHost<uint32_t>(host)); *written = *taken = 4; return true;
    case Value::Small: storeBE16(out, loadHost<uint16_t>(host)); *written = *taken = 2; return true;
    case Value::VarText: case Value::VarGraphic: case Value::VarBin: {
      // The prefix counts characters for graphic data and bytes otherwise: a graphic value with n
      // = 3 has 6 data bytes and takes 8 in all. The prefix itself is sent unchanged.
      const uint16_t n = loadHost<uint16_t>(host);
      const uint64_t bytes = v == Value::VarGraphic ? 2u * n : n;
      storeBE16(out, n);
      if (translated(v, type)) A1xHtoN(out + 2, host + 2, static_cast<uint32_t>(bytes));
      else std::memcpy(out + 2, host + 2, bytes);
      *written = *taken = 2 + bytes;
      return true;
    }
    default: {
      const uint64_t n = fixedSize(v, length);
      if (translated(v, type)) A1xHtoN(out, host, static_cast<uint32_t>(n));
      else std::memcpy(out, host, n);
      *written = *taken = n;
      return true;
    }
  }
}

// One network value (avail bytes at in) to host form at out (room bytes there): the bytes
// read and written; false for a type outside the table or a value outside either bound.
bool decodeValue(uint16_t type, uint16_t length, const uint8_t* in, uint64_t avail, uint8_t* out,
                 uint64_t room, uint64_t* read, uint64_t* produced) {
  const Value v = valueOf(type);
  switch (v) {
    case Value::None: return false;
    case Value::Float: {
      if (length != 4 && length != 8) return false;
      // The terminating zero must be found within the value and within 128 bytes, so the
      // conversion never reads past the value. The extent includes the zero: "1.5" takes 4 bytes.
      const uint64_t scan = std::min<uint64_t>(avail, kFloatTextMax);
      const void* zero = std::memchr(in, 0, scan);
      if (zero == nullptr || room < length) return false;
      const auto extent = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - in + 1);
      double d;
      if (!zuk::sql::floatFromWire(in, extent, d)) return false;
      if (length == 4) {
        const auto f = static_cast<float>(d);
        std::memcpy(out, &f, 4);
      } else {
        std::memcpy(out, &d, 8);
      }
      *read = extent;
      *produced = length;
      return true;
    }
    case Value::VarText: case Value::VarGraphic: case Value::VarBin: {
      // This comes first because the prefix is read next and because avail - 2 is unsigned and
      // would wrap for a shorter value.
      if (avail < 2) return false;
      const uint16_t n = loadBE16(in);
      const uint64_t bytes = v == Value::VarGraphic ? 2u * n : n;
      if (bytes > avail - 2 || 2 + bytes > room) return false;
      storeHost<uint16_t>(out, n);
      if (translated(v, type)) A1xNtoH(out + 2, in + 2, static_cast<uint32_t>(bytes));
      else std::memcpy(out + 2, in + 2, bytes);
      *read = *produced = 2 + bytes;
      return true;
    }
    default: {
      const uint64_t n = fixedSize(v, length);
      // Both bounds are tested before anything is written. Bytes left over in avail are not an
      // error; read tells the caller how many were used.
      if (n > avail || n > room) return false;
      if (v == Value::Int) storeHost<uint32_t>(out, loadBE32(in));
      else if (v == Value::Small) storeHost<uint16_t>(out, loadBE16(in));
      else if (translated(v, type)) A1xNtoH(out, in, static_cast<uint32_t>(n));
      else std::memcpy(out, in, n);
      *read = *produced = n;
      return true;
    }
  }
}

// An "SQLDA" image: the header and the descriptions of the columns, no values.
uint32_t writeDescriptions(uint8_t* out, const SQLDA* d) {
  // The caller has to provide 16 + 56 * sqld bytes at out, as nothing here knows its size: two
  // columns take 128.
  const uint32_t n = d->sqld;
  std::memcpy(out, d->sqldaid, 8);
  A1xHtoN(out, out, 8);
  const uint32_t length = kImageHeader + kEntry * n;
  storeBE32(out + 8, length);
  storeBE16(out + 12, d->sqln);
  storeBE16(out + 14, d->sqld);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* src = entryOf(d, i);
    uint8_t* e = out + kImageHeader + kEntry * i;
    storeBE16(e, loadHost<uint16_t>(src));
    storeBE16(e + 2, loadHost<uint16_t>(src + 2));
    std::memcpy(e + 4, src + 4, 4);
    // AmDeRlSqlda takes the word at 8 as the offset of the value, so zero marks a column without
    // one; it also keeps host pointers out of the message.
    std::memset(e + 8, 0, 8);
    storeBE32(e + 16, loadHost<uint32_t>(src + 16));
    std::memset(e + 20, 0, 4);
    const uint16_t nameLength = loadHost<uint16_t>(src + 24);
    storeBE16(e + 24, nameLength);
    std::memcpy(e + 26, src + 26, kNameText);
    // The full 30-byte name field is copied, but only the used part is translated. The minimum
    // keeps a larger name length from translating beyond the entry.
    A1xHtoN(e + 26, e + 26, std::min<uint32_t>(nameLength, kNameText));
  }
  return length;
}

// An "SQLDA3" image of the values behind the host SQLDA's data area; 0 for a type outside the
// value table.
uint32_t writeValues(uint8_t* out, const SQLDA* d) {
  std::memcpy(out, d, kImageHeader);
  std::memcpy(out, "SQLDA3", 6);
  A1xHtoN(out, out, 8);
  // sqldabc is used as the distance from the start of the SQLDA to its data area, so it must be
  // set before the call.
  const uint8_t* host = reinterpret_cast<const uint8_t*>(d) + d->sqldabc;
  uint64_t at = kImageHeader;
  for (uint32_t i = 0; i < d->sqld; ++i) {
    const uint8_t* e = entryOf(d, i);
    const uint16_t type = loadHost<uint16_t>(e), length = loadHost<uint16_t>(e + 2);
    if (valueOf(type) == Value::None) return 0;
    // The indicator counts only for a nullable type; for other types a set null bit is ignored and
    // the value is read.
    const bool isNull = (type & 1u) != 0 && (loadHost<uint32_t>(e + 16) & RULE_IND_NULL) != 0;
    // In the host's data area each column has a 4-byte word ahead of its value. A null has the
    // word alone, so the next column's word follows at once.
    uint32_t word = loadHost<uint32_t>(host);
    host += 4;
    const uint64_t wordAt = at;
    at += 4;
    if (!isNull) {
      uint64_t written = 0, taken = 0;
      if (!encodeValue(type, length, host, out + at, &written, &taken)) return 0;
      // The host word cannot know the length of the float's text, which exists only after
      // encoding. Am3DeRuleSqlda takes this word as the value's byte count.
      if (valueOf(type) == Value::Float) word = static_cast<uint32_t>(written);
      host += taken;
      at += written;
    }
    // The word is stored after the value because Float may have replaced it. Padding then starts
    // the next word on a multiple of 4: with the word at 16, a 3-byte VARCHAR ends at 25 and the
    // next word is at 28. The host side has no such padding.
    storeBE32(out + wordAt, word);
    while (at % 4 != 0) out[at++] = 0;
  }
  storeBE32(out + 8, static_cast<uint32_t>(at));
  storeBE16(out + 12, d->sqln);
  storeBE16(out + 14, d->sqld);
  return static_cast<uint32_t>(at);
}

using ImageWriter = uint32_t (*)(uint8_t*, const SQLDA*);

uint32_t buildRuleMessage(void* message, ImageWriter write, bool secondAlone, const SQLDA* first,
                          uint32_t firstWord, const SQLDA* second, uint32_t secondWord,
                          const void* userData, uint32_t userDataLength, const ECAHdr* eca,
                          const Cluster* cluster, uint32_t entryCount, const void* entries) {
  auto* m = static_cast<uint8_t*>(message);
  auto* h = static_cast<RlHdr*>(message);
  // Only the part from image1Offset on is cleared; the header fields before it belong to the
  // caller and must be set before the call.
  std::memset(m + offsetof(RlHdr, image1Offset), 0, RL_HEADER_SIZE - offsetof(RlHdr, image1Offset));
  // A lone second SQLDA moves into the first image's place when secondAlone is set, and is dropped
  // otherwise.
  if (first == nullptr) {
    first = secondAlone ? second : nullptr;
    firstWord = secondWord;
    second = nullptr;
  }
  uint32_t at = RL_HEADER_SIZE;
  auto image = [&](const SQLDA* d, uint32_t word, uint32_t* offset, uint32_t* length) {
    *offset = at;
    *length = word;
    // A writer that returns 0 may have left bytes behind, but at does not move, so the next part
    // overwrites them. The offset stays set even so.
    const uint32_t n = write(m + at, d);
    if (n == 0) return;  // takes no room; the length field keeps the word
    *length = n;
    at += n;
  };
  if (first != nullptr) image(first, firstWord, &h->image1Offset, &h->image1Length);
  if (first != nullptr && second != nullptr)
    image(second, secondWord, &h->image2Offset, &h->image2Length);
  if (userData != nullptr && userDataLength != 0) {
    h->userDataOffset = at;
    h->userDataLength = userDataLength;
    std::memcpy(m + at, userData, userDataLength);
    at += userDataLength;
  }
  if (eca != nullptr) {
    h->ecaOffset = at;
    std::memcpy(m + at, eca, sizeof(ECAHdr));
    // The conversion works on the copy in the message, so the caller's structure stays in host
    // order. The cluster is handled the same way.
    AmEnECAHdr(reinterpret_cast<ECAHdr*>(m + at));
    at += sizeof(ECAHdr);
  }
  if (cluster != nullptr) {
    h->clusterOffset = at;
    std::memcpy(m + at, cluster, sizeof(Cluster));
    AmEnCluster(reinterpret_cast<Cluster*>(m + at));
    at += sizeof(Cluster);
  }
  if (entries != nullptr && entryCount != 0) {
    h->entriesOffset = at;
    h->entriesLength = entryCount * RL_ENTRY_SIZE;
    // The entries are copied as they are, so they must already be in the form in which they are to
    // be sent.
    std::memcpy(m + at, entries, h->entriesLength);
    at += h->entriesLength;
  }
  h->totalLength = at;
  // This comes last because the code above still reads header fields in host order; the length is
  // returned from at, not from the converted header.
  AmEnRlHdr(h);
  return at;
}

// The chosen image of a decoded rule message when it lies inside the total length and holds
// at least its header; null otherwise.
const uint8_t* imageOf(const void* message, uint32_t first, uint64_t* length) {
  const auto* h = static_cast<const RlHdr*>(message);
  const uint64_t total = h->totalLength;
  const uint64_t offset = first != 0 ? h->image1Offset : h->image2Offset;
  *length = first != 0 ? h->image1Length : h->image2Length;
  // The order matters: once offset is known not to exceed total, total - offset cannot wrap. An
  // absent image has offset 0 and fails the comparison with RL_HEADER_SIZE.
  if (total < RL_HEADER_SIZE || offset < RL_HEADER_SIZE || offset > total ||
      *length < kImageHeader || *length > total - offset)
    return nullptr;
  return static_cast<const uint8_t*>(message) + offset;
}

}  // namespace

extern "C" {

// Builds a message that carries column descriptions only. The message buffer must have room for
// all the parts, as no size is passed in.
ZUK_API uint32_t AmEnRuleMsg(void* message, const SQLDA* first, uint32_t firstWord,
                             const SQLDA* second, uint32_t secondWord, const void* userData,
                             uint32_t userDataLength, const ECAHdr* eca, const Cluster* cluster,
                             uint32_t entryCount, const void* entries) {
  return buildRuleMessage(message, writeDescriptions, true, first, firstWord, second, secondWord,
                          userData, userDataLength, eca, cluster, entryCount, entries);
}

// Takes the same arguments but sends values. Here a second SQLDA is written only together with a
// first one.
ZUK_API uint32_t Am2EnRuleMsg(void* message, const SQLDA* first, uint32_t firstWord,
                              const SQLDA* second, uint32_t secondWord, const void* userData,
                              uint32_t userDataLength, const ECAHdr* eca, const Cluster* cluster,
                              uint32_t entryCount, const void* entries) {
  return buildRuleMessage(message, writeValues, false, first, firstWord, second, secondWord,
                          userData, userDataLength, eca, cluster, entryCount, entries);
}

ZUK_API uint32_t AmDeRlSqlda(const void* message, SQLDA* out, uint32_t first) {
  if (message == nullptr || out == nullptr) return 0;
  uint64_t length = 0;
  const uint8_t* img = imageOf(message, first, &length);
  if (img == nullptr) return 0;
  const uint16_t sqln = loadBE16(img + 12), sqld = loadBE16(img + 14);
  const uint64_t entriesEnd = kImageHeader + uint64_t{kEntry} * sqld;
  // out->sqln must hold the output's capacity in entries before the call; an image with more
  // columns is refused before anything is written.
  if (sqld > out->sqln || entriesEnd > length) return 0;
  auto* o = reinterpret_cast<uint8_t*>(out);
  // Values are packed directly behind the entries in use, not behind all sqln of them. Together
  // they may take up to length bytes.
  uint8_t* data = o + entriesEnd;
  uint64_t used = 0;
  for (uint32_t i = 0; i < sqld; ++i) {
    const uint64_t entryAt = kImageHeader + uint64_t{kEntry} * i;
    const uint8_t* e = img + entryAt;
    const uint16_t nameLength = loadBE16(e + 24);
    if (nameLength > kNameText) return 0;
    // The offset counts from the column's own entry, not from the start of the image: 100 in the
    // second entry, at 72, means the value at 172.
    const uint64_t valueAt = entryAt + loadBE32(e + 8);
    const bool hasValue = loadBE32(e + 8) != 0;
    if (hasValue && valueAt > length) return 0;
    uint8_t* oe = o + entryAt;
    const uint16_t type = loadBE16(e), len = loadBE16(e + 2);
    uint64_t read = 0, produced = 0;
    if (hasValue && !decodeValue(type, len, img + valueAt, length - valueAt, data + used,
                                 length - used, &read, &produced))
      return 0;
    // The copy brings over the bytes that need no conversion, such as 4 to 7; the stores that
    // follow replace the rest with host form.
    std::memmove(oe, e, kEntry);
    storeHost<uint16_t>(oe, type);
    storeHost<uint16_t>(oe + 2, len);
    // The output keeps the relative form, as the distance from this entry to its value, so the
    // block can be moved as a whole. Zero again means no value.
    storeHost<uint64_t>(oe + 8, hasValue ? static_cast<uint64_t>(data + used - oe) : 0);
    storeHost<uint32_t>(oe + 16, loadBE32(e + 16));
    std::memset(oe + 20, 0, 4);
    storeHost<uint16_t>(oe + 24, nameLength);
    A1xNtoH(oe + 26, e + 26, nameLength);
    used += produced;
  }
  std::memcpy(out->sqldaid, "SQLDA   ", 8);
  out->sqldabc = static_cast<int32_t>(loadBE32(img + 8));
  if (sqln <= out->sqln) out->sqln = sqln;  // never more entries than the output holds
  out->sqld = sqld;
  return static_cast<uint32_t>(round4(entriesEnd + used));
}

ZUK_API uint32_t Am3DeRuleSqlda(const void* message, void* out, const SQLDA* types,
                                uint32_t first) {
  if (message == nullptr || out == nullptr || types == nullptr) return 0;
  uint64_t length = 0;
  const uint8_t* img = imageOf(message, first, &length);
  if (img == nullptr) return 0;
  // A value image carries no column types, so both the types and the number of columns come from
  // the caller's SQLDA, which must match the one the values were written from.
  const uint32_t columns = types->sqld;
  if (columns > types->sqln) return 0;
  auto* o = static_cast<uint8_t*>(out);
  uint8_t* slots = o + kImageHeader;
  // The extra 3 bytes per column cover the padding that aligning each value to 4 may add. A float
  // can grow from short text to 8 bytes, and decodeValue refuses it if the limit is passed.
  const uint64_t limit = length + 3u * uint64_t{columns};  // the most the output may take
  uint64_t at = kImageHeader;                            // in the image
  // Offsets count from the end of the header, and the values start behind the slots. No value can
  // therefore have offset 0, which leaves a zero slot free to mean null.
  uint64_t value = uint64_t{RULE_SQLDA3_SLOT} * columns;  // from the end of the header
  if (kImageHeader + value > limit) return 0;
  for (uint32_t i = 0; i < columns; ++i) {
    if (at + RULE_SQLDA3_SLOT > length) return 0;
    const uint32_t n = loadBE32(img + at);
    at += RULE_SQLDA3_SLOT;
    uint8_t* slot = slots + uint64_t{RULE_SQLDA3_SLOT} * i;
    std::memset(slot, 0, RULE_SQLDA3_SLOT);
    if (n == 0) continue;
    if (n > length - at) return 0;
    // Values in the output start on multiples of 4: after one that ends at 13 the next goes to 16.
    // The check that follows keeps the room passed to decodeValue from wrapping.
    value = round4(value);
    if (kImageHeader + value > limit) return 0;
    const uint8_t* e = entryOf(types, i);
    uint64_t read = 0, produced = 0;
    if (!decodeValue(loadHost<uint16_t>(e), loadHost<uint16_t>(e + 2), img + at, n,
                     o + kImageHeader + value, limit - kImageHeader - value, &read, &produced))
      return 0;
    storeHost<uint32_t>(slot, static_cast<uint32_t>(value));
    value += produced;
    // The step uses the announced n, not the bytes decoded, plus the writer's padding. Rounding
    // may pass the end of the image, which the check at the top of the loop catches if a column is
    // still to come.
    at = round4(at + n);
  }
  std::memcpy(o, "SQLDA3  ", 8);
  storeHost<uint32_t>(o + 8, loadBE32(img + 8));
  storeHost<uint16_t>(o + 12, loadBE16(img + 12));
  storeHost<uint16_t>(o + 14, loadBE16(img + 14));
  return static_cast<uint32_t>(round4(kImageHeader + value));
}

}  // extern "C"

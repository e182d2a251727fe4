// The encoders, client code page to server code page: parameter values by SQL type
// (VHNLSEncode), statement text into a new pool buffer (VHNLSESQL) and the lower-case repair
// of SQL text for the 930-kind servers (fnConvertCP930). Every value path writes at most the
// destination length and reports a cut value through the truncated flag.
#include <algorithm>
#include <cstring>

#include "messaging/codepage_internal.h"
#include "messaging/wire_bytes.h"
#include "zuk_xlate.h"

using namespace zuk::nls;
using zuk::wire::storeHost;

namespace {

constexpr uint16_t kVarchar = 448;
constexpr uint16_t kVargraphic = 464;
constexpr uint16_t kGraphic = 468;
// From this room on, a statement buffer starts with a four-byte length word instead of a two-byte
// one.
constexpr uint64_t kLongFormFrom = 32764;
constexpr uint64_t kLargestText = 0x7FFF0000u;  // what one ICU call takes
constexpr uint8_t kApostrophe = 0x7D;

// Takes the flag when the caller passes none, so the encoders below can set it without a null
// test.
thread_local uint16_t g_sink;

// Server bytes of a value that must reach the destination unconverted: moved first, then
// translated in place, so that source and destination may overlap.
void translateInto(uint8_t* dst, const uint8_t* src, size_t n, bool translate) {
  if (dst != src) std::memmove(dst, src, n);
  if (translate) A1xHtoN(dst, dst, static_cast<uint32_t>(n));
}

int encodeWithoutConverters(const uint8_t* src, uint16_t sourceLength,
                            uint16_t destinationLength, uint16_t type, uint8_t* dst,
                            uint16_t* truncated) {
  uint16_t n = std::min(sourceLength, destinationLength);
  *truncated = n < sourceLength;
  if (type == kVarchar || type == kVargraphic) {
    // The text moves before the length word is stored, because the source may start at dst and the
    // word would overwrite its first two bytes. Graphic data is moved untranslated: the byte table
    // knows nothing of double-byte characters.
    translateInto(dst + 2, src, n, type == kVarchar);
    storeHost<uint16_t>(dst, n);
    return 1;
  }
  translateInto(dst, src, n, type != kGraphic);
  // The field is filled up to its full length: 5 source bytes in a field of 8 are followed by 3
  // server blanks. When the value was cut, the count is 0.
  std::memset(dst + n, kServerBlank, destinationLength - n);
  return 1;
}

Converted toServer(NlsHandle* h, void* destination, size_t room, const char* source,
                   size_t length) {
  // The lock covers the whole conversion, since encoders and decoders of one handle share its two
  // converters.
  HandleLock lock(h);
  return Direct(h, ServerCnv(h), ClientCnv(h), destination, room, source, length);
}

int encodeFailed(StatusBlock* status, uint32_t spc, zuk::icu::UErrorCode err, uint32_t detail,
                 const void* value, size_t length) {
  // The line logged below is the one in this helper, so failures are told apart by the code, error
  // and detail given here.
  Fail(status, spc, static_cast<uint32_t>(err), detail);
  LogValue(status, "VHNLSEncode", __LINE__, value, length);
  return 0;
}

int encodeVarchar(StatusBlock* status, NlsHandle* h, const uint8_t* src, uint16_t sourceLength,
                  uint16_t destinationLength, uint8_t* dst, uint16_t* truncated) {
  uint32_t written = 0;
  if (IsBidi(h)) {
    if (!BidiEncode(status, h, src, sourceLength, dst + 2, destinationLength,
                    NLS_BIDI_ENCODE_VARCHAR, truncated, &written)) {
      return 0;
    }
  } else {
    SafeSource safe;
    // The two bytes of the length word count as destination, so a source that overlaps only that
    // word is moved aside too.
    if (!safe.Prepare(status, h, src, sourceLength, dst, size_t{destinationLength} + 2)) {
      return 0;
    }
    Converted c = toServer(h, dst + 2, destinationLength, safe.data(), sourceLength);
    if (c.failed()) {
      return encodeFailed(status, NLS_RC_ENCODE, c.error, destinationLength, src, sourceLength);
    }
    *truncated = c.truncated();
    written = static_cast<uint32_t>(c.written);
  }
  // The length word is written last and only on success. A cut value also gets here, with the
  // length that fitted and a result of 1.
  storeHost<uint16_t>(dst, static_cast<uint16_t>(written));
  return 1;
}

// VARGRAPHIC and GRAPHIC: the server's mixed output must be one shift-out ... shift-in run,
// whose double-byte bytes become the value.
int encodeGraphic(StatusBlock* status, NlsHandle* h, const uint8_t* src, uint16_t sourceLength,
                  uint16_t destinationLength, uint16_t type, uint8_t* dst,
                  uint16_t* truncated) {
  PoolBuffer work;
  // Two extra bytes hold the shift-out and shift-in, which the value itself drops. Three
  // double-byte characters for a destination of 6 need all 8 bytes of this room.
  const size_t room = size_t{destinationLength} + 2;
  if (!work.Allocate(status, h, room)) return 0;
  Converted c = toServer(h, work.data(), room, reinterpret_cast<const char*>(src), sourceLength);
  // A value that does not fit sets the flag and returns 1 without touching the destination: its
  // cut output has no closing shift-in and would fail the checks below.
  if (c.truncated()) {
    *truncated = 1;
    return 1;
  }
  if (c.failed()) {
    return encodeFailed(status, NLS_RC_GRAPHIC, c.error, destinationLength, src, sourceLength);
  }
  const uint8_t* out = work.data();
  size_t bytes = 0;
  // An empty value skips the checks and ends as a zero length word or a field of blanks.
  if (c.written != 0) {
    // A shift-out, whole pairs and a shift-in always add up to an even count. Together with the
    // test for zero this guarantees at least 2 bytes, so the subtraction below cannot wrap.
    if (c.written % 2 != 0) {
      return encodeFailed(status, NLS_RC_GRAPHIC, 0, static_cast<uint32_t>(c.written), src,
                          sourceLength);
    }
    if (out[0] != kShiftOut || out[c.written - 1] != kShiftIn) {
      return encodeFailed(status, NLS_RC_GRAPHIC, 0, 0, src, sourceLength);
    }
    bytes = c.written - 2;
    // Single-byte characters between two double-byte runs leave shift bytes inside: the
    // value is no graphic text.
    if (std::memchr(out + 1, kShiftOut, bytes) != nullptr || std::memchr(out + 1, kShiftIn, bytes) != nullptr) {
      return encodeFailed(status, NLS_RC_GRAPHIC, 0, 0, src, sourceLength);
    }
  }
  // The copy comes out of the work buffer, so a source overlapping dst has already been read. It
  // fits, because bytes is at most the room less 2, which is the destination length.
  if (type == kVargraphic) {
    std::memcpy(dst + 2, out + 1, bytes);
    storeHost<uint16_t>(dst, static_cast<uint16_t>(bytes));
  } else {
    std::memset(dst, kServerBlank, destinationLength);
    std::memcpy(dst, out + 1, bytes);
  }
  return 1;
}

// A fixed character field, padded with server blanks; on bidirectional handles aligned as
// the presentation asks.
int encodeFixed(StatusBlock* status, NlsHandle* h, const uint8_t* src, uint16_t sourceLength,
                uint16_t destinationLength, uint8_t* dst, uint16_t* truncated) {
  if (IsBidi(h)) {
    bool right = RightAligned(h, src, sourceLength);  // read before dst may overwrite src
    uint32_t written = 0;
    if (!BidiEncode(status, h, src, sourceLength, dst, destinationLength, NLS_BIDI_ENCODE_CHAR,
                    truncated, &written)) {
      return 0;
    }
    if (right && written < destinationLength) {
      // The value moves to the end of the field and blanks fill the front: 3 bytes in a field of 8
      // go to offset 5. The two places can overlap, hence memmove, and the fill has to come
      // second.
      std::memmove(dst + (destinationLength - written), dst, written);
      std::memset(dst, kServerBlank, destinationLength - written);
    } else {
      std::memset(dst + written, kServerBlank, destinationLength - written);
    }
    return 1;
  }
  // Trailing client blanks are dropped first, so they cannot make a value count as truncated: two
  // letters and three blanks fit a field of 2. The padding at the end puts blanks back in the
  // server's code page.
  size_t length = TrimTrailing(src, sourceLength, kClientBlank);
  SafeSource safe;
  if (!safe.Prepare(status, h, src, length, dst, destinationLength)) return 0;
  Converted c = toServer(h, dst, destinationLength, safe.data(), length);
  if (c.failed()) return encodeFailed(status, NLS_RC_ENCODE, c.error, 0, src, sourceLength);
  if (c.truncated()) {
    *truncated = 1;
    return 1;
  }
  // This also covers the terminating zero ICU writes after a value that leaves room.
  std::memset(dst + c.written, kServerBlank, destinationLength - c.written);
  return 1;
}

// The room after the length word of a statement buffer, and the buffer's own size.
struct SqlBuffer {
  bool longForm;
  size_t header;
  uint64_t size;
};

// A room of 100 gives a two-byte header and 104 bytes in all, a room of 40000 a four-byte header
// and 40008. The 2 or 4 bytes left behind the text stay zero from the allocation.
SqlBuffer sqlBuffer(uint64_t room) {
  bool longForm = room >= kLongFormFrom;
  return SqlBuffer{longForm, longForm ? 4u : 2u, room + (longForm ? 8 : 4)};
}

// The form has to be the one the buffer was laid out with, even if the converted text turned out
// shorter, because the text already sits behind that header. The caller learns the form through
// longForm.
void storeSqlLength(uint8_t* buffer, bool longForm, size_t length) {
  if (longForm) {
    storeHost<uint32_t>(buffer, static_cast<uint32_t>(length));
  } else {
    storeHost<uint16_t>(buffer, static_cast<uint16_t>(length));
  }
}

void* sqlFailed(StatusBlock* status, zuk::icu::UErrorCode err, const void* text,
                uint64_t length) {
  Fail(status, NLS_RC_SQL, static_cast<uint32_t>(err), 0);
  LogValue(status, "VHNLSESQL", __LINE__, text, length);
  return nullptr;
}

// Single-byte servers: one conversion into the text's own length.
void* sqlSingleByte(StatusBlock* status, NlsHandle* h, const uint8_t* text, uint64_t length,
                    uint16_t* longForm) {
  SqlBuffer shape = sqlBuffer(length);
  PoolBuffer buffer;
  if (!buffer.Allocate(status, h, shape.size)) return nullptr;
  uint8_t* out = buffer.data() + shape.header;
  Converted c = toServer(h, out, length, reinterpret_cast<const char*>(text), length);
  // There is no second attempt here: output that does not fit the text's own length is an error
  // like any other.
  if (zuk::icu::Failed(c.error)) return sqlFailed(status, c.error, text, length);
  // CCSID 1026 has the quotation mark where the server's SQL expects 0x7F.
  if (h->serverCcsid == 1026) std::replace(out, out + c.written, uint8_t{0xFC}, uint8_t{0x7F});
  storeSqlLength(buffer.data(), shape.longForm, c.written);
  *longForm = shape.longForm;
  // Detach passes the buffer to the caller; on the error returns above it stays with the
  // PoolBuffer.
  return buffer.Detach();
}

// Multi-byte servers: the room grows by a tenth of the text until the output fits.
void* sqlMultiByte(StatusBlock* status, NlsHandle* h, const uint8_t* text, uint64_t length,
                   uint16_t* longForm) {
  // A text of 100 bytes tries rooms of 100, 110, 120 and so on up to 816. Below 10 bytes a tenth
  // would be 0 and the loop would not advance, so the step is the length itself, or 1 for an empty
  // text.
  const uint64_t step = length / 10 != 0 ? length / 10 : (length != 0 ? length : 1);
  const uint64_t largest = 8 * length + 16;  // far beyond any code page's growth
  for (uint64_t room = length;; room += step) {
    if (room > largest) return sqlFailed(status, zuk::icu::kBufferOverflow, text, length);
    // The layout is worked out anew in each round, since growth can cross into the long form: a
    // text of 32000 bytes starts with a two-byte header, and its second room of 35200 needs four.
    SqlBuffer shape = sqlBuffer(room);
    PoolBuffer buffer;
    if (!buffer.Allocate(status, h, shape.size)) return nullptr;
    uint8_t* out = buffer.data() + shape.header;
    Converted c = toServer(h, out, room, reinterpret_cast<const char*>(text), length);
    // Each attempt converts the whole text again into a fresh buffer, so nothing of a cut result
    // is carried over.
    if (c.truncated()) continue;
    if (c.failed()) return sqlFailed(status, c.error, text, length);
    // The repair runs on the server bytes, before the length is stored, and changes no length. It
    // sets its own status on failure, so sqlFailed is not called.
    if ((h->serverCcsid == 930 || h->serverCcsid == 1390) &&
        !fnConvertCP930(status, out, c.written)) {
      return nullptr;
    }
    storeSqlLength(buffer.data(), shape.longForm, c.written);
    *longForm = shape.longForm;
    return buffer.Detach();
  }
}

// The results are 0x81 to 0x89, 0x91 to 0x99 and 0xA2 to 0xA9, where common EBCDIC code pages have
// a to z: 0x62 becomes 0x81 and 0xB9 becomes 0xA9. No result is itself an input that changes, so a
// second pass alters nothing.
uint8_t lowerCase930(uint8_t b) {
  if (b >= 0x62 && b <= 0x69) return static_cast<uint8_t>(b - 0x62 + 0x81);
  if (b == 0x71) return 0x89;
  if (b >= 0x72 && b <= 0x78) return static_cast<uint8_t>(b - 0x72 + 0x91);
  if (b == 0x8B) return 0x98;
  if (b == 0x9B) return 0x99;
  if (b == 0xAB) return 0xA2;
  if (b >= 0xB3 && b <= 0xB9) return static_cast<uint8_t>(b - 0xB3 + 0xA3);
  return b;
}

}  // namespace

extern "C" {

ZUK_API int VHNLSEncode(StatusBlock* status, NlsHandle* handle, const void* source,
                        uint16_t sourceLength, uint16_t destinationLength, uint16_t sqlType,
                        void* destination, uint16_t* truncated) {
  ZukStatusClear(status);
  if (truncated == nullptr) truncated = &g_sink;
  *truncated = 0;
  // A null source is accepted with a length of 0, which encodes as an empty value.
  if (handle == nullptr || (source == nullptr && sourceLength != 0) || destination == nullptr) {
    Fail(status, NLS_RC_ENCODE, static_cast<uint32_t>(zuk::icu::kIllegalArgument), 0);
    return 0;
  }
  const auto* src = source != nullptr ? static_cast<const uint8_t*>(source)
                                      : reinterpret_cast<const uint8_t*>("");
  auto* dst = static_cast<uint8_t*>(destination);
  // Type 449 is thus handled as 448. A type outside the three named ones is treated as a fixed
  // character field.
  const uint16_t type = static_cast<uint16_t>(sqlType & ~1u);  // the nullable bit aside
  if (!HasConverters(handle)) {
    return encodeWithoutConverters(src, sourceLength, destinationLength, type, dst, truncated);
  }
  switch (type) {
    case kVarchar:
      return encodeVarchar(status, handle, src, sourceLength, destinationLength, dst, truncated);
    case kVargraphic:
    case kGraphic:
      return encodeGraphic(status, handle, src, sourceLength, destinationLength, type, dst,
                           truncated);
    default:
      return encodeFixed(status, handle, src, sourceLength, destinationLength, dst, truncated);
  }
}

ZUK_API void* VHNLSESQL(StatusBlock* status, NlsHandle* handle, const void* text,
                        uint64_t textLength, uint16_t* longForm) {
  ZukStatusClear(status);
  uint16_t form = 0;
  if (longForm == nullptr) longForm = &form;
  *longForm = 0;
  // The upper limit also keeps the later casts of the length to 32 bits exact.
  if (handle == nullptr || (text == nullptr && textLength != 0) || textLength > kLargestText) {
    Fail(status, NLS_RC_SQL, static_cast<uint32_t>(zuk::icu::kIllegalArgument), 0);
    return nullptr;
  }
  const auto* src = text != nullptr ? static_cast<const uint8_t*>(text)
                                    : reinterpret_cast<const uint8_t*>("");
  // What passes both tests is a handle without converters or a bidirectional one. Those share the
  // code at the end, with a room equal to the text's length.
  if (HasConverters(handle) && handle->maxCharSize != 1 && !IsBidi(handle)) {
    return sqlMultiByte(status, handle, src, textLength, longForm);
  }
  if (HasConverters(handle) && !IsBidi(handle)) {
    return sqlSingleByte(status, handle, src, textLength, longForm);
  }
  SqlBuffer shape = sqlBuffer(textLength);
  PoolBuffer buffer;
  if (!buffer.Allocate(status, handle, shape.size)) return nullptr;
  uint8_t* out = buffer.data() + shape.header;
  uint32_t written = static_cast<uint32_t>(textLength);
  if (!HasConverters(handle)) {
    A1xHtoN(out, src, written);
  } else if (!BidiEncode(status, handle, src, written, out, written, NLS_BIDI_ENCODE_SQL,
                         &form, &written)) {
    return nullptr;
  }
  storeSqlLength(buffer.data(), shape.longForm, written);
  *longForm = shape.longForm;
  return buffer.Detach();
}

ZUK_API int fnConvertCP930(StatusBlock* status, void* text, uint64_t length) {
  ZukStatusClear(status);
  auto* p = static_cast<uint8_t*>(text);
  if (p == nullptr && length != 0) {
    Fail(status, NLS_RC_SQL, static_cast<uint32_t>(zuk::icu::kIllegalArgument), 0);
    return 0;
  }
  bool doubleByte = false;
  bool literal = false;
  for (uint64_t i = 0; i < length; ++i) {
    uint8_t b = p[i];
    if (b == kShiftOut || b == kShiftIn) {
      // A shift-out inside a double-byte run or a shift-in outside one is out of order. The status
      // gets the position counted from 1 and the shift byte that was due; text before that
      // position has already been changed in place.
      if (doubleByte == (b == kShiftOut)) {
        Fail(status, NLS_RC_SQL, static_cast<uint32_t>(i + 1),
             b == kShiftOut ? kShiftIn : kShiftOut);
        LogValue(status, "fnConvertCP930", __LINE__, p, length);
        return 0;
      }
      doubleByte = b == kShiftOut;
    } else if (doubleByte) {
      // Half of a double-byte character may have the value of an apostrophe or of a letter, so
      // these bytes are neither tested nor changed.
      continue;
    } else if (b == kApostrophe) {
      // The pair leaves the state alone, which is right on both sides: inside a literal it is a
      // quoted apostrophe, outside it is an empty literal that opens and closes at once.
      if (i + 1 < length && p[i + 1] == kApostrophe) {
        ++i;  // a doubled apostrophe stands for itself
      } else {
        literal = !literal;
      }
    } else if (!literal) {
      // Only text outside literals is changed, so keywords and names are repaired while quoted
      // data keeps the bytes the conversion gave it.
      p[i] = lowerCase930(b);
    }
  }
  return 1;
}

}  // extern "C"

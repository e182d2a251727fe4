// Values of Arabic and Hebrew clients pass through UTF-16, where ICU's bidirectional
// algorithm moves them between the client's logical order and the server's visual order and
// Arabic text is shaped on its way out and unshaped on its way back. The handle's shared
// bidirectional object is set to the mode each step needs (inverse only for visual decoding)
// before every paragraph, under the handle's lock.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "messaging/codepage_internal.h"

namespace zuk::nls {
namespace {

using icu::UChar;
using icu::UErrorCode;

constexpr uint8_t kShapedBlank = 0x45;

// A zeroed UTF-16 work buffer from the handle's pool.
class Units {
 public:
  // The storage is reached through data() after this succeeds. A second call is how a decoding
  // step retries with more room, so pointers taken from data() before that call must not be kept.
  bool Allocate(StatusBlock* status, NlsHandle* h, size_t units) {
    units_ = units;
    return buffer_.Allocate(status, h, units * 2);
  }
  UChar* data() const { return reinterpret_cast<UChar*>(buffer_.data()); }
  size_t units() const { return units_; }
  void Zero() { std::memset(buffer_.data(), 0, units_ * 2); }

 private:
  PoolBuffer buffer_;
  size_t units_ = 0;
};

// What the steps under the lock produce.
struct Step {
  UErrorCode error = icu::kZeroError;
  int32_t required = 0;    // units that the last reordering or shaping step asked for
  size_t count = 0;        // units of the current text
  const UChar* text = nullptr;
  bool cut = false;        // part of the value was dropped
  bool noStorage = false;  // a retry found no storage (the status says so)
};

// Mirroring swaps paired characters such as brackets in right-to-left runs. It is combined with
// the options of both reordering directions, so a value is treated alike on its way out and back.
uint16_t mirroring(const NlsHandle* h) { return h->swapping == 1 ? icu::kDoMirroring : 0; }

bool isShaping(const NlsHandle* h) {
  return (h->flags & NLS_FLAG_ARABIC) != 0 && h->shaping == 1;
}

// Source bytes to UTF-16 with one converter, from a clean state.
UErrorCode toUtf16(NlsHandle* h, icu::UConverter* cnv, const uint8_t* bytes, size_t length,
                   UChar* out, size_t room, size_t* count) {
  // The converter belongs to the handle and keeps state between calls. The reset drops what an
  // earlier value left behind, and the flush argument of 1 marks this input as complete, so an
  // unfinished character at its end is not held over to the next value.
  const icu::Api* api = Icu(h);
  api->reset(cnv);
  UChar* target = out;
  const char* source = reinterpret_cast<const char*>(bytes);
  UErrorCode err = icu::kZeroError;
  api->toUnicode(cnv, &target, out + room, &source, source + length, nullptr, 1, &err);
  *count = static_cast<size_t>(target - out);
  return err;
}

// UTF-16 to bytes with one converter, from a clean state.
UErrorCode fromUtf16(NlsHandle* h, icu::UConverter* cnv, const UChar* text, size_t count,
                     uint8_t* out, size_t room, size_t* written) {
  const icu::Api* api = Icu(h);
  api->reset(cnv);
  char* target = reinterpret_cast<char*>(out);
  const UChar* source = text;
  UErrorCode err = icu::kZeroError;
  api->fromUnicode(cnv, &target, target + room, &source, source + count, nullptr, 1, &err);
  *written = static_cast<size_t>(target - reinterpret_cast<char*>(out));
  return err;
}

// A new paragraph on the handle's object in the given mode; the direction is kept.
UErrorCode paragraph(NlsHandle* h, const UChar* text, size_t count, uint8_t level,
                     bool inverse) {
  // The inverse setting has to come before bidiSetPara, which runs the algorithm in the mode then
  // in force. ICU keeps a pointer to the text instead of a copy, so the buffer must stay unchanged
  // until the reordered text has been written.
  const icu::Api* api = Icu(h);
  api->bidiSetInverse(Bidi(h), inverse ? 1 : 0);
  UErrorCode err = icu::kZeroError;
  api->bidiSetPara(Bidi(h), text, static_cast<int32_t>(count), level, nullptr, &err);
  return err;
}

int32_t writeReordered(NlsHandle* h, UChar* out, size_t room, uint16_t options,
                       UErrorCode* err) {
  *err = icu::kZeroError;
  // Works on the paragraph last set on the shared object, so a successful paragraph() must come
  // first, under the same lock. When the room is too small the result is the number of units
  // needed, which the retry in reorderForClient relies on.
  return Icu(h)->bidiWriteReordered(Bidi(h), out, static_cast<int32_t>(room), options, err);
}

// Separates real errors from a mere lack of room. Encoding treats an overflow as a cut value and
// goes on, and so does the last conversion of decoding.
bool hardError(UErrorCode err) {
  return icu::Failed(err) && !icu::Overflowed(err);
}

// Decoding, step by step: reorder the UTF-16 text of `a` into `b`.
void reorderForClient(StatusBlock* status, NlsHandle* h, Units& a, Units& b, uint32_t room,
                      Step& s) {
  const uint8_t level = ParagraphLevel(h->orientation);
  // Logical presentation needs no reordering, but the text is still copied, because unshape writes
  // into `a` and must find its input in `b`.
  if (h->presentation == NLS_PRESENTATION_LOGICAL) {
    std::memcpy(b.data(), a.data(), s.count * 2);
    s.text = b.data();
    return;
  }
  if (h->presentation == NLS_PRESENTATION_VISUALTLTR) {
    s.error = paragraph(h, a.data(), s.count, level, false);
    if (icu::Failed(s.error)) return;
    h->lastDirection = Icu(h)->bidiGetDirection(Bidi(h));
    // Text that runs wholly left to right is copied as it stands, since the reversed output below
    // would turn it back to front.
    if (h->lastDirection == icu::kDirectionLtr) {
      std::memcpy(b.data(), a.data(), s.count * 2);
    } else {
      UErrorCode err;
      // The options here reverse and mirror but insert no marks, so the result has as many units
      // as the input and a room of s.count is enough.
      s.required = writeReordered(h, b.data(), s.count, icu::kOutputReverse | mirroring(h), &err);
      if (icu::Failed(err)) {
        s.error = err;
        return;
      }
      s.count = static_cast<size_t>(s.required);
    }
    s.text = b.data();
    return;
  }
  s.error = paragraph(h, a.data(), s.count, level, true);
  if (icu::Failed(s.error)) return;
  const uint16_t options = icu::kInsertLrmForNumeric | mirroring(h);
  UErrorCode err;
  // One unit of the buffer is held back from the text. Inserted marks can use up the rest: with 21
  // units the room is 20, so 18 units of text and 3 marks ask for 21 and overflow.
  s.required = writeReordered(h, b.data(), b.units() - 1, options, &err);
  // The retry is made only if the caller's room is larger than the length asked for. With 21 units
  // required, a room of 40 allocates 22 and writes again, while a room of 21 leaves the overflow
  // standing as the error. Only `b` is replaced, as the paragraph still points into `a`.
  if (icu::Overflowed(err) && room > static_cast<uint32_t>(s.required)) {
    // The marks made the text longer than the work buffer: once more with the room asked for.
    if (!b.Allocate(status, h, static_cast<size_t>(s.required) + 1)) {
      s.error = icu::kBufferOverflow;
      // The failed allocation has already set the status, and this flag keeps bidiFailed from
      // writing over it.
      s.noStorage = true;
      return;
    }
    s.required = writeReordered(h, b.data(), static_cast<size_t>(s.required), options, &err);
  }
  if (icu::Failed(err)) {
    s.error = err;
    return;
  }
  s.count = static_cast<size_t>(s.required);
  s.text = b.data();
}

// Decoding: unshape the text (now in `b`) into `a`.
void unshape(StatusBlock* status, NlsHandle* h, Units& a, uint32_t room, Step& s) {
  // The units in `a` have been reordered into `b` by now, so `a` is free to take the result. The
  // input must therefore not be in `a`.
  a.Zero();
  UErrorCode err = icu::kZeroError;
  const icu::Api* api = Icu(h);
  const UChar* text = s.text;
  s.required = api->shapeArabic(text, static_cast<int32_t>(s.count), a.data(),
                                static_cast<int32_t>(a.units() - 1), icu::kShapeLettersUnshape,
                                &err);
  // Unshaping can lengthen the text, as when a lam-alef ligature becomes two letters. The retry
  // follows the same rule as in reorderForClient, and the error is cleared first because ICU
  // functions return at once when handed a failure code.
  if (icu::Overflowed(err) && room > static_cast<uint32_t>(s.required)) {
    if (!a.Allocate(status, h, static_cast<size_t>(s.required) + 1)) {
      s.error = icu::kBufferOverflow;
      s.noStorage = true;
      return;
    }
    err = icu::kZeroError;
    s.required = api->shapeArabic(text, static_cast<int32_t>(s.count), a.data(), s.required,
                                  icu::kShapeLettersUnshape, &err);
  }
  if (icu::Failed(err)) {
    s.error = err;
    return;
  }
  s.count = static_cast<size_t>(s.required);
  s.text = a.data();
}

// Encoding: reorder the client's logical text in `a` for the server, into `b`.
void reorderForServer(NlsHandle* h, Units& a, Units& b, bool statement, Step& s) {
  const uint8_t level = ParagraphLevel(h->orientation);
  const size_t room = b.units() - 1;
  s.text = b.data();
  // Logical text, and statement text under the second presentation, go to the server in the
  // client's order. The copy into `b` keeps the buffers in the places that shape expects.
  if (h->presentation == NLS_PRESENTATION_LOGICAL ||
      (h->presentation == NLS_PRESENTATION_VISUALTLTR && statement)) {
    std::memcpy(b.data(), a.data(), s.count * 2);
    return;
  }
  UErrorCode err;
  if (h->presentation == NLS_PRESENTATION_VISUALTLTR) {
    s.error = paragraph(h, a.data(), s.count, level, false);
    if (icu::Failed(s.error)) return;
    h->lastDirection = Icu(h)->bidiGetDirection(Bidi(h));
    if (h->lastDirection == icu::kDirectionLtr) {
      std::memcpy(b.data(), a.data(), s.count * 2);
      return;
    }
    s.required = writeReordered(h, b.data(), room, icu::kOutputReverse | mirroring(h), &err);
  } else {
    // A statement always gets paragraph level 0, left to right, whatever the handle's orientation.
    // Only other values follow the orientation.
    s.error = paragraph(h, a.data(), s.count, statement ? 0 : level, false);
    if (icu::Failed(s.error)) return;
    s.required =
        writeReordered(h, b.data(), room, icu::kRemoveBidiControls | mirroring(h), &err);
  }
  if (hardError(err)) {
    s.error = err;
    return;
  }
  // Encoding does not ask for a larger buffer. An overflow is recorded as a cut, and the count is
  // held to the room so that later steps never read past the buffer.
  s.cut = s.cut || icu::Overflowed(err);
  s.count = std::min(static_cast<size_t>(s.required), room);
}

// Encoding: shape the reordered text (in `b`) into `a`.
void shape(NlsHandle* h, Units& a, Step& s) {
  a.Zero();
  uint32_t options = icu::kShapeLettersShape;
  // Only the visual presentation hands over text in visual left-to-right order. The other two are
  // shaped as logical text, and toCp420 draws the same line when it chooses the side on which to
  // look for a blank, so the two tests must change together.
  if (h->presentation == NLS_PRESENTATION_VISUAL) options |= icu::kShapeTextDirectionVisualLtr;
  const size_t room = a.units() - 1;
  UErrorCode err = icu::kZeroError;
  s.required = Icu(h)->shapeArabic(s.text, static_cast<int32_t>(s.count), a.data(),
                                   static_cast<int32_t>(room), options, &err);
  if (hardError(err)) {
    s.error = err;
    return;
  }
  s.cut = s.cut || icu::Overflowed(err);
  s.count = std::min(static_cast<size_t>(s.required), room);
  s.text = a.data();
}

// Arabic output: one code page 420 byte a unit; with shaping, a blank beside the final forms
// of seen, sheen, sad and dad becomes the shaped blank 0x45 (after them in logical order,
// before them in visual order).
size_t toCp420(const NlsHandle* h, const UChar* text, size_t count, uint8_t* out, size_t room) {
  size_t n = std::min(count, room);
  for (size_t i = 0; i < n; ++i) out[i] = Cp420Byte(text[i]);
  if (!isShaping(h)) return n;
  auto tailed = [](uint8_t b) { return b == 0x77 || b == 0x80 || b == 0x8B || b == 0x8D; };
  // In logical order the bytes 0x77, blank, blank become 0x77, 0x45, blank: only the blank next to
  // the letter changes, as the second one has 0x45 before it. In visual order blank, blank, 0x77
  // becomes blank, 0x45, 0x77.
  bool after = h->presentation == NLS_PRESENTATION_LOGICAL ||
               h->presentation == NLS_PRESENTATION_VISUALTLTR;
  for (size_t i = 0; i < n; ++i) {
    if (out[i] != kServerBlank) continue;
    if (after ? (i > 0 && tailed(out[i - 1])) : (i + 1 < n && tailed(out[i + 1]))) {
      out[i] = kShapedBlank;
    }
  }
  return n;
}

// Returns 0 in every case, so a caller can return its result directly. The logged value is the
// caller's source bytes, not the converted text, and the required size counts UTF-16 units.
int bidiFailed(StatusBlock* status, const char* function, const Step& s, const uint8_t* value,
               size_t length) {
  if (s.noStorage) return 0;
  Fail(status, NLS_RC_DECODE, static_cast<uint32_t>(s.error), 0);
  if (s.error == icu::kBufferOverflow) {
    char text[48];
    std::snprintf(text, sizeof text, "Required column size: %d", s.required);
    LogText(status, function, __LINE__, text);
  }
  LogValue(status, function, __LINE__, value, length);
  return 0;
}

}  // namespace

int BidiDecode(StatusBlock* status, NlsHandle* h, const uint8_t* source, uint32_t size,
               uint8_t* destination, uint32_t length, uint16_t mode, uint16_t* truncated,
               uint32_t room, uint32_t* written) {
  *written = 0;
  *truncated = 0;
  // In fixed mode the source is a blank-padded field of size bytes and length is not used for the
  // text. In the other modes exactly length bytes are converted and no blanks are removed.
  const bool fixed = mode == NLS_BIDI_DECODE_FIXED;
  const uint8_t* start = source;
  size_t n = length;
  if (fixed) {
    // The padding is taken off before reordering, so that it does not take part in it. A
    // right-aligned field loses its leading blanks and any other field its trailing ones. A
    // right-aligned field of 10 bytes with 4 leading blanks starts at byte 4 with n = 6.
    if (RightAligned(h, source, size)) {
      size_t lead = 0;
      while (lead < size && source[lead] == kServerBlank) ++lead;
      start = source + lead;
      n = size - lead;
    } else {
      n = TrimTrailing(source, size, kServerBlank);
    }
  }
  // One unit is held back from the text, and outside fixed mode ten more leave space for inserted
  // marks. A size of 20 gives 21 units in fixed mode. With a length of 5 in another mode it gives
  // 31, of which 30 can hold text.
  const size_t units = std::max<size_t>(size, n) + (fixed ? 1 : 11);
  Units a, b;
  if (!a.Allocate(status, h, units) || !b.Allocate(status, h, units)) return 0;
  Step s;
  size_t produced = 0;
  {
    // The lock covers the whole chain, because the converters, the bidirectional object and
    // lastDirection are shared through the handle. The text goes from the source to `a`, to `b`,
    // back to `a` if it is unshaped, and then to the destination.
    HandleLock lock(h);
    s.error = toUtf16(h, ServerCnv(h), start, n, a.data(), units - 1, &s.count);
    if (!icu::Failed(s.error)) reorderForClient(status, h, a, b, room, s);
    if (!icu::Failed(s.error) && isShaping(h)) unshape(status, h, a, room, s);
    if (!icu::Failed(s.error)) {
      UErrorCode err = fromUtf16(h, ClientCnv(h), s.text, s.count, destination, room, &produced);
      // Running out of destination bytes here still counts as success, with truncated set and the
      // part that fitted kept. An overflow in an earlier step makes the call fail, also with
      // truncated set.
      if (hardError(err)) {
        s.error = err;
      } else {
        *truncated = icu::Overflowed(err);
      }
    }
  }
  if (icu::Failed(s.error)) {
    if (s.error == icu::kBufferOverflow) *truncated = 1;
    return bidiFailed(status, "VHNLSBIDIDECODE", s, source, fixed ? size : length);
  }
  // Fixed mode fills the rest of the destination with client blanks, yet written counts only the
  // converted bytes. A value of 6 bytes in a room of 10 gets 4 blanks and reports 6.
  if (fixed && produced < room) std::memset(destination + produced, kClientBlank, room - produced);
  *written = static_cast<uint32_t>(produced);
  return 1;
}

int BidiEncode(StatusBlock* status, NlsHandle* h, const uint8_t* source, uint32_t length,
               uint8_t* destination, uint32_t room, uint8_t mode, uint16_t* truncated,
               uint32_t* written) {
  *written = 0;
  *truncated = 0;
  const size_t units = size_t{length} + 1;
  Units a, b;
  if (!a.Allocate(status, h, units) || !b.Allocate(status, h, units)) return 0;
  Step s;
  size_t produced = 0;
  {
    HandleLock lock(h);
    s.error = toUtf16(h, ClientCnv(h), source, length, a.data(), length, &s.count);
    // Unlike decoding, encoding carries on with the units that fitted and reports the loss through
    // truncated.
    if (icu::Overflowed(s.error)) {
      s.cut = true;
      s.error = icu::kZeroError;
    }
    if (!icu::Failed(s.error)) reorderForServer(h, a, b, (mode & 1) != 0, s);
    if (!icu::Failed(s.error) && isShaping(h)) shape(h, a, s);
    if (!icu::Failed(s.error)) {
      // Arabic output uses the code page 420 mapping instead of the server converter. It yields
      // one byte a unit, so fewer bytes than units means that the destination was full.
      if (h->flags & NLS_FLAG_ARABIC) {
        produced = toCp420(h, s.text, s.count, destination, room);
        s.cut = s.cut || produced < s.count;
      } else {
        UErrorCode err = fromUtf16(h, ServerCnv(h), s.text, s.count, destination, room, &produced);
        if (hardError(err)) s.error = err;
        s.cut = s.cut || icu::Overflowed(err);
      }
    }
  }
  if (icu::Failed(s.error)) return bidiFailed(status, "VHNLSBIDIENCODE", s, source, length);
  *truncated = s.cut;
  *written = static_cast<uint32_t>(produced);
  return 1;
}

}  // namespace zuk::nls

using namespace zuk::nls;

namespace {

// Stands in when the caller passes no truncated pointer, so the code below can store through it
// without a test. Nothing reads it, and being thread-local it is not written by two threads at
// once.
thread_local uint16_t g_sink;

// A null source is refused even when the length is zero. On refusal the entry points return before
// storing an output length, so the caller's length variables keep their old values.
bool usable(StatusBlock* status, NlsHandle* h, const void* source, const void* destination) {
  if (h != nullptr && IsBidi(h) && h->bidi != nullptr && source != nullptr &&
      destination != nullptr) {
    return true;
  }
  Fail(status, NLS_RC_DECODE, static_cast<uint32_t>(zuk::icu::kIllegalArgument), 0);
  return false;
}

}  // namespace

extern "C" {

ZUK_API int VHNLSBIDIDECODE(StatusBlock* status, NlsHandle* handle, const void* source,
                            uint16_t size, void* destination, uint64_t* outputLength,
                            uint16_t length, uint16_t mode, uint16_t* truncated, uint32_t room,
                            uint32_t* outputLength32) {
  ZukStatusClear(status);
  if (truncated == nullptr) truncated = &g_sink;
  *truncated = 0;
  if (!usable(status, handle, source, destination)) return 0;
  uint32_t written = 0;
  int rc = BidiDecode(status, handle, static_cast<const uint8_t*>(source), size,
                      static_cast<uint8_t*>(destination), length, mode, truncated, room,
                      &written);
  if (outputLength != nullptr) *outputLength = written;
  if (outputLength32 != nullptr) *outputLength32 = written;
  return rc;
}

ZUK_API int VHNLSBIDIENCODE(StatusBlock* status, NlsHandle* handle, const void* source,
                            uint16_t length, void* destination, uint64_t* outputLength,
                            uint8_t mode, uint16_t* truncated) {
  ZukStatusClear(status);
  if (truncated == nullptr) truncated = &g_sink;
  *truncated = 0;
  if (!usable(status, handle, source, destination)) return 0;
  uint32_t written = 0;
  // The source length also serves as the destination's room, so the destination must hold at least
  // length bytes. A result that needs more is cut and flagged in truncated.
  int rc = BidiEncode(status, handle, static_cast<const uint8_t*>(source), length,
                      static_cast<uint8_t*>(destination), length, mode, truncated, &written);
  if (outputLength != nullptr) *outputLength = written;
  return rc;
}

}  // extern "C"

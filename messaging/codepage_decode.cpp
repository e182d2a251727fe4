// The decoders, server code page to client code page: fixed (VHNLSDC), NUL-terminated
// (VHNLSDCN), varying (VHNLSDVC) and the two graphic forms (VHNLSDG, VHNLSDVG). Sources are
// only read: trimmed lengths are computed, never written back. A non-zero destination length
// bounds every write; a handle without converters uses the fixed translation tables.
#include <algorithm>
#include <cstring>

#include "messaging/codepage_internal.h"
#include "messaging/wire_bytes.h"
#include "zuk_xlate.h"

using namespace zuk::nls;
using zuk::wire::loadHost;
using zuk::wire::storeHost;

namespace {

// Stands in for a truncated flag the caller did not pass, so the decoders can write the flag
// without a null test. It is per thread, so concurrent calls do not write to the same variable.
thread_local uint16_t g_sink;

// Clears the status and the truncated flag; false (0x6F0003) for missing arguments.
bool enter(StatusBlock* status, NlsHandle* h, const void* source, const void* destination,
           uint16_t*& truncated) {
  ZukStatusClear(status);
  // The parameter is a reference, so this replaces the decoder's own pointer and not just a copy
  // of it.
  if (truncated == nullptr) truncated = &g_sink;
  *truncated = 0;
  if (h == nullptr || source == nullptr || destination == nullptr) {
    Fail(status, NLS_RC_DECODE, static_cast<uint32_t>(zuk::icu::kIllegalArgument), 0);
    return false;
  }
  return true;
}

// A conversion that failed: status, the failed value in the log, result 0.
int failed(StatusBlock* status, const char* function, uint32_t line, zuk::icu::UErrorCode err,
           uint32_t detail, const void* value, size_t length) {
  Fail(status, NLS_RC_DECODE, static_cast<uint32_t>(err), detail);
  LogValue(status, function, line, value, length);
  return 0;
}

// The room of a plain (not growth) handle: the source's length, never more than a non-zero
// destination length.
uint32_t plainRoom(uint32_t sourceLength, uint32_t destinationLength) {
  // A source of 10 gives 6 for a destination length of 6, and 10 for a destination length of 30 or
  // 0: without growth the output never gets more room than the source had.
  return destinationLength != 0 ? std::min(sourceLength, destinationLength) : sourceLength;
}

// Server bytes to client bytes with the handle's converters, under its lock.
Converted toClient(NlsHandle* h, void* destination, size_t room, const char* source,
                   size_t length) {
  // Converters hold conversion state between their reset and their end, so two threads must not
  // run the same pair at once.
  HandleLock lock(h);
  return Direct(h, ClientCnv(h), ServerCnv(h), destination, room, source, length);
}

// The same for character data: a single-byte server code page through the handle's byte
// table, without the lock or ICU.
Converted textToClient(NlsHandle* h, void* destination, size_t room, const char* source,
                       size_t length) {
  Converted c;
  // A false result may leave a partly filled destination. The ICU conversion then starts again at
  // its first byte, which works because the callers have already moved an overlapping source
  // aside.
  if (DecodeByTable(h, destination, room, source, length, &c)) return c;
  return toClient(h, destination, room, source, length);
}

// The work copy of a graphic value: shift-out, the double-byte bytes, shift-in.
bool graphicCopy(StatusBlock* status, NlsHandle* h, PoolBuffer& copy, const uint8_t* bytes,
                 size_t length) {
  // Without the leading shift-out the server converter would read the bytes as single-byte text.
  // Four graphic bytes become a copy of six. As the conversion reads from this copy, source and
  // destination may overlap.
  if (!copy.Allocate(status, h, length + 2)) return false;
  copy.data()[0] = kShiftOut;
  if (length != 0) std::memcpy(copy.data() + 1, bytes, length);
  copy.data()[length + 1] = kShiftIn;
  return true;
}

}  // namespace

extern "C" {

ZUK_API int VHNLSDC(StatusBlock* status, NlsHandle* handle, const void* source,
                    uint16_t sourceLength, void* destination, uint16_t* truncated,
                    uint32_t destinationLength, uint32_t* outputLength) {
  if (!enter(status, handle, source, destination, truncated)) return 0;
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  // Without converters the translation is byte for byte, so the shorter of the two lengths is all
  // that is read and written. outputLength keeps the value the caller had in it.
  if (!HasConverters(handle)) {
    uint32_t n = plainRoom(sourceLength, destinationLength);
    *truncated = n < sourceLength;
    A1xNtoH(dst, src, n);
    return 1;
  }
  if (outputLength != nullptr) *outputLength = 0;
  if (IsBidi(handle)) {
    std::memset(dst, kClientBlank, std::min<uint32_t>(destinationLength, sourceLength));
    uint32_t written = 0;
    int rc = BidiDecode(status, handle, src, sourceLength, dst, sourceLength,
                        NLS_BIDI_DECODE_FIXED, truncated, destinationLength, &written);
    if (outputLength != nullptr) *outputLength = written;
    return rc;
  }
  // A growth handle may use the whole destination length, because the client form of a value can
  // be longer than its server form. A plain handle stays within the source's length.
  bool growth = IsGrowth(handle);
  uint32_t room = growth ? destinationLength : plainRoom(sourceLength, destinationLength);
  size_t length = sourceLength;
  if (growth) {
    size_t kept = TrimTrailing(src, sourceLength, kServerBlank);
    // Only a field that had trailing blanks is also cut at its first zero byte. For C1 C2 00 C3 40
    // 40 the trim keeps 4 bytes and the zero then shortens the value to 2; without the blanks all
    // bytes are converted, zeros included.
    if (kept < sourceLength) length = strnlen(reinterpret_cast<const char*>(src), kept);
  }
  SafeSource safe;
  // This has to come before the blank fill, which would otherwise wipe a source that lies in the
  // destination.
  if (!safe.Prepare(status, handle, src, length, dst, room)) return 0;
  // A growth handle fills no further than the source's length, even if the destination is longer.
  // What lies beyond the fill and the converted value is left as it was.
  std::memset(dst, kClientBlank, growth ? std::min<uint32_t>(destinationLength, sourceLength)
                                        : room);
  Converted c = textToClient(handle, dst, room, safe.data(), length);
  if (c.failed()) return failed(status, "VHNLSDC", __LINE__, c.error, 0, src, sourceLength);
  if (c.truncated()) {
    *truncated = 1;
  } else if (c.written < room) {
    // The conversion puts a terminating zero after the value when there is room. A fixed field has
    // none, so a blank replaces it: with room 10 and 7 bytes written, position 7 is mended and 8
    // and 9 are blank from the fill.
    dst[c.written] = kClientBlank;
  }
  // On a plain handle outputLength stays at the 0 set above, since the field's length is then
  // fixed by the caller.
  if (growth && outputLength != nullptr) *outputLength = static_cast<uint32_t>(c.written);
  return 1;
}

ZUK_API int VHNLSDCN(StatusBlock* status, NlsHandle* handle, const void* source,
                     uint16_t destinationSize, void* destination, uint16_t* truncated,
                     uint32_t destinationLength, uint32_t* outputLength) {
  if (!enter(status, handle, source, destination, truncated)) return 0;
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  // destinationSize counts only when no destination length is given. The chosen room bounds the
  // scan for the source's end as well as the output.
  uint32_t room = destinationLength != 0 ? destinationLength : destinationSize;
  // The source ends at its zero byte, which a well-formed value has within the room.
  size_t length = strnlen(static_cast<const char*>(source), room);
  if (!HasConverters(handle)) {
    // The source is moved aside before the destination is zeroed. That zero fill also supplies the
    // terminator when the text is shorter than the room.
    SafeSource safe;
    if (!safe.Prepare(status, handle, src, length, dst, room)) return 0;
    std::memset(dst, 0, room);
    A1xNtoH(dst, safe.data(), static_cast<uint32_t>(length));
    *truncated = length == room && room != 0;
    return 1;
  }
  if (outputLength != nullptr) *outputLength = 0;
  SafeSource safe;
  if (!safe.Prepare(status, handle, src, length, dst, room)) return 0;
  // With an explicit destination length nothing is cleared, so the terminator comes from the
  // conversion, or from the bidirectional branch below. The bytes after it keep their old
  // contents.
  if (destinationLength == 0) std::memset(dst, 0, destinationSize);
  const auto* value = reinterpret_cast<const uint8_t*>(safe.data());
  size_t written = 0;
  if (IsBidi(handle)) {
    uint32_t out = 0;
    if (!BidiDecode(status, handle, value, static_cast<uint32_t>(length), dst,
                    static_cast<uint32_t>(length), NLS_BIDI_DECODE_VARYING, truncated, room,
                    &out)) {
      return 0;
    }
    written = out;
    if (written < room) dst[written] = 0;
  } else {
    Converted c = textToClient(handle, dst, room, safe.data(), length);
    if (c.failed()) return failed(status, "VHNLSDCN", __LINE__, c.error, 0, src, length);
    written = c.written;
  }
  // No room for the terminator counts as truncation.
  if (written >= room) *truncated = 1;
  if (outputLength != nullptr) *outputLength = static_cast<uint32_t>(written);
  return 1;
}

ZUK_API int VHNLSDVC(StatusBlock* status, NlsHandle* handle, const void* sourceVarying,
                     uint16_t sourceSize, void* destinationVarying, uint16_t* truncated,
                     uint32_t destinationLength, uint32_t* outputLength, void* destinationRaw) {
  // The text goes behind the two-byte length word of a varying destination, or straight to
  // destinationRaw if there is none. enter checks the chosen target, so at least one of the two
  // has to be given.
  void* target = destinationVarying != nullptr
                     ? static_cast<uint8_t*>(destinationVarying) + 2
                     : destinationRaw;
  if (!enter(status, handle, sourceVarying, target, truncated)) return 0;
  const auto* sv = static_cast<const uint8_t*>(sourceVarying);
  // The length is read before any output, because source and destination may be the same varying
  // value. The new length word is stored only after the text is converted.
  const uint16_t length = loadHost<uint16_t>(sv);
  const uint8_t* bytes = sv + 2;
  auto* dst = static_cast<uint8_t*>(target);
  // The length has one home: the length word if there is one, else outputLength. With a varying
  // destination and converters, outputLength therefore stays 0 unless the handle is bidirectional.
  auto setLength = [&](size_t n) {
    if (destinationVarying != nullptr) {
      storeHost<uint16_t>(static_cast<uint8_t*>(destinationVarying), static_cast<uint16_t>(n));
    } else if (outputLength != nullptr) {
      *outputLength = static_cast<uint32_t>(n);
    }
  };
  if (!HasConverters(handle)) {
    uint32_t n = plainRoom(length, destinationLength);
    *truncated = n < length;
    // Moving first and translating in place afterwards keeps overlapping buffers correct.
    if (dst != bytes) std::memmove(dst, bytes, n);
    A1xNtoH(dst, dst, n);
    if (destinationVarying != nullptr) setLength(n);
    return 1;
  }
  if (outputLength != nullptr) *outputLength = 0;
  uint32_t room;
  if (IsBidi(handle) || IsGrowth(handle)) {
    // These handles may expand the text: a source of 10 with a destination length of 30 gets a
    // room of 30, where a plain handle gets 10. A destination length of 0 means the source's
    // length for both.
    room = destinationLength != 0 ? destinationLength : length;
  } else {
    room = plainRoom(length, destinationLength);
  }
  SafeSource safe;
  if (!safe.Prepare(status, handle, bytes, length, dst, room)) return 0;
  if (IsBidi(handle)) {
    uint32_t written = 0;
    if (!BidiDecode(status, handle, reinterpret_cast<const uint8_t*>(safe.data()), sourceSize,
                    dst, length, NLS_BIDI_DECODE_VARYING, truncated, room, &written)) {
      return 0;
    }
    if (destinationVarying != nullptr) {
      storeHost<uint16_t>(static_cast<uint8_t*>(destinationVarying),
                          static_cast<uint16_t>(written));
    }
    if (outputLength != nullptr) *outputLength = written;
    return 1;
  }
  Converted c = textToClient(handle, dst, room, safe.data(), length);
  if (c.failed()) return failed(status, "VHNLSDVC", __LINE__, c.error, room, bytes, length);
  *truncated = c.truncated();
  setLength(c.written);
  return 1;
}

ZUK_API int VHNLSDG(StatusBlock* status, NlsHandle* handle, const void* source,
                    uint16_t sourceLength, void* destination, uint16_t* truncated) {
  if (!enter(status, handle, source, destination, truncated)) return 0;
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  if (!HasConverters(handle)) {
    std::memmove(dst, src, sourceLength);
    return 1;
  }
  PoolBuffer copy;
  if (!graphicCopy(status, handle, copy, src, sourceLength)) return 0;
  std::memset(dst, kClientBlank, sourceLength);
  // The room counts the two shift bytes, because a client code page may keep them in its output.
  // The destination has to hold sourceLength + 2 bytes.
  const size_t room = static_cast<size_t>(sourceLength) + 2;
  Converted c = toClient(handle, dst, room, reinterpret_cast<const char*>(copy.data()), room);
  if (c.failed()) return failed(status, "VHNLSDG", __LINE__, c.error, 0, src, sourceLength);
  if (c.truncated()) {
    *truncated = 1;
    return 1;
  }
  // The blank replaces the terminating zero. Output longer than the source counts as truncated
  // unless it starts with a shift-out: 4 graphic bytes that become 6 bytes of UTF-8 set the flag,
  // while 4 bytes between kept shift bytes do not.
  if (c.written < room) dst[c.written] = kClientBlank;
  *truncated = c.written > sourceLength && dst[0] != kShiftOut;
  return 1;
}

ZUK_API int VHNLSDVG(StatusBlock* status, NlsHandle* handle, const void* sourceVarying,
                     uint16_t maximumLength, void* destinationVarying, uint16_t* truncated) {
  if (!enter(status, handle, sourceVarying, destinationVarying, truncated)) return 0;
  const auto* sv = static_cast<const uint8_t*>(sourceVarying);
  auto* dv = static_cast<uint8_t*>(destinationVarying);
  // Both length words are read before anything is written: they may be the same word.
  const uint16_t length = loadHost<uint16_t>(sv);
  // On entry the destination's length word carries the room for the text, and on return it carries
  // the length written. A caller has to set it before each call.
  const uint16_t room = loadHost<uint16_t>(dv);
  if (!HasConverters(handle)) {
    uint16_t n = std::min(length, room);
    *truncated = n < length;
    std::memmove(dv + 2, sv + 2, n);
    storeHost<uint16_t>(dv, n);
    return 1;
  }
  PoolBuffer copy;
  if (!graphicCopy(status, handle, copy, sv + 2, length)) return 0;
  // The converter gets two bytes more than the stated room, for shift bytes the client code page
  // may keep, so the storage behind the length word has to include them.
  Converted c = toClient(handle, dv + 2, static_cast<size_t>(room) + 2,
                         reinterpret_cast<const char*>(copy.data()),
                         static_cast<size_t>(length) + 2);
  if (c.failed()) {
    // The log takes the value from the work copy, since the conversion may have overwritten a
    // source that shares the destination's storage.
    return failed(status, "VHNLSDVG", __LINE__, c.error, room, copy.data() + 1, length);
  }
  size_t written = c.written;
  *truncated = c.truncated();
  // Output without a leading shift-out is held to maximumLength: 12 bytes against a maximum of 10
  // store a length of 10 and set the flag. The test for written comes first because dv[2] is
  // converted text only if something was written.
  if (written > 0 && dv[2] != kShiftOut && written > maximumLength) {
    written = maximumLength;
    *truncated = 1;
  }
  storeHost<uint16_t>(dv, static_cast<uint16_t>(written));
  return 1;
}

}  // extern "C"

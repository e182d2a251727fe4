// Record channels: added buffers of fixed-length or length-prefixed records, numbered as one
// sequence; records are copied out by number, described by attributes and deleted from the
// front. Every walk over records is bounded by the end of its buffer's data: a length word
// that points past it, or a run that would leave it, is reported instead of followed.
#include <cstdint>
#include <cstring>

#include "messaging/wire_bytes.h"
#include "zuk_message.h"
#include "zuk_recchan.h"
#include "zuk_storage.h"

namespace {

constexpr uint64_t kPart2OffsetAt = offsetof(MSG1, ulPart2Offset);
constexpr uint64_t kPart2WordEnd = kPart2OffsetAt + sizeof(uint32_t);

// The channel is the end mark of its own list. The cast pointer is only stored and compared, never
// read through, so unlink and append must write first and last through ch.
ChannelRecord* head(RecordChannel* ch) { return reinterpret_cast<ChannelRecord*>(ch); }
bool empty(RecordChannel* ch) { return ch == nullptr || ch->first == head(ch); }

uint64_t kind(uint64_t f) { return f & VR_KIND_MASK; }
uint64_t form(uint64_t f) { return f & VR_FORM_MASK; }
bool prefixed(uint64_t f) { return (f & VR_LENGTH_MASK) == VR_LENGTH_PREFIXED; }
bool run(uint64_t f) { return (f & VR_LAYOUT_MASK) == VR_LAYOUT_RUN; }

uint32_t part2Offset(const uint8_t* message) {
  return zuk::wire::loadHost<uint32_t>(message + kPart2OffsetAt);
}

// Where the node's data begin and end: a message's data part, or the whole buffer.
const uint8_t* dataBegin(const ChannelRecord* n) {
  return form(n->flags) == VR_FORM_MESSAGE ? n->buffer + part2Offset(n->buffer) : n->buffer;
}
// For VR_FORM_MESSAGE bufferLength counts from the data part: with a part-2 offset of 64 and a
// length of 100 the data run from byte 64 to 164. For other forms it counts from the buffer's
// start.
const uint8_t* dataEnd(const ChannelRecord* n) { return dataBegin(n) + n->bufferLength; }

// Given buffers and the channel's copies are released with ASMemFree; a lent buffer stays with the
// caller.
void freeBuffer(ChannelRecord* n) {
  uint64_t k = kind(n->flags), f = form(n->flags);
  bool owned = k == VR_KIND_GIVEN || k == VR_KIND_COPY;
  bool known = f == VR_FORM_MESSAGE || f == VR_FORM_PLAIN || f == VR_FORM_MESSAGE_WHOLE;
  StatusBlock ig;
  if (owned && known) ASMemFree(&ig, n->buffer);
}

void unlink(RecordChannel* ch, ChannelRecord* n) {
  ChannelRecord* prev = n->prev;
  ChannelRecord* next = n->next;
  if (prev == head(ch)) {
    ch->first = next;
  } else {
    prev->next = next;
  }
  if (next == head(ch)) {
    ch->last = prev;
  } else {
    next->prev = prev;
  }
}

void append(RecordChannel* ch, ChannelRecord* n) {
  n->next = head(ch);
  n->prev = ch->last;
  if (ch->last == head(ch)) {
    ch->first = n;
  } else {
    ch->last->next = n;
  }
  ch->last = n;
}

void dropNode(RecordChannel* ch, ChannelRecord* n) {
  unlink(ch, n);
  freeBuffer(n);
  StatusBlock ig;
  ASMemFree(&ig, n);
}

// Compares differences because firstNumber + count may wrap. A node with firstNumber 5 and count 3
// holds 7 (2 < 3) but not 8. Where nodes overlap, the one nearest the front wins.
ChannelRecord* nodeHolding(RecordChannel* ch, uint64_t number) {
  if (empty(ch)) return nullptr;
  for (ChannelRecord* n = ch->first; n != head(ch); n = n->next) {
    if (n->firstNumber <= number && number - n->firstNumber < n->count) return n;
  }
  return nullptr;
}

struct Record {
  const uint8_t* data;
  uint64_t length;
};

// The record at p, which must lie wholly before end.
bool recordAt(const ChannelRecord* n, const uint8_t* p, const uint8_t* end, Record* r) {
  if (p > end) return false;
  uint64_t room = static_cast<uint64_t>(end - p);
  if (prefixed(n->flags)) {
    // This test comes before the read and the subtraction that need it: the prefix must be there
    // to be loaded, and room - 4 must not wrap.
    if (room < 4) return false;
    uint64_t len = zuk::wire::loadBE32(p);
    if (len > room - 4) return false;  // the length word announces more than is there
    *r = {p + 4, len};
  } else {
    if (n->recordLength > room) return false;
    *r = {p, n->recordLength};
  }
  return true;
}

// Passes over k records from the node's current one; false when that would leave the data.
bool skip(const ChannelRecord* n, uint64_t k, const uint8_t** at) {
  const uint8_t* p = n->current;
  const uint8_t* end = dataEnd(n);
  if (p > end) return false;
  if (!prefixed(n->flags)) {
    uint64_t room = static_cast<uint64_t>(end - p);
    // Dividing avoids an overflow of k * recordLength. With 100 bytes left and 30-byte records k
    // may be 3; the 10 bytes then left are refused by recordAt.
    if (n->recordLength == 0 || k > room / n->recordLength) return false;
    *at = p + k * n->recordLength;
    return true;
  }
  for (uint64_t i = 0; i < k; ++i) {  // each step takes at least 4 bytes, so this ends
    Record r;
    if (!recordAt(n, p, end, &r)) return false;
    // Two records with length words 5 and 3 move p by 9 and then 7 bytes. The result is written
    // only once all k steps succeed.
    p = r.data + r.length;
  }
  *at = p;
  return true;
}

// The record with the number in its node: the current one for a one-record buffer, else the
// one reached by walking the run.
bool findRecord(const ChannelRecord* n, uint64_t number, Record* r) {
  const uint8_t* p = n->current;
  // current is the record numbered firstNumber, so the difference is the count of records to pass.
  // In other layouts every number of the node yields the record at current.
  if (run(n->flags) && !skip(n, number - n->firstNumber, &p)) return false;
  return recordAt(n, p, dataEnd(n), r);
}

void walkFailed(StatusBlock* st, uint64_t number, const ChannelRecord* n) {
  ZukStatusSet(st, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, VR_RC_NUMBER,
               static_cast<uint32_t>(number), static_cast<uint32_t>(n->firstNumber));
}

void refuseBuffer(StatusBlock* st) {
  ZukStatusSet(st, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, VR_RC_BUFFER, 0, 0);
}

// Takes the caller's buffer into the node as its kind says: kept, or copied into storage of
// the channel's own (the copy is a given plain buffer).
bool takeBuffer(ChannelRecord* n, uint8_t* buffer) {
  uint64_t k = kind(n->flags), f = form(n->flags);
  n->buffer = buffer;
  if (k == VR_KIND_LENT || k == VR_KIND_GIVEN) return true;
  if (k != VR_KIND_COPY) return false;
  if (f != VR_FORM_MESSAGE && f != VR_FORM_PLAIN && f != VR_FORM_MESSAGE_WHOLE) {
    n->flags = (n->flags & ~uint64_t{VR_KIND_MASK}) | VR_KIND_GIVEN;
    return true;
  }
  StatusBlock ig;
  auto* copy = static_cast<uint8_t*>(ASMemAlloc(&ig, n->bufferLength));
  if (copy == nullptr) return false;
  // For VR_FORM_MESSAGE bufferLength counts only the data part, so only that part is copied and
  // the offset stays right.
  const uint8_t* from = f == VR_FORM_MESSAGE ? buffer + part2Offset(buffer) : buffer;
  std::memcpy(copy, from, n->bufferLength);
  // A whole message copied keeps its records where they were: behind its part-2 offset.
  if (f == VR_FORM_MESSAGE_WHOLE) n->offset += part2Offset(buffer);
  n->buffer = copy;
  // From here on the copy reads as a plain buffer: dataBegin adds no part-2 offset and freeBuffer
  // releases it. VR_ATTR_FLAGS reports these changed flags.
  n->flags = (n->flags & ~uint64_t{VR_KIND_MASK | VR_FORM_MASK}) | VR_KIND_GIVEN | VR_FORM_PLAIN;
  return true;
}

// The geometry of an added buffer: its first record must start inside the data, and a
// fixed-length first record must fit there too.
bool geometryFits(const uint8_t* buffer, uint64_t length, uint64_t recordLength,
                  uint64_t offset, uint64_t flags) {
  uint64_t start = offset;
  if (form(flags) == VR_FORM_MESSAGE_WHOLE) {
    if (length < kPart2WordEnd) return false;
    start += part2Offset(buffer);
  }
  uint64_t base = form(flags) == VR_FORM_MESSAGE ? part2Offset(buffer) : 0;
  // Keeps dataEnd from wrapping past the top of the address space.
  if (length > UINTPTR_MAX - reinterpret_cast<uintptr_t>(buffer) - base) return false;
  // The first test catches a wrapped sum. With start <= length the next subtraction cannot wrap:
  // length 100, start 90 and recordLength 20 leave 10 bytes and are refused.
  if (start < offset || start > length) return false;
  if (!prefixed(flags) && recordLength > length - start) return false;
  return true;
}

// Only widths 2 and 8 are told apart; any other stores the low byte, so 300 becomes 44. memcpy
// lets out be unaligned.
void store(void* out, uint64_t width, uint64_t value) {
  if (width == 2) {
    auto v = static_cast<uint16_t>(value);
    std::memcpy(out, &v, sizeof v);
  } else if (width == 8) {
    std::memcpy(out, &value, sizeof value);
  } else {
    *static_cast<uint8_t*>(out) = static_cast<uint8_t>(value);
  }
}

}  // namespace

extern "C" {

ZUK_API RecordChannel* VRopnChannel(void) {
  StatusBlock ig;
  auto* ch = static_cast<RecordChannel*>(ASMemAlloc(&ig, sizeof(RecordChannel)));
  if (ch == nullptr) return nullptr;
  std::memset(ch, 0, sizeof *ch);
  // Empty means first points at the channel itself, so zeroed links would not do.
  ch->first = ch->last = head(ch);
  return ch;
}

ZUK_API int VRclsChannel(void*, RecordChannel* channel) {
  if (channel == nullptr) return 1;
  while (!empty(channel)) dropNode(channel, channel->first);
  StatusBlock ig;
  ASMemFree(&ig, channel);
  return 1;
}

// Appends one node after checking the geometry. On a return of 0 nothing is linked and the caller
// still has the buffer, even a given one.
ZUK_API int VRaddRecord(StatusBlock* status, RecordChannel* channel, uint64_t firstNumber,
                        uint64_t count, void* buffer, uint64_t callerWord,
                        uint64_t bufferLength, uint64_t recordLength, uint64_t offset,
                        uint64_t flags) {
  ZukStatusClear(status);
  auto* buf = static_cast<uint8_t*>(buffer);
  if (channel == nullptr || buf == nullptr || bufferLength == 0) {
    refuseBuffer(status);
    return 0;
  }
  if (count == 0) count = 1;
  // For fixed-length records this default spans the whole buffer, so it fits only when the first
  // record starts at byte 0.
  if (recordLength == 0) recordLength = bufferLength;
  // Numbering goes on where it stopped: a last node with firstNumber 4 and count 3 gives 7, and an
  // emptied channel continues after lastNumber.
  if (firstNumber == 0) {
    firstNumber = empty(channel) ? channel->lastNumber + 1
                                 : channel->last->firstNumber + channel->last->count;
  }
  // A zero here means the sum above wrapped. The second test keeps the last number, firstNumber +
  // count - 1, from wrapping.
  if (firstNumber == 0 || count - 1 > UINT64_MAX - firstNumber ||
      !geometryFits(buf, bufferLength, recordLength, offset, flags)) {
    refuseBuffer(status);
    return 0;
  }
  StatusBlock ig;
  auto* n = static_cast<ChannelRecord*>(ASMemAlloc(&ig, sizeof(ChannelRecord)));
  if (n == nullptr) {
    refuseBuffer(status);
    return 0;
  }
  std::memset(n, 0, sizeof *n);
  n->callerWord = callerWord;
  n->offset = offset;
  n->bufferLength = bufferLength;
  n->recordLength = recordLength;
  n->flags = flags;
  n->firstNumber = firstNumber;
  n->count = count;
  if (!takeBuffer(n, buf)) {
    ASMemFree(&ig, n);
    refuseBuffer(status);
    return 0;
  }
  // A whole message keeps its records behind its part-2 offset; other forms from their data.
  const uint8_t* records = form(n->flags) == VR_FORM_MESSAGE_WHOLE
                               ? n->buffer + part2Offset(n->buffer)
                               : dataBegin(n);
  // Computed from the node, not the arguments, because takeBuffer may have changed buffer, form
  // and offset: a whole message with part-2 offset 64 and offset 8, once copied, has offset 72 in
  // a plain buffer.
  n->current = const_cast<uint8_t*>(records + n->offset);
  append(channel, n);
  channel->lastNumber = firstNumber + count - 1;
  return 1;
}

// Deletes the given record and those before it in the same node; nodes nearer the front are left.
// Zero means the first record.
ZUK_API int VRdelRecord(StatusBlock* status, RecordChannel* channel, uint64_t number) {
  ZukStatusClear(status);
  if (empty(channel)) {
    ZukStatusSet(status, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, VR_RC_EMPTY, 0, 0);
    return 0;
  }
  if (number == 0) number = channel->first->firstNumber;
  ChannelRecord* n = nodeHolding(channel, number);
  if (n == nullptr) {
    ZukStatusSet(status, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, VR_RC_NUMBER,
                 static_cast<uint32_t>(number), 0);
    return 0;
  }
  // Deleting 12 from a node of 10 to 14 gives d = 3, leaving 13 and 14. When d reaches count the
  // whole node goes.
  uint64_t d = number - n->firstNumber + 1;
  if (d >= n->count) {
    dropNode(channel, n);
    return 1;
  }
  uint64_t layout = n->flags & VR_LAYOUT_MASK;
  if (layout == VR_LAYOUT_RUN) {
    const uint8_t* p = nullptr;
    // The walk runs before any change, so a failed one leaves the node as it was.
    if (!skip(n, d, &p)) {
      walkFailed(status, number, n);
      return 0;
    }
    n->current = const_cast<uint8_t*>(p);
    n->count -= d;
  } else if (layout == VR_LAYOUT_ONE) {
    n->count -= d;
  }
  n->firstNumber += d;
  return 1;
}

// Returns the bytes copied. A length of 0 takes the rest of the record, so destination must have
// room for it: from a 10-byte record, offset 4 copies 6 bytes, or 3 with length 3.
ZUK_API uint64_t VRcpyRecord(StatusBlock* status, RecordChannel* channel, uint64_t number,
                             uint64_t offset, uint64_t length, void* destination) {
  ZukStatusClear(status);
  if (empty(channel)) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, VR_RC_EMPTY, 0, 0);
    return 0;
  }
  if (number == 0) number = channel->first->firstNumber;
  ChannelRecord* n = nodeHolding(channel, number);
  if (n == nullptr) {
    ZukStatusSet(status, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, VR_RC_NUMBER,
                 static_cast<uint32_t>(number), 0);
    return 0;
  }
  if (destination == nullptr) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, VR_RC_ARGUMENT, 0, 0);
    return 0;
  }
  Record r;
  if (!findRecord(n, number, &r)) {
    walkFailed(status, number, n);
    return 0;
  }
  // An offset beyond the record returns 0 without setting an error; one equal to its length also
  // copies nothing.
  if (offset > r.length) return 0;
  uint64_t take = r.length - offset;
  if (length != 0 && length < take) take = length;
  if (take > 0) std::memcpy(destination, r.data + offset, take);
  return take;
}

ZUK_API int VRatrChannel(StatusBlock* status, RecordChannel* channel, uint64_t number,
                         uint32_t attribute, void* output, uint64_t width) {
  ZukStatusClear(status);
  if (output == nullptr || width == 0) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, VR_RC_ARGUMENT, 0, 0);
    return 0;
  }
  bool none = empty(channel);
  bool defaulted = number == 0;
  if (defaulted) number = none ? (channel ? channel->lastNumber : 0) : channel->first->firstNumber;
  uint64_t value = 0;
  switch (attribute) {
    case VR_ATTR_LENGTH:
    case VR_ATTR_FLAGS: {
      ChannelRecord* n = nodeHolding(channel, number);
      if (n == nullptr) {
        ZukStatusSet(status, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, VR_RC_NUMBER,
                     static_cast<uint32_t>(number), 0);
        return 0;
      }
      if (attribute == VR_ATTR_FLAGS) {
        value = n->flags;
        break;
      }
      Record r;
      if (!findRecord(n, number, &r)) {
        walkFailed(status, number, n);
        return 0;
      }
      value = r.length;
      break;
    }
    case VR_ATTR_FIRST:
      if (none) {
        ZukStatusSet(status, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, VR_RC_EMPTY, 0, 0);
      } else {
        value = channel->first->firstNumber;
      }
      break;
    case VR_ATTR_LAST:
      value = channel ? channel->lastNumber : 0;
      break;
    case VR_ATTR_COUNT:
      for (ChannelRecord* n = none ? nullptr : channel->first; n != nullptr && n != head(channel);
           n = n->next)
        value += n->count;
      break;
    default:
      break;
  }
  store(output, width, value);
  // On an empty channel the last number and the count are stored, but 0 is returned when number
  // was 0; an explicit number returns 1.
  return none && (defaulted || attribute == VR_ATTR_FIRST) ? 0 : 1;
}

}  // extern "C"

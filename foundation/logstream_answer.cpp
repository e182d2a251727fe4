// BROWSEMB: the remaining blocks of a stream into the caller's answer area, event records as
// entries of their own, ended by an end entry. Every store is checked against the area's
// real size, and every length taken from the stream is held to the block that was read, so
// nothing is ever written past the area, whatever the file holds.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/logstreams_internal.h"
#include "messaging/wire_bytes.h"

using zuk::wire::loadHost;
using zuk::wire::storeHost;

namespace zuk::logstream {

namespace {

constexpr const char* kFunction = "fnBrowseMBStream";
constexpr uint64_t kEntryHeader = sizeof(LogStreamEntry);

int ForPrint(uint64_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(v); }

// A block is an event when it holds at least a whole event record's fixed part and the
// record's eye-catcher.
bool IsEvent(const uint8_t* data, uint64_t length) {
  return length >= LS_EVENT_FIXED_SIZE &&
         std::memcmp(data + LS_EVENT_EYE_OFFSET, LS_EVENT_EYE_CATCHER, 4) == 0;
}

// The event's record length as the record gives it, no longer than the block.
uint64_t EventLength(const uint8_t* data, uint64_t length) {
  uint64_t n = loadHost<uint32_t>(data + LS_EVENT_LENGTH_OFFSET);
  return std::min<uint64_t>(n + LS_EVENT_FIXED_SIZE, length);
}

class Answer {
 public:
  Answer(uint8_t* area, uint64_t size) : area_(area), size_(size) {}

  uint64_t entry() const { return entry_; }
  uint64_t browseLength() const { return browseLength_; }

  // Room at the current entry for a block of length bytes, and, for an event, for the end
  // entry behind it.
  bool Fits(uint64_t length, bool event) const {
    uint64_t need = entry_ + kEntryHeader + length + (event ? kEntryHeader : 0);
    return need <= size_;
  }
  uint8_t* Data() { return area_ + entry_ + kEntryHeader; }

  void Begin() { StoreCounts(); }

  // The block read into the current entry's data; an event entry keeps it, any other block
  // is overwritten by the next one.
  void Take(uint64_t length) {
    const uint8_t* data = Data();
    if (!IsEvent(data, length)) {
      PutHeader(LS_ENTRY_HEADER_PLAIN, 0, 0, length);
      return;
    }
    uint64_t eventLength = EventLength(data, length);
    PutHeader(LS_ENTRY_HEADER_EVENT, LS_ENTRY_EVENT, 0, eventLength);
    Put(entry_ + offsetof(LogStreamEntry, clock1), data + LS_EVENT_CLOCK_OFFSET, 8);
    Put(entry_ + offsetof(LogStreamEntry, clock2), data + LS_EVENT_CLOCK_OFFSET, 8);
    LinkLastEvent();
    ++count_;
    browseLength_ += eventLength;
    lastEvent_ = entry_;
    lastEventLength_ = eventLength;
    entry_ += kEntryHeader + length;
  }

  // The current entry becomes the end entry; the last event gets its next-entry offset.
  void Finish() {
    LinkLastEvent();
    PutHeader(LS_ENTRY_HEADER_PLAIN, LS_ENTRY_LAST, LS_RSN_NO_DATA, 0);
    StoreCounts();
  }

 private:
  void Put(uint64_t at, const void* bytes, uint64_t n) {
    if (at <= size_ && n <= size_ - at) std::memcpy(area_ + at, bytes, n);
  }
  void Put64(uint64_t at, uint64_t v) {
    uint8_t b[8];
    storeHost<uint64_t>(b, v);
    Put(at, b, 8);
  }

  void PutHeader(uint16_t headerLength, uint8_t flags, uint64_t reason, uint64_t length) {
    uint8_t e[kEntryHeader] = {};
    storeHost<uint16_t>(e + offsetof(LogStreamEntry, headerLength), headerLength);
    e[offsetof(LogStreamEntry, kind)] = LS_ENTRY_KIND;
    e[offsetof(LogStreamEntry, flags)] = flags;
    storeHost<uint64_t>(e + offsetof(LogStreamEntry, reason), reason);
    storeHost<uint64_t>(e + offsetof(LogStreamEntry, length), length);
    Put(entry_, e, kEntryHeader);
  }

  void LinkLastEvent() {
    if (lastEvent_ == 0) return;
    uint64_t next = LS_ENTRY_HEADER_EVENT + lastEventLength_ + running_;
    Put64(lastEvent_ + offsetof(LogStreamEntry, next), next);
    running_ = next;
    lastEvent_ = 0;
  }

  void StoreCounts() {
    Put64(LS_ANSWER_COUNT, count_);
    Put64(LS_ANSWER_OFFSET, running_);
  }

  uint8_t* area_;
  uint64_t size_;
  uint64_t entry_ = LS_ANSWER_FIRST;
  uint64_t count_ = 0;
  uint64_t running_ = LS_ANSWER_OFFSET;
  uint64_t browseLength_ = 0;
  uint64_t lastEvent_ = 0;  // offset of the event entry still to be linked, 0 for none
  uint64_t lastEventLength_ = 0;
};

// Reads blocks into the answer until one ends the call; the reason it ends with.
int64_t Fill(LdFile* file, Answer& answer, uint64_t size) {
  for (;;) {
    BlockHead head;
    HeaderRead read = ReadHeader(file, &head);
    if (read == HeaderRead::kShort) {
      ReturnTo(file, head);
      return LS_RSN_NONE;
    }
    if (read == HeaderRead::kNotLstr) {
      std::printf("%s:Block not a %s.\n", kFunction, LS_EYE_CATCHER);
      return LS_RSN_NOT_LSTR;
    }
    if (head.length < 1) {
      std::printf("%s:Stream does not contain data.\n", kFunction);
      return LS_RSN_NO_DATA;
    }
    uint64_t length = static_cast<uint64_t>(head.length);
    if (length > size) {
      std::printf("%s:Length returned=%d > max bufsize=%d.\n", kFunction, ForPrint(length),
                  ForPrint(size));
      ReturnTo(file, head);
      return LS_RSN_TOO_LONG;
    }
    if (!answer.Fits(length, false)) {
      std::printf("%s:Buffer is full.\n", kFunction);
      ReturnTo(file, head);
      return LS_RSN_AREA_FULL;
    }
    StatusBlock st;
    if (LDfread(&st, answer.Data(), 1, length, file) != length) {
      std::printf("%s:Done with LDfread() buffer, lLength=%d\n", kFunction, ForPrint(length));
      std::fflush(stdout);
      ReturnTo(file, head);
      return LS_RSN_NONE;
    }
    if (IsEvent(answer.Data(), length) && !answer.Fits(length, true)) {
      std::printf("%s:Buffer is full.\n", kFunction);
      ReturnTo(file, head);
      return LS_RSN_AREA_FULL;
    }
    answer.Take(length);
  }
}

}  // namespace

int32_t BrowseMany(LogStreamBlock* block, uint8_t* area, uint64_t size) {
  if (!Browsing(block)) return kFailed;
  if (area == nullptr) size = 0;
  if (size < LS_ANSWER_MIN) {  // not even the answer's header and its end entry fit
    block->reason = LS_RSN_AREA_FULL;
    return kFailed;
  }
  Answer answer(area, size);
  answer.Begin();
  int64_t reason = Fill(block->file, answer, size);
  answer.Finish();
  std::fflush(stdout);
  block->reason = reason;
  block->browseLength = static_cast<int64_t>(answer.browseLength());
  return kOk;
}

}  // namespace zuk::logstream

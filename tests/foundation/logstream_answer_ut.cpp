// BROWSEMB: the answer area of event entries and its end entry, areas just large enough and
// one byte short (the block left behind is delivered by the next call), and files whose
// lengths lie. Every area is followed by a guard that must stay untouched (poisoned under
// ASan, so that any store past the area stops the test).
#include <sanitizer/asan_interface.h>

#include <string>
#include <vector>

#include "tests/foundation/logstream_support.h"

namespace {

using namespace zuk::lstest;

// Has LogStream gather blocks of a stream file into a single answer and checks the bytes it lays
// down. A test writes its file through LogStream or builds it with Block and EventRecord, connects
// a reader and passes its control block with a GuardedArea to BrowseMany. It then compares the
// printed lines, the reason and browseLength left in the control block, the count and offset at
// the head of the answer, the entries and the guard. The control block carries the browse position
// from one call to the next, so a second call on it goes on where the first stopped.
constexpr size_t kGuard = 256;
// Bytes from the start of an event entry to its record, and the full size of the end entry. The
// header length stored in an entry is a different number, so offsets inside the answer are
// computed with this one.
constexpr uint64_t kEntry = 64;

class GuardedArea {
 public:
  // Area and guard get different fill bytes, so an area byte that was not written still reads 0x5A
  // while a damaged guard no longer reads 0xA5. The initialiser of bytes_ uses the parameter,
  // because size_ is declared later and has no value yet.
  explicit GuardedArea(size_t size) : bytes_(size + kGuard, 0xA5), size_(size) {
    std::fill(bytes_.begin(), bytes_.begin() + static_cast<long>(size), 0x5A);
    ASAN_POISON_MEMORY_REGION(bytes_.data() + size_, kGuard);
  }
  // The guard must be addressable again before the vector gives its memory back for other use.
  ~GuardedArea() { ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + size_, kGuard); }
  // A copy would read the poisoned guard, and its own buffer would have a guard that is not
  // poisoned.
  GuardedArea(const GuardedArea&) = delete;
  GuardedArea& operator=(const GuardedArea&) = delete;

  uint8_t* data() { return bytes_.data(); }
  // The guard is left out, since this is the length handed to LogStream as the room available.
  size_t size() const { return size_; }
  uint64_t u64(uint64_t at) const { return loadHost<uint64_t>(bytes_.data() + at); }
  uint16_t u16(uint64_t at) const { return loadHost<uint16_t>(bytes_.data() + at); }
  uint8_t u8(uint64_t at) const { return bytes_[at]; }
  // Lifts the poison while it reads the guard, as its own loads would stop the test, and then sets
  // it again for later calls. In a build without ASan the macros do nothing and this comparison
  // alone finds a store past the area.
  bool guardIntact() {
    ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + size_, kGuard);
    bool intact = true;
    for (size_t i = size_; i < bytes_.size(); ++i) intact = intact && bytes_[i] == 0xA5;
    ASAN_POISON_MEMORY_REGION(bytes_.data() + size_, kGuard);
    return intact;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_;
};

// The end entry at an offset: header length 16, kind 2, flag 0x40, reason 2120, zeros.
void ExpectEndEntry(const GuardedArea& a, uint64_t at) {
  // Keeps the reads below inside the area. A failed ASSERT leaves this helper but not the test
  // that called it.
  ASSERT_LE(at + kEntry, a.size());
  EXPECT_EQ(a.u16(at), LS_ENTRY_HEADER_PLAIN) << at;
  EXPECT_EQ(a.u8(at + 2), LS_ENTRY_KIND) << at;
  EXPECT_EQ(a.u8(at + 3), LS_ENTRY_LAST) << at;
  EXPECT_EQ(a.u64(at + 8), 0u);
  EXPECT_EQ(a.u64(at + 16), static_cast<uint64_t>(LS_RSN_NO_DATA));
  for (uint64_t w = 40; w < 64; w += 8) EXPECT_EQ(a.u64(at + w), 0u) << at + w;
}

// One BROWSEMB call into a guarded area; its standard-output lines.
struct Call {
  int32_t rc;
  std::string out;
};
// Takes the control block by reference, so the caller can read reason and browseLength after the
// call. The capture ends before returning, because only one capture of standard output can be
// active at a time.
Call BrowseMany(LogStreamBlock& r, GuardedArea& a) {
  testing::internal::CaptureStdout();
  int32_t rc = LogStream(LS_BROWSEMB, &r, a.data(), a.size(), 0);
  return {rc, testing::internal::GetCapturedStdout()};
}

TEST_F(LogStreamTest, AnAnswerHoldsTheEventsAndEndsWithTheEndEntry) {
  const std::string e1 = EventRecord("first event", 0xC3870CA2D8000000ull);
  const std::string e2 = EventRecord(std::string(100, 'e'), 0xC3870CA2D8001000ull);
  std::string logRecord(300, 'L');  // a log record: not an event
  // Events carry "EVTM" at this offset, so this block has to be passed over although it is longer
  // than the record of e1.
  std::memcpy(logRecord.data() + 8, "LOGM", 4);
  LogStreamBlock w = named("mb");
  ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &w, nullptr, 0, 0));
  for (const std::string& d : {std::string("lgsz"), std::string(4, '\0'), e1, logRecord, e2})
    ASSERT_EQ(LS_OK, LogStream(LS_WRITE, &w, const_cast<char*>(d.data()), 0, d.size()));
  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &w, nullptr, 0, 0));

  LogStreamBlock r = reader("mb");
  GuardedArea a(8192);
  Call c = BrowseMany(r, a);
  ASSERT_EQ(c.rc, LS_OK);
  EXPECT_EQ(r.reason, LS_RSN_NO_DATA) << "ended by the end block";
  EXPECT_NE(c.out.find("fnBrowseMBStream:Stream does not contain data."), std::string::npos);
  // Counts record bytes without their entry headers: 299 + 388 = 687.
  EXPECT_EQ(r.browseLength, static_cast<int64_t>(e1.size() + e2.size()));
  EXPECT_EQ(a.u64(LS_ANSWER_COUNT), 2u);

  // Entries follow one another without padding: the second starts 64 + 299 = 363 bytes behind the
  // first.
  const uint64_t first = LS_ANSWER_FIRST, second = first + kEntry + e1.size();
  // The offsets add up from entry to entry, starting at 8, and use the stored header length in
  // place of kEntry.
  const uint64_t next1 = LS_ENTRY_HEADER_EVENT + e1.size() + 8;
  const uint64_t next2 = LS_ENTRY_HEADER_EVENT + e2.size() + next1;
  struct Expected {
    uint64_t at;
    const std::string& record;
    uint64_t next;
  } events[] = {{first, e1, next1}, {second, e2, next2}};
  for (const Expected& e : events) {
    EXPECT_EQ(a.u16(e.at), LS_ENTRY_HEADER_EVENT);
    EXPECT_EQ(a.u8(e.at + 2), LS_ENTRY_KIND);
    EXPECT_EQ(a.u8(e.at + 3), LS_ENTRY_EVENT);
    EXPECT_EQ(a.u64(e.at + 16), 0u);
    EXPECT_EQ(a.u64(e.at + 24), e.next);
    EXPECT_EQ(a.u64(e.at + 32), e.record.size());
    // The clock is copied as raw big-endian bytes into two fields, hence a byte comparison and not
    // u64().
    EXPECT_EQ(0, std::memcmp(a.data() + e.at + 40, e.record.data() + LS_EVENT_CLOCK_OFFSET, 8));
    EXPECT_EQ(0, std::memcmp(a.data() + e.at + 48, e.record.data() + LS_EVENT_CLOCK_OFFSET, 8));
    EXPECT_EQ(0, std::memcmp(a.data() + e.at + kEntry, e.record.data(), e.record.size()));
  }
  EXPECT_EQ(a.u64(LS_ANSWER_OFFSET), next2);
  ExpectEndEntry(a, second + kEntry + e2.size());
  EXPECT_TRUE(a.guardIntact());
  LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
}

TEST_F(LogStreamTest, ATightAreaTakesWhatFitsAndLeavesTheRestForTheNextCall) {
  const std::string e1 = EventRecord(std::string(100, 'a'), 0xC3870CA2D8000000ull);  // 388
  const std::string e2 = EventRecord(std::string(20, 'b'), 0xC3870CA2D8002000ull);   // 308
  put("tight", Block(e1) + Block(e2) + Block("", LS_END_OF_STREAM));
  // The exact need of two events and the end entry: 64 + 388 + 64 + 308 + 64 = 888 bytes behind
  // LS_ANSWER_FIRST.
  const uint64_t both = LS_ANSWER_FIRST + kEntry + e1.size() + kEntry + e2.size() + kEntry;
  struct Case {
    uint64_t size;
    uint64_t events;    // event entries of the first call
    int64_t reason;
    const char* line;   // a line the call prints
  } cases[] = {
      {both, 2, LS_RSN_NO_DATA, "Stream does not contain data."},
      {both - 1, 1, LS_RSN_AREA_FULL, "fnBrowseMBStream:Buffer is full."},
      // The first event's data fit, but not the end entry behind them.
      {LS_ANSWER_FIRST + kEntry + e1.size() + kEntry - 1, 0, LS_RSN_AREA_FULL, "Buffer is full."},
      // Room enough by the event lengths alone (388 + 44), not for the entry's data.
      {500, 0, LS_RSN_AREA_FULL, "Buffer is full."},
      {LS_ANSWER_MIN, 0, LS_RSN_TOO_LONG, "Length returned=388 > max bufsize=80."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    LogStreamBlock r = reader("tight");
    GuardedArea a(c.size);
    Call call = BrowseMany(r, a);
    ASSERT_EQ(call.rc, LS_OK);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_NE(call.out.find(c.line), std::string::npos) << call.out;
    EXPECT_EQ(a.u64(LS_ANSWER_COUNT), c.events);
    EXPECT_EQ(a.u64(LS_ANSWER_OFFSET),
              c.events == 0 ? 8u : 8 + LS_ENTRY_HEADER_EVENT + e1.size() +
                                       (c.events == 2 ? LS_ENTRY_HEADER_EVENT + e2.size() : 0));
    uint64_t end = LS_ANSWER_FIRST + (c.events >= 1 ? kEntry + e1.size() : 0) +
                   (c.events == 2 ? kEntry + e2.size() : 0);
    ExpectEndEntry(a, end);
    EXPECT_TRUE(a.guardIntact());
    // Holds just for the area one byte short of both events. The cases without an event would meet
    // the same lack of room again.
    if (c.reason == LS_RSN_AREA_FULL && c.events == 1) {
      // The event that found no room comes first in the next answer.
      GuardedArea more(c.size);
      ASSERT_EQ(BrowseMany(r, more).rc, LS_OK);
      EXPECT_EQ(more.u64(LS_ANSWER_COUNT), 1u);
      EXPECT_EQ(0, std::memcmp(more.data() + LS_ANSWER_FIRST + kEntry, e2.data(), e2.size()));
      EXPECT_EQ(r.reason, LS_RSN_NO_DATA);
      EXPECT_TRUE(more.guardIntact());
    }
    LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
  }

  // Too small for the answer's header and end entry: refused, nothing written.
  LogStreamBlock r = reader("tight");
  // Here the call itself fails, unlike the full areas above, which return LS_OK with a reason. The
  // fill pattern shows that not even the count was stored.
  GuardedArea tiny(LS_ANSWER_MIN - 1);
  EXPECT_EQ(BrowseMany(r, tiny).rc, LS_FAILED);
  EXPECT_EQ(r.reason, LS_RSN_AREA_FULL);
  EXPECT_EQ(tiny.u64(0), 0x5A5A5A5A5A5A5A5Aull);
  EXPECT_TRUE(tiny.guardIntact());
  EXPECT_EQ(LS_FAILED, LogStream(LS_BROWSEMB, &r, nullptr, 4096, 0));
  LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
}

TEST_F(LogStreamTest, LengthsThatLieNeverTakeTheAnswerPastItsArea) {
  std::string liar = EventRecord(std::string(40, 'x'), 0xC3870CA2D8000000ull);
  storeHost<uint32_t>(reinterpret_cast<uint8_t*>(liar.data()) + LS_EVENT_LENGTH_OFFSET,
                      0xFFFFFFFFu);  // claims 4 GB of data
  std::string modest = EventRecord(std::string(40, 'y'), 0xC3870CA2D8000000ull);
  // The header claims 8 of the 40 data bytes, so browseLength becomes 8 + 288 = 296 although the
  // block holds 328.
  storeHost<uint32_t>(reinterpret_cast<uint8_t*>(modest.data()) + LS_EVENT_LENGTH_OFFSET, 8);
  std::string shortEvent(100, 's');  // "EVTM" in place, too short for an event record
  std::memcpy(shortEvent.data() + LS_EVENT_EYE_OFFSET, LS_EVENT_EYE_CATCHER, 4);
  struct Case {
    const char* what;
    std::string bytes;
    int64_t reason;
    uint64_t events;
    int64_t browseLength;
    const char* line;
  } cases[] = {
      {"data shorter than the header says", Block(std::string(10, 'd'), 600), LS_RSN_NONE, 0, 0,
       "Done with LDfread() buffer, lLength=600"},
      {"an event claiming more data than its block", Block(liar), LS_RSN_NO_DATA, 1,
       static_cast<int64_t>(liar.size()), ""},
      {"an event claiming less", Block(modest), LS_RSN_NO_DATA, 1, 8 + LS_EVENT_FIXED_SIZE, ""},
      {"too short for an event", Block(shortEvent), LS_RSN_NO_DATA, 0, 0, ""},
      {"the longest length", Block("", 0x7FFFFFFF), LS_RSN_TOO_LONG, 0, 0,
       "Length returned=2147483647 > max bufsize=1024."},
      {"longer than the room left", Block("", 1000), LS_RSN_AREA_FULL, 0, 0, "Buffer is full."},
      {"a negative length", Block("", -5), LS_RSN_NO_DATA, 0, 0, "Stream does not contain data."},
      {"not lstr", Block("abcd", kNoLength, "lstx"), LS_RSN_NOT_LSTR, 0, 0,
       "fnBrowseMBStream:Block not a lstr."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The crafted block, then an end block where one still fits in the file's story.
    put("lie", c.bytes + Block("", LS_END_OF_STREAM));
    LogStreamBlock r = reader("lie");
    GuardedArea a(1024);
    Call call = BrowseMany(r, a);
    ASSERT_EQ(call.rc, LS_OK);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_NE(call.out.find(c.line), std::string::npos) << call.out;
    EXPECT_EQ(a.u64(LS_ANSWER_COUNT), c.events);
    EXPECT_EQ(r.browseLength, c.browseLength);
    if (c.events == 1) {
      EXPECT_EQ(a.u64(LS_ANSWER_FIRST + 32), static_cast<uint64_t>(c.browseLength));
      // The end entry stands behind the block's real data, whatever the event claims. The 16 taken
      // off is the block header in c.bytes: for the event claiming less, 344 - 16 = 328 bytes are
      // skipped, not 296.
      ExpectEndEntry(a, LS_ANSWER_FIRST + kEntry + c.bytes.size() - 16);
    } else {
      ExpectEndEntry(a, LS_ANSWER_FIRST);
    }
    EXPECT_TRUE(a.guardIntact());
    LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
  }
}

}  // namespace

// Link, session and conversation blocks: the slot tables grow and reuse slots, lookups find
// nothing outside them, the session takes its address apart, and the scan frees closed
// blocks and drops damaged ones.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cdc/cdc_fixture.h"

namespace {

using ztest::CdcLogTest;
using ztest::CdcTest;
using ztest::CdcWorld;

// Exercises the three slot tables that hang from the anchor, for links, sessions and
// conversations. An allocate call in world_.ops puts a new block in a table and returns its slot
// number, the lookups turn that number (or a handle stored in the block) back into a pointer, and
// a deallocate call empties the slot. VNScanAndFree walks the tables and removes blocks by their
// state and eye catcher. Most checks read the block or the anchor directly, since the calls return
// little more than 1 or 0.
TEST_F(CdcTest, TheFortyFirstLinkGrowsTheTableAndFreedSlotsAreReused) {
  std::vector<CdcLink*> links;
  for (uint32_t i = 0; i < 40; ++i) {
    uint32_t slot = 99;
    ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
    EXPECT_EQ(i, slot);
    links.push_back(VNGetLinkCBBySlot(&st_, task_, slot));
  }
  CdcAnchor* a = Anchor();
  EXPECT_EQ(40u, a->linkSlotCount);
  uint32_t slot = 0;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
  EXPECT_EQ(40u, slot);
  EXPECT_EQ(80u, a->linkSlotCount);
  // The table doubles from 40 to 80, but it holds pointers, so the blocks stay where they are and
  // pointers taken before the growth still match.
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(links[i], VNGetLinkCBBySlot(&st_, task_, i)) << i;
  uint32_t three = 3;
  ASSERT_EQ(1, world_.ops.deallocLink(&st_, task_, &three));
  EXPECT_EQ(nullptr, VNGetLinkCBBySlot(&st_, task_, 3));
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
  // Slots 41 to 79 are free as well, yet the emptied slot 3 is taken first.
  EXPECT_EQ(3u, slot);
}

TEST_F(CdcTest, NewBlocksAsCreated) {
  uint32_t slot = 0;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
  CdcLink* l = VNGetLinkCBBySlot(&st_, task_, slot);
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(0, std::memcmp(l->eyeCatcher, "CDCLINK_", 8));
  EXPECT_EQ(2u, l->state);
  EXPECT_EQ(CDC_NO_HANDLE, l->service);
  for (const CdcLinkDirection& d : l->direction) {
    EXPECT_EQ(3u, d.state);
    EXPECT_EQ(CDC_NO_HANDLE, d.session);
    EXPECT_EQ(4096u, d.coalescingSize) << "the capture task's coalescing size";
    EXPECT_EQ(0u, d.sequence);
  }
  // A task whose class does not begin with "CAP" never coalesces.
  ServiceDefinition server;
  // This definition also carries 4096, so the zeros checked below come from its class and not from
  // a missing setting.
  CdcWorld::Define(&server, "SERVER", "SRV", 20, 0, 4096);
  CdcWorld other;
  TSK* t = other.Task(&server);
  ASSERT_EQ(1, world_.ops.allocLink(&st_, t, &slot));
  l = VNGetLinkCBBySlot(&st_, t, slot);
  EXPECT_EQ(0u, l->direction[0].coalescingSize);
  EXPECT_EQ(0u, l->direction[1].coalescingSize);
  // A task without a definition gets no coalescing either. The lookup below passes another task
  // than the one that allocated the link and still finds it.
  ASSERT_EQ(1, world_.ops.allocLink(&st_, other.Task(nullptr), &slot));
  EXPECT_EQ(0u, VNGetLinkCBBySlot(&st_, t, slot)->direction[1].coalescingSize);

  ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, &slot, 5));
  CdcConversation* c = world_.ops.convBySlot(&st_, task_, slot);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, std::memcmp(c->eyeCatcher, "CDCCONV_", 8));
  EXPECT_EQ(3u, c->state);
  EXPECT_EQ(5u, c->ownerValue);
}

TEST_F(CdcTest, SessionAddresses) {
  uint32_t slot = 0;
  // The address is cut at its slashes, giving host1 and 5001. The session belongs to no link yet,
  // so linkSlot holds CDC_NO_SLOT.
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &slot, 1, "TCP/host1/5001", 0));
  CdcSession* s = VNGetSessCBBySlot(&st_, task_, slot);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, std::memcmp(s->eyeCatcher, "CDCSESS_", 8));
  EXPECT_EQ(3u, s->state);
  EXPECT_EQ(1u, s->ownerValue);
  EXPECT_EQ(CDC_NO_SLOT, s->linkSlot);
  EXPECT_STREQ("host1", s->remoteHost);
  EXPECT_STREQ("host1", s->remoteHostCopy);
  EXPECT_EQ(5001, s->remotePort);
  EXPECT_NE(0u, s->waitEvent);
  EXPECT_EQ(0, isPosted(s->waitEvent)) << "the wait event is created not posted";

  // A null address is accepted and leaves the host empty and the port 0, unlike a malformed one,
  // which is refused.
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &slot, 0, nullptr, 1));
  s = VNGetSessCBBySlot(&st_, task_, slot);
  EXPECT_STREQ("", s->remoteHost);
  EXPECT_EQ(0, s->remotePort);
  EXPECT_EQ(1, s->creationFlag);

  // The longest host accepted is 134 characters; one of 135 is refused and not cut.
  const std::string longHost = "TCP/" + std::string(135, 'h') + "/1";
  const std::string fits = "TCP/" + std::string(134, 'h') + "/1";
  for (const char* bad : {"TCP/host1", "host1", longHost.c_str(), "TCP/h/99999"}) {
    SCOPED_TRACE(std::string(bad).substr(0, 20));
    StatusBlock st;
    EXPECT_EQ(0, world_.ops.allocSess(&st, task_, &slot, 1, bad, 0));
    EXPECT_EQ(8, st.usGenRC);
    EXPECT_EQ(0x00920031u, st.SpcRC);
  }
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &slot, 1, fits.c_str(), 0));
  EXPECT_EQ(std::string(134, 'h'), VNGetSessCBBySlot(&st_, task_, slot)->remoteHost);
  uint64_t *wait = nullptr, *heartbeat = nullptr;
  // The call returns pointers into the session block, not copies: the heartbeat word directly
  // follows waitEvent. They are no longer valid once the session is freed.
  ASSERT_EQ(1, VNGetSessHeartBeatInfo(&st_, task_, slot, &wait, &heartbeat));
  EXPECT_EQ(&VNGetSessCBBySlot(&st_, task_, slot)->waitEvent, wait);
  EXPECT_EQ(wait + 1, heartbeat);
  ASSERT_EQ(1, world_.ops.deallocSess(&st_, task_, &slot));
  // On failure both outputs are set to null, which clears the old pointers left in them by the
  // call above.
  EXPECT_EQ(0, VNGetSessHeartBeatInfo(&st_, task_, slot, &wait, &heartbeat));
  EXPECT_EQ(nullptr, wait);
  EXPECT_EQ(nullptr, heartbeat);
  EXPECT_EQ(1, world_.ops.deallocSess(&st_, task_, &slot)) << "an empty slot gives 1";
}

// The port of an address (a setting, so outside input) is the whole text after the second
// "/": decimal digits only, 1 to 65535; anything else refuses the address.
TEST_F(CdcTest, SessionPortsAreWholeDecimalNumbersFromOneTo65535) {
  struct Case {
    const char* address;
    int port;  // 0: refused
  };
  // Some values catch a careless conversion. 4294967377 is 2^32 + 81 and would pass as port 81 if
  // cut to 32 bits, 65536 would become 0 in 16 bits, and 080 has to be read as decimal 80, not as
  // octal.
  const Case cases[] = {{"TCP/h/1", 1},        {"TCP/h/65535", 65535}, {"TCP/h/080", 80},
                        {"TCP/h/12x", 0},      {"TCP/h/x12", 0},       {"TCP/h/", 0},
                        {"TCP/h/0", 0},        {"TCP/h/00000", 0},     {"TCP/h/65536", 0},
                        {"TCP/h/4294967377", 0}, {"TCP/h/-1", 0},      {"TCP/h/+80", 0},
                        {"TCP/h/ 80", 0},      {"TCP/h/80 ", 0},       {"TCP/h/80/1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    StatusBlock st{};
    uint32_t slot = CDC_NO_SLOT;
    const int rc = world_.ops.allocSess(&st, task_, &slot, 1, c.address, 0);
    if (c.port == 0) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(8, st.usGenRC);
      EXPECT_EQ(0x00920031u, st.SpcRC);
      continue;
    }
    ASSERT_EQ(1, rc);
    EXPECT_EQ(c.port, VNGetSessCBBySlot(&st_, task_, slot)->remotePort);
    EXPECT_STREQ("h", VNGetSessCBBySlot(&st_, task_, slot)->remoteHost);
    // Each accepted case frees its session, because the loops at the end expect both tables to be
    // empty.
    ASSERT_EQ(1, world_.ops.deallocSess(&st_, task_, &slot));
  }
  // The connection set-up refuses such an address before it creates or opens anything.
  uint32_t sess = CDC_NO_SLOT, link = CDC_NO_SLOT, bytes = 0;
  EXPECT_EQ(0, VNOpenCntl(&st_, task_, 0, "TCP/127.0.0.1/12x", nullptr, &sess, &link, 0, 1, &bytes));
  EXPECT_EQ(0x00920031u, st_.SpcRC);
  CdcAnchor* a = Anchor();
  for (uint32_t i = 0; i < a->sessionSlotCount; ++i) EXPECT_EQ(nullptr, a->sessionTable[i]) << i;
  for (uint32_t i = 0; i < a->linkSlotCount; ++i) EXPECT_EQ(nullptr, a->linkTable[i]) << i;
}

TEST_F(CdcTest, LookupsFindNothingOutsideTheTables) {
  uint32_t slot = 0;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &slot, 1, nullptr, 0));
  ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, &slot, 1));
  CdcAnchor* a = Anchor();
  const uint32_t counts[3] = {a->linkSlotCount, a->sessionSlotCount, a->conversationSlotCount};
  EXPECT_EQ(40u, counts[0]);
  EXPECT_EQ(10u, counts[1]);
  EXPECT_EQ(100u, counts[2]);
  for (int kind = 0; kind < 3; ++kind) {
    // Four kinds of miss: the no-slot value, the first index past the end, the one after it, and
    // slot 1, which lies inside the table but is empty because only one block of each kind was
    // allocated.
    for (uint32_t s : {CDC_NO_SLOT, counts[kind], counts[kind] + 1, 1u}) {
      SCOPED_TRACE(kind * 1000 + s);
      StatusBlock st;
      // The casts give the three branches one common type, which the conditional operator needs.
      const void* found = kind == 0   ? static_cast<const void*>(VNGetLinkCBBySlot(&st, task_, s))
                          : kind == 1 ? static_cast<const void*>(VNGetSessCBBySlot(&st, task_, s))
                                      : static_cast<const void*>(world_.ops.convBySlot(&st, task_, s));
      EXPECT_EQ(nullptr, found);
      EXPECT_EQ(0x00920014u, st.SpcRC);
    }
  }
}

TEST_F(CdcTest, LinksFoundBySocketAndSession) {
  uint32_t a = 0, b = 0, found = 99;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &a));
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &b));
  CdcLink* la = VNGetLinkCBBySlot(&st_, task_, a);
  CdcLink* lb = VNGetLinkCBBySlot(&st_, task_, b);
  // Both links share service 7, so only the session handles tell them apart in the searches by
  // socket.
  la->service = lb->service = 7;
  la->direction[0].session = 11;
  la->direction[1].session = 12;
  lb->direction[0].session = 21;
  lb->direction[1].session = 22;
  la->sessionSlot = lb->sessionSlot = 4;
  // Handle 22 is in direction 1 of the second link, so the match does not depend on direction 0.
  EXPECT_EQ(lb, VNGetLinkCBBySocket(&st_, task_, 7, 22, &found));
  EXPECT_EQ(b, found);
  EXPECT_EQ(nullptr, VNGetLinkCBBySocket(&st_, task_, 8, 22, &found));
  // Both links carry session slot 4, and the one in the lower slot is returned.
  EXPECT_EQ(la, VNGetLinkCBBySess(&st_, task_, 4, &found));
  EXPECT_EQ(a, found);
  EXPECT_EQ(nullptr, VNGetLinkCBBySess(&st_, task_, 5, &found));
  uint64_t out = 0;
  uint32_t seq = 0;
  // The link is found by its direction 0 handle, 21, and the call returns the handle of the other
  // direction, 22, with that direction's next number. The counter starts at 0 and the first number
  // given out is 1.
  EXPECT_EQ(1, VNGetLinkCOAndNextSeq(&st_, task_, 7, 21, &out, &seq));
  EXPECT_EQ(22u, out);
  EXPECT_EQ(1u, seq);
  EXPECT_EQ(0, VNGetLinkCOAndNextSeq(&st_, task_, 7, 22, &out, &seq)) << "direction 0 only";
}

TEST_F(CdcTest, NextSequenceNumbersFromTwoThreadsAreDistinctAndConsecutive) {
  uint32_t slot = 0;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
  CdcLink* l = VNGetLinkCBBySlot(&st_, task_, slot);
  l->service = 3;
  l->direction[0].session = 9;
  std::vector<uint32_t> got[2];
  // Each task appends only to its own vector, so the test needs no lock and the counter alone is
  // contended.
  ztest::RaceTwoTasks(&capture_, 10000, [&](int who, TSK* t, StatusBlock* st) {
    uint64_t out = 0;
    uint32_t seq = 0;
    if (VNGetLinkCOAndNextSeq(st, t, 3, 9, &out, &seq)) got[who].push_back(seq);
  });
  std::set<uint32_t> all(got[0].begin(), got[0].end());
  all.insert(got[1].begin(), got[1].end());
  // Two tasks with 10000 calls each give 20000 different values; with a lowest of 1 and a highest
  // of 20000 there can be no gap and no repeat.
  ASSERT_EQ(20000u, all.size());
  EXPECT_EQ(1u, *all.begin());
  EXPECT_EQ(20000u, *all.rbegin());
  EXPECT_EQ(20000u, l->direction[1].sequence);
}

TEST_F(CdcTest, AFreedBlockIsMarkedBeforeItGoesBack) {
  uint32_t slot = 0;
  ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, &slot, 1));
  // The pointer is kept past the freeing on purpose, to see what is left in the storage. Volatile
  // makes each check a real read of memory.
  auto* c = reinterpret_cast<volatile uint8_t*>(world_.ops.convBySlot(&st_, task_, slot));
  ASSERT_EQ(1, world_.ops.deallocConv(&st_, task_, &slot));
  // Overwriting the start of CDCCONV_ means that a stale pointer no longer shows a valid eye
  // catcher.
  EXPECT_EQ(0xFF, c[0]);
  EXPECT_EQ(0xFF, c[1]);
  EXPECT_EQ(0xFF, c[2]);
  EXPECT_EQ('C', c[3]) << "only the first three bytes";
  // Deallocating an empty session slot gives 1 instead, so callers cannot treat the two results
  // alike.
  EXPECT_EQ(0, world_.ops.deallocConv(&st_, task_, &slot)) << "an empty slot gives 0";
}

// Slots travel in 16 bits: a table stops at 65,535 slots.
TEST_F(CdcTest, SlotTablesStopAt65535Slots) {
  Unload();
  // 16 << 20 asks for 16 MiB. At 8 bytes a slot the largest table alone takes 524,280 bytes, and
  // fill allocates a new table while the old one is still held.
  Load(16u << 20);
  uint32_t slot = 0;
  ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, &slot, 1));
  CdcAnchor* a = Anchor();
  CdcConversation* first = world_.ops.convBySlot(&st_, task_, 0);
  // A full table of 40,960 slots grows to 65,535, not 81,920.
  auto fill = [&](uint32_t n) {
    StatusBlock st;
    auto** table = static_cast<CdcConversation**>(ASPoolAlloc(&st, a->pool, 8ull * n));
    ASSERT_NE(nullptr, table);
    for (uint32_t i = 0; i < n; ++i) table[i] = first;
    // The pointer and the count have to change together under the lock, or another user of the
    // table could index the new one with the old size.
    SpinLock(&a->conversationTableLock, 1, ZUK_TRIES_FOREVER);
    ASPoolFree(&st, a->pool, a->conversationTable);
    a->conversationTable = table;
    a->conversationSlotCount = n;
    SpinLock(&a->conversationTableLock, 0, 1);
  };
  fill(40960);
  ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, &slot, 1));
  // The new block takes the first slot added by the growth.
  EXPECT_EQ(40960u, slot);
  EXPECT_EQ(65535u, a->conversationSlotCount);
  fill(65535);
  StatusBlock st;
  // A full table at the limit is refused with an error, and its count stays as it was.
  EXPECT_EQ(0, world_.ops.allocConv(&st, task_, &slot, 1));
  EXPECT_EQ(8, st.usGenRC);
  EXPECT_EQ(0x00920030u, st.SpcRC);
  EXPECT_EQ(65535u, a->conversationSlotCount);
  // Leave a table that the scan may walk: only the first block.
  fill(100);
  // Slots 1 to 99 point to the block in slot 0, and a scan that met it more than once could free
  // it more than once.
  for (uint32_t i = 1; i < 100; ++i) a->conversationTable[i] = nullptr;
}

TEST_F(CdcLogTest, TheScanFreesClosedBlocksDropsDamagedOnesAndCountsTheRest) {
  uint32_t sess = 0, link = 0, conv = 0;
  ztest::CdcOps& ops = world_.ops;
  ASSERT_EQ(1, ops.allocSess(&st_, task_, &sess, 1, "TCP/h/1", 0));
  ASSERT_EQ(1, ops.allocLink(&st_, task_, &link));
  ASSERT_EQ(1, ops.allocConv(&st_, task_, &conv, 1));
  CdcLink* l = VNGetLinkCBBySlot(&st_, task_, link);
  // State 11 is what makes the scan free this link; the session keeps its creation state and so
  // survives.
  l->state = 11;
  CdcConversation* c = ops.convBySlot(&st_, task_, conv);
  std::memcpy(c->eyeCatcher, "BROKEN__", 8);
  // Drops the records logged while setting up, so that those read below come from the scan.
  sink_.Clear();
  ASSERT_EQ(1, VNScanAndFree(&st_, task_));
  EXPECT_EQ(nullptr, VNGetLinkCBBySlot(&st_, task_, link));
  EXPECT_EQ(nullptr, ops.convBySlot(&st_, task_, conv));
  EXPECT_NE(nullptr, VNGetSessCBBySlot(&st_, task_, sess));
  std::vector<ztest::RecordView> all = Records(3);
  std::vector<std::string> info;
  size_t damaged = 0;
  for (ztest::RecordView& r : all) {
    // The word at offset 28 tells the records apart: 0x0092000F marks the scan's messages and
    // 0x00920024 the dump of the damaged block.
    if (r.At<uint32_t>(28) == 0x0092000F) info.push_back(r.data());
    if (r.At<uint32_t>(28) == 0x00920024) damaged = r.dataLength();
  }
  ASSERT_EQ(2u, info.size());
  // Only the start is compared, because more text may follow the first line. The summary below is
  // compared whole: the session is the one block left, and the dropped conversation is not
  // counted.
  EXPECT_EQ(0u, info[0].find("Deallocate link slot 0 state 11\n")) << info[0];
  EXPECT_EQ("Remaining sesss: 1\n          links: 0\n          convs: 0", info[1]);
  EXPECT_EQ(sizeof(CdcConversation) + 32, damaged) << "the block and 16 bytes each side";
}

}  // namespace

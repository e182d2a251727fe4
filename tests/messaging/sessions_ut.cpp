// Session entries of a service: slots (the session count plus one), the ring search from the
// next-slot hint, use counts, sharing by target, copies that own their blocks, and the checks
// of the look-up from a slot number.
#include "transport_support.h"
#include "zuk_storage.h"

namespace {

using ztest::expectRefused;

// Tests the calls that take, share, copy, look up and release a service's session entries. Setup
// registers a service for two sessions and finds its SRV; the tests then read the slot table, the
// count of active entries and the next-slot hint in that SRV directly, to check what a call
// changed beside its result. GetSessEntry fills slots, PoolSessEntry and DupSessEntry build on
// entries already there, and RelSessEntry takes them out again. The tests give back the entries
// they took before teardown removes the service.
class Sessions : public ztest::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    svc_ = reg("KREC/sessions", 0, 2);
    ASSERT_NE(0u, svc_);
    srv_ = ztest::entryOf(svc_);
  }
  void TearDown() override {
    dereg(&svc_);
    TransportTest::TearDown();
  }
  VcRequest target(const char* part1) {
    // Zeroing first leaves the fields not filled here empty, so two requests with the same part1
    // name the same target.
    VcRequest r{};
    r.ulOptions = 0x100;
    std::strcpy(r.cParts[0], "KREC");
    std::strcpy(r.cParts[1], part1);
    return r;
  }
  uint64_t svc_ = 0;
  SRV* srv_ = nullptr;
};

TEST_F(Sessions, TwoSessionsHaveThreeSlotsAndTheFourthFails) {
  EXPECT_EQ(3u, srv_->ulNumSessions);
  VcRequest r = target("a");
  // Changed before the first entry is made, since a new entry takes over the service's buffer size
  // (777 below).
  srv_->ulBufferSize = 777;
  uint64_t slot[3];
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &slot[i]));
    EXPECT_EQ(i, slot[i]);
  }
  EXPECT_EQ(3u, srv_->ulNumActiveSessions);
  uint64_t more = 5;
  // A refused request must not disturb the count, which stays at 3.
  EXPECT_EQ(0, GetSessEntry(&st_, srv_, &r, &more));
  expectRefused(st_, ZUK_VC_NO_SLOT);
  EXPECT_EQ(3u, srv_->ulNumActiveSessions);

  SES* s = srv_->slots[1];
  EXPECT_STREQ("SES", s->cEye);
  EXPECT_EQ(1u, s->ulSlot);
  EXPECT_EQ(1u, s->ulUseCount);
  EXPECT_EQ(0x100u, s->ulOptions);
  EXPECT_EQ(srv_->ulProtocol, s->ulProtocol);
  EXPECT_EQ(777u, s->ulBufferSize);
  EXPECT_EQ(srv_, s->pService);
  EXPECT_STREQ("a", s->cParts[1]);
  EXPECT_NE(0u, s->sem[0]);
  EXPECT_EQ(0, isPosted(s->sem[0]));  // created set
  // By reference, because the call takes the address of the caller's variable and clears it on the
  // last release.
  for (uint64_t& x : slot) ASSERT_EQ(1, RelSessEntry(&st_, srv_, &x));
  EXPECT_EQ(0u, srv_->ulNumActiveSessions);
}

TEST_F(Sessions, TheSearchGoesOnBehindTheLastSlotGiven) {
  VcRequest r = target("a");
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &a));
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &b));
  // Slots 0 and 1 are given, so the hint is 2. Releasing slot 0 does not pull it back: the next
  // request gets 2, the hint becomes (2 + 1) mod 3 = 0, and the request after that gets the freed
  // slot.
  EXPECT_EQ(2u, srv_->ulNextSlot);
  uint64_t freed = a;
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &freed));
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &c));
  EXPECT_EQ(2u, c);  // not the freed slot 0
  EXPECT_EQ(0u, srv_->ulNextSlot);  // wrapped
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &a));
  EXPECT_EQ(0u, a);
  for (uint64_t* x : {&a, &b, &c}) ASSERT_EQ(1, RelSessEntry(&st_, srv_, x));
}

TEST_F(Sessions, ReleaseDropsOneUseAtATime) {
  VcRequest filler = target("filler");
  uint64_t first = 0;
  // Fills slot 0 so that the shared entry gets slot 1. The last release sets the variable to 0,
  // and that can be told from an untouched variable only if the slot was not 0.
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &filler, &first));
  VcRequest r = target("shared");
  uint64_t slot = 0;
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &slot));
  ASSERT_EQ(1u, slot);
  // No slot has the number 9, so finding 1 here afterwards shows that the call stored it.
  uint64_t again = 9;
  ASSERT_EQ(1, PoolSessEntry(&st_, srv_, &r, &again, 1));  // shared by its target
  EXPECT_EQ(slot, again);
  SES* s = srv_->slots[slot];
  EXPECT_EQ(2u, s->ulUseCount);
  uint64_t var = slot;
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &var));
  EXPECT_EQ(slot, var);  // still in use: kept, variable untouched
  EXPECT_EQ(s, srv_->slots[slot]);
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &var));
  EXPECT_EQ(0u, var);
  EXPECT_EQ(nullptr, srv_->slots[slot]);
  // By now var is 0, the filler's slot; a release through it would drop the filler instead of
  // asking for the empty slot 1.
  uint64_t gone = slot;
  EXPECT_EQ(0, RelSessEntry(&st_, srv_, &gone));
  expectRefused(st_, ZUK_VC_BAD_SESSION);

  // Without the reuse flag only an entry nobody uses is shared; released ones have left.
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &slot));
  // Only two of the three slots are taken, yet the answer is "no slot": the call shares an entry
  // and does not make one. The matching entry has use count 1, which rules it out with flag 0.
  EXPECT_EQ(0, PoolSessEntry(&st_, srv_, &r, &again, 0));
  expectRefused(st_, ZUK_VC_NO_SLOT);
  VcRequest other = target("other");
  // Flag 1 admits entries in use, but none of them has this target.
  EXPECT_EQ(0, PoolSessEntry(&st_, srv_, &other, &again, 1));
  expectRefused(st_, ZUK_VC_NO_SLOT);
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &slot));
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &first));
}

TEST_F(Sessions, AKeptEntryLeavesItsSlotAndTheCountFollows) {
  VcRequest r = target("kept");
  r.ulOptions = ZUK_VCOPT_KEEP_ENTRY;
  uint64_t slot = 0;
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &slot));
  // Taken before the release, which empties the slot; afterwards this pointer is the test's one
  // way to reach the entry.
  SES* s = srv_->slots[slot];
  uint64_t var = slot;
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &var));
  EXPECT_EQ(nullptr, srv_->slots[slot]);
  EXPECT_EQ(0u, srv_->ulNumActiveSessions);  // the slot is free again
  EXPECT_EQ("XXXX", std::string(s->cEye, 4));  // released but allocated for the module
  EXPECT_EQ(0u, s->ulUseCount);
  StatusBlock ig;
  // The entry has left the table, so the test must free it or it would leak.
  ASMemFree(&ig, s);
}

TEST_F(Sessions, ACopyOwnsItsOwnBlocks) {
  VcRequest r = target("dup");
  uint64_t slot = 0;
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &slot));
  SES* s = srv_->slots[slot];
  // Set after the entry was made, so the copy can get 42 only from the entry itself, not from a
  // request.
  s->ulState = 42;
  // Allocated with ASMemAlloc because the entry owns the word from here on and its release frees
  // it.
  s->pExtWord = static_cast<VcExtWord*>(ASMemAlloc(&st_, sizeof(VcExtWord)));
  *s->pExtWord = VcExtWord{1, 0, 7};
  uint64_t copy = 0;
  ASSERT_EQ(1, DupSessEntry(&st_, srv_, s, &copy));
  EXPECT_NE(slot, copy);
  SES* c = srv_->slots[copy];
  EXPECT_EQ(copy, c->ulSlot);
  EXPECT_EQ(1u, c->ulUseCount);
  EXPECT_EQ(42u, c->ulState);
  EXPECT_STREQ("dup", c->cParts[1]);
  EXPECT_NE(s->sem[0], c->sem[0]);
  ASSERT_NE(nullptr, c->pExtWord);
  // A different address with the same content shows a copied block; a copied pointer would leave
  // two entries freeing one block.
  EXPECT_NE(s->pExtWord, c->pExtWord);
  EXPECT_EQ(7u, c->pExtWord->ulThird);
  EXPECT_EQ(2u, srv_->ulNumActiveSessions);
  // Releasing both frees each entry's own word once (the sanitizers would see a second free).
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &copy));
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &slot));

  SES dead{};
  EXPECT_EQ(0, DupSessEntry(&st_, srv_, &dead, &copy));  // use count 0
  expectRefused(st_, ZUK_VC_BAD_SESSION);
  EXPECT_EQ(0, DupSessEntry(&st_, srv_, nullptr, &copy));
  expectRefused(st_, ZUK_VC_BAD_SESSION);
}

TEST_F(Sessions, LookUpFromASlotChecksEverything) {
  VcRequest r = target("x");
  uint64_t slot = 0;
  ASSERT_EQ(1, GetSessEntry(&st_, srv_, &r, &slot));
  SES* out = nullptr;
  ASSERT_EQ(1, GetSessPtr(&st_, srv_, &slot, &out));
  EXPECT_EQ(srv_->slots[slot], out);

  // With slot 0 taken, 2 is inside the table but empty, 3 is the first number outside it, and the
  // largest value would wrap to 0 if a check added 1 before comparing.
  uint64_t empty = 2, beyond = 3, huge = ~0ull;
  EXPECT_EQ(0, GetSessPtr(&st_, srv_, &empty, &out));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, GetSessPtr(&st_, srv_, &beyond, &out));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, GetSessPtr(&st_, srv_, &huge, &out));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, GetSessPtr(&st_, nullptr, &slot, &out));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  // A made-up address near zero has to be refused by its value, since reading through it would
  // normally fault.
  EXPECT_EQ(0, GetSessPtr(&st_, reinterpret_cast<SRV*>(uintptr_t{257}), &slot, &out));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, GetSessPtr(&st_, srv_, nullptr, &out));
  expectRefused(st_, ZUK_VC_BAD_SESSION);
  EXPECT_EQ(0, GetSessPtr(&st_, srv_, &slot, nullptr));
  expectRefused(st_, ZUK_VC_MISSING(4));
  // The refused calls must leave slot as it is, because the last line releases the entry through
  // it.
  EXPECT_EQ(0, GetSessEntry(&st_, reinterpret_cast<SRV*>(uintptr_t{8}), &r, &slot));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, GetSessEntry(&st_, srv_, nullptr, &slot));
  expectRefused(st_, ZUK_VC_BAD_SESSION);
  ASSERT_EQ(1, RelSessEntry(&st_, srv_, &slot));
}

}  // namespace

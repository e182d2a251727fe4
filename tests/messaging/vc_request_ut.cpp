// The request block each VC routine hands its module, pinned at its byte offsets through a
// recording module, and what each routine makes of the module's answers.
#include "transport_support.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace {

using ztest::wordAt;
using ztest::zeroAt;

// Adds to the recording fixture a check of the unused areas and access to the service's table
// entry. The tests make a call, fetch the recorder's copy of the request and compare it by byte
// offset, so a moved field fails even if its name is kept.
class VcRequests : public ztest::RecordingTest {
 protected:
  // The areas that no routine fills.
  void expectZeroAreas(const VcRequest& r) {
    // The ranges leave out the options word at 88, the code word at 120 and the argument areas
    // that begin at 128 and 736. Tests check the unused parts of those themselves, as they differ
    // by routine.
    EXPECT_TRUE(zeroAt(r, 0, 88));
    EXPECT_TRUE(zeroAt(r, 96, 24));
    EXPECT_TRUE(zeroAt(r, 712, 24));
    EXPECT_TRUE(zeroAt(r, 784, 16));
  }
  // The handle is the entry's address, so this is usable only while svc_ is registered; after
  // VCDeReg it would be null.
  SRV* srv() { return ztest::entryOf(svc_); }
};

TEST_F(VcRequests, RegisterHandsTheNameAndTheLogHandlesToInit) {
  // These two are global and outlast the test. They are put back straight after the registration
  // and before the first ASSERT, which could leave the function early.
  uint64_t savedInit = hInitPH, savedLog = hLogPH;
  hInitPH = 0x1111222233334444ull;
  hLogPH = 0x5555666677778888ull;
  uint64_t svc = reg("KREC/init", 0x2101, 7);
  hInitPH = savedInit;
  hLogPH = savedLog;
  ASSERT_NE(0u, svc);
  VcRequest r = rec_->last(VC_REQ_INIT);
  EXPECT_EQ(1u, wordAt(r, 120));
  EXPECT_EQ(0x2101u, wordAt(r, 88));
  // The word at 640 is an address, not text, and is followed while the service is still
  // registered.
  EXPECT_STREQ("KREC/init", reinterpret_cast<const char*>(wordAt(r, 640)));
  EXPECT_EQ(0x1111222233334444ull, wordAt(r, 648));
  EXPECT_EQ(0x5555666677778888ull, wordAt(r, 656));
  // The eight parts of 64 bytes (128 to 639) belong to opening a session. Registering hands the
  // name over whole.
  EXPECT_TRUE(zeroAt(r, 128, 512));
  EXPECT_TRUE(zeroAt(r, 664, 104));
  expectZeroAreas(r);
  // The entry holds one session more than was asked for: 7 gives 8.
  EXPECT_EQ(8u, ztest::entryOf(svc)->ulNumSessions);
  EXPECT_EQ(0x2101u, ztest::entryOf(svc)->ulOptions);
  // The fixture deregisters only svc_ and then expects an empty registry, so a further service has
  // to be removed by its test.
  dereg(&svc);
}

// A target and the parts expected from it, in order. Parts beyond the list must be empty.
struct SplitCase {
  const char* target;
  std::vector<std::string> parts;
};

// A slash separates parts. Quotes shield the slashes between them and are dropped, and a quote
// left open runs to the end of the target. Eight parts is the most that fits.
TEST_F(VcRequests, OpenSplitsTheTargetIntoParts) {
  const SplitCase cases[] = {
      {"TCP/myhost/5001", {"TCP", "myhost", "5001"}},
      {"lcl/CLILOG", {"lcl", "CLILOG"}},
      {"TCP/\"a/b\"/5001", {"TCP", "a/b", "5001"}},
      {"X/\"quoted\"", {"X", "quoted"}},
      {"X/\"open/to/the/end", {"X", "open/to/the/end"}},
      {"a/b/c/d/e/f/g/h", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"lcl/", {"lcl", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    uint64_t session = open(c.target);
    VcRequest r = rec_->last(VC_REQ_OPEN);
    // Looks at all eight parts, so leftovers in unused ones are caught as well.
    for (size_t i = 0; i < 8; ++i) {
      std::string want = i < c.parts.size() ? c.parts[i] : "";
      EXPECT_EQ(want, std::string(r.cParts[i], strnlen(r.cParts[i], 64))) << i;
      // The rest of a part must be zero to its last byte. For "myhost" in part 1 that is 58 bytes
      // from offset 128 + 64 + 6 = 198.
      EXPECT_TRUE(zeroAt(r, 128 + 64 * i + want.size(), 64 - want.size())) << i;
    }
    uint64_t s = session;
    // The service was registered for 4 sessions and the table has seven targets, so the slot is
    // given back on every pass.
    ASSERT_EQ(1, VCClose(&st_, &svc_, &s));
  }
  // A part of exactly 64 characters fills its part without a terminator.
  std::string full = "P/" + std::string(64, 'q') + "/z";
  uint64_t session = open(full.c_str());
  VcRequest r = rec_->last(VC_REQ_OPEN);
  // Compared as 64 raw bytes, because reading the part as a C string would run on into the next
  // one at offset 256.
  EXPECT_EQ(std::string(64, 'q'), ztest::byteAt(r, 128 + 64, 64));
  EXPECT_EQ("z", std::string(r.cParts[2]));
  ASSERT_EQ(1, VCClose(&st_, &svc_, &session));
}

TEST_F(VcRequests, TargetsThatDoNotFitTheParts) {
  // The index is that of the offending part, counted from 0.
  struct Bad {
    std::string target;
    uint32_t why;
    uint32_t index;
  };
  // A trailing slash opens one more part even if it is empty: "lcl/" has two parts and is
  // accepted, but after eight parts it begins a ninth, index 8. The length cases go just over the
  // limit of 64 with 65 characters, and the quoted one shows that quotes do not lift it.
  const Bad cases[] = {
      {"a/b/c/d/e/f/g/h/i", ZUK_VC_SPLIT_TOO_MANY_PARTS, 8},
      {"a/b/c/d/e/f/g/h/", ZUK_VC_SPLIT_TOO_MANY_PARTS, 8},
      {"TCP/" + std::string(65, 'h') + "/1", ZUK_VC_SPLIT_PART_TOO_LONG, 1},
      {std::string(65, 'h'), ZUK_VC_SPLIT_PART_TOO_LONG, 0},
      {"X/\"" + std::string(70, 'q') + "\"", ZUK_VC_SPLIT_PART_TOO_LONG, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Starts at 5 so that the 0 expected below proves the refusal cleared it.
    uint64_t session = 5, size = 1, options = 0;
    EXPECT_EQ(0, VCOpen(&st_, &svc_, &session, c.target.c_str(), &size, &options));
    EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
    EXPECT_EQ(ZUK_VC_ADDRESS_MALFORMED, st_.SpcRC);
    EXPECT_EQ(c.why, st_.ulData[0]);
    EXPECT_EQ(c.index, st_.ulData[1]);
    EXPECT_EQ(0u, session);
  }
  EXPECT_EQ(0, rec_->calls(VC_REQ_OPEN));  // refused before the module
}

TEST_F(VcRequests, OpenHandsOverSizeAndOptionsAndGetsThemBack) {
  // 77 is no slot of this service, so the 0 expected after the open must have been written by the
  // call.
  uint64_t session = 77, size = 0x10000, options = 0x0003;
  ASSERT_EQ(1, VCOpen(&st_, &svc_, &session, "KREC/peer", &size, &options));
  VcRequest r = rec_->last(VC_REQ_OPEN);
  // Compared with the bare number, not the VC_REQ_ name, so renumbering the constants makes the
  // test fail.
  EXPECT_EQ(3u, wordAt(r, 120));
  EXPECT_EQ(0x0003u, wordAt(r, 88));  // the caller's word, not the service's
  EXPECT_EQ(0x10000u, wordAt(r, 640));
  EXPECT_TRUE(zeroAt(r, 648, 120));
  expectZeroAreas(r);
  EXPECT_EQ(0x8003u, options);  // as the module changed it
  EXPECT_EQ(0u, session);       // the slot the module made
  EXPECT_EQ(1u, srv()->ulNumActiveSessions);

  ASSERT_EQ(1, VCClose(&st_, &svc_, &session));
  EXPECT_EQ(0u, session);
  VcRequest c = rec_->last(VC_REQ_CLOSE);
  EXPECT_EQ(4u, wordAt(c, 120));
  EXPECT_EQ(0u, wordAt(c, 688));
  // Between 128 and the session word at 688 a close leaves everything empty.
  EXPECT_TRUE(zeroAt(c, 128, 560));
  expectZeroAreas(c);

  StatusBlock refusal{};
  ZukStatusSet(&refusal, 8, 1, 0x00691234u, 1, 2);
  // Result 0 with a status makes the module refuse. The status must reach the caller unchanged and
  // the session variable must drop from 5 to 0.
  rec_->script(VC_REQ_OPEN, 0, &refusal);
  session = 5;
  EXPECT_EQ(0, VCOpen(&st_, &svc_, &session, "KREC/peer", &size, &options));
  EXPECT_EQ(0x00691234u, st_.SpcRC);
  EXPECT_EQ(0u, session);
}

TEST_F(VcRequests, ReceivesCarryLengthBufferWaitWordAndSession) {
  uint64_t session = open();
  char buffer[64];
  uint64_t length = sizeof buffer, received = 9, kind = 0;
  uint32_t wait = 2500;
  uint64_t word = 0xABCDEF;
  // The module is told to report 40 bytes, fewer than the 64 offered, so the count returned can't
  // be mistaken for the length passed in.
  rec_->script(VC_REQ_GET, 1, nullptr, ZUK_EV_DATA, 40);
  ASSERT_EQ(1, VCGet(&st_, &svc_, &session, &length, buffer, &received, &kind, &wait, word));
  VcRequest r = rec_->last(VC_REQ_GET);
  EXPECT_EQ(5u, wordAt(r, 120));
  EXPECT_EQ(64u, wordAt(r, 640));
  // The caller's own buffer address is passed on, with no buffer in between.
  EXPECT_EQ(reinterpret_cast<uint64_t>(buffer), wordAt(r, 648));
  EXPECT_EQ(2500u, wordAt(r, 664));
  EXPECT_EQ(0xABCDEFu, wordAt(r, 680));
  EXPECT_EQ(session, wordAt(r, 688));
  // Covers the four extended words at 736 to 767, which a plain receive leaves at zero.
  EXPECT_TRUE(zeroAt(r, 696, 72));
  expectZeroAreas(r);
  EXPECT_EQ(ZUK_EV_DATA, kind);
  EXPECT_EQ(40u, received);

  // No wait given: the largest 32-bit value. Kinds without bytes report none.
  rec_->script(VC_REQ_GET, 1, nullptr, ZUK_EV_CLOSED, 40);
  ASSERT_EQ(1, VCGet(&st_, &svc_, &session, &length, buffer, &received, &kind, nullptr, 0));
  EXPECT_EQ(4294967295u, wordAt(rec_->last(VC_REQ_GET), 664));
  EXPECT_EQ(ZUK_EV_CLOSED, kind);
  EXPECT_EQ(0u, received);

  // Without a kind variable the call fails even when the module succeeded.
  rec_->script(VC_REQ_GET, 1, nullptr, ZUK_EV_DATA, 40);
  EXPECT_EQ(0, VCGet(&st_, &svc_, &session, &length, buffer, &received, nullptr, &wait, 0));
  EXPECT_EQ(40u, received);
  // Success is the value 1 only; a failure stores the module's count and status.
  rec_->script(VC_REQ_GET, 2, nullptr, ZUK_EV_DATA, 12);
  EXPECT_EQ(0, VCGet(&st_, &svc_, &session, &length, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(12u, received);
  StatusBlock warn{};
  ZukStatusSet(&warn, 4, 1, 0x00690099u, 0, 0);
  // Result and status are independent: the module returns 1 together with a warning, and the
  // caller gets both.
  rec_->script(VC_REQ_GET, 1, &warn, ZUK_EV_DATA, 3);
  ASSERT_EQ(1, VCGet(&st_, &svc_, &session, &length, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(4u, st_.usGenRC);  // copied back also on success
  EXPECT_EQ(0x00690099u, st_.SpcRC);
  ASSERT_EQ(1, VCClose(&st_, &svc_, &session));
}

// Word 1 is passed by value and comes after word 2 in the argument list; the others are passed by
// address. The request puts them in numeric order from 736, so 11, 22, 33 and 44 must appear 8
// bytes apart.
TEST_F(VcRequests, ExtendedReceivesCarryTheFourWords) {
  uint64_t session = open();
  char buffer[8];
  uint64_t length = 8, received = 0, kind = 0, w2 = 22, w3 = 33, w4 = 44;
  // The last argument is the value the module puts in word 4.
  rec_->script(VC_REQ_GET, 1, nullptr, ZUK_EV_DATA, 8, 0, 0, 4444);
  ASSERT_EQ(1, VCExtGet(&st_, &svc_, &session, &length, buffer, &w2, 11, &w3, &w4, &received,
                        &kind, nullptr, 0));
  VcRequest r = rec_->last(VC_REQ_GET);
  EXPECT_EQ(11u, wordAt(r, 736));
  EXPECT_EQ(22u, wordAt(r, 744));
  EXPECT_EQ(33u, wordAt(r, 752));
  EXPECT_EQ(44u, wordAt(r, 760));
  EXPECT_EQ(4444u, w4);  // word 4 comes back
  EXPECT_EQ(8u, received);
  ASSERT_EQ(1, VCClose(&st_, &svc_, &session));
}

// The module's result and kind, then the result and byte count the caller must see. The module
// reports 30 bytes in every row.
struct AnyCase {
  int rc;
  uint64_t kind;
  int result;
  uint64_t received;
};

TEST_F(VcRequests, ReceiveOnAnySessionMapsTheModulesAnswers) {
  // A module result of 0 still becomes success for NOTHING, CLOSED and 64, but stays a failure for
  // 128 and DATA. The count depends on the kind alone: DATA and CONNECT keep the 30, even when
  // DATA fails, and the other kinds report 0.
  const AnyCase cases[] = {
      {1, ZUK_EV_DATA, 1, 30},    {1, ZUK_EV_NOTHING, 1, 0}, {1, ZUK_EV_CONNECT, 1, 30},
      {1, ZUK_EV_CLOSED, 1, 0},   {1, ZUK_EV_64, 1, 0},      {1, ZUK_EV_128, 1, 0},
      {0, ZUK_EV_NOTHING, 1, 0},  {0, ZUK_EV_CLOSED, 1, 0},  {0, ZUK_EV_64, 1, 0},
      {0, ZUK_EV_128, 0, 0},      {0, ZUK_EV_DATA, 0, 30},
  };
  char buffer[64];
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rc << "/" << c.kind);
    rec_->script(VC_REQ_GETANY, c.rc, nullptr, c.kind, 30, 3);
    // Session 1 is not open; the routine passes it on without needing a slot. It differs from the
    // scripted 3 so that the value sent and the value returned can be told apart.
    uint64_t session = 1, length = sizeof buffer, received = 99, kind = 0;
    uint32_t wait = 10;
    EXPECT_EQ(c.result, VCGetAny(&st_, &svc_, &session, &length, buffer, &received, &kind, &wait,
                                 0x77));
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.received, received);
    EXPECT_EQ(3u, session);  // the module's session of the event
  }
  VcRequest r = rec_->last(VC_REQ_GETANY);
  EXPECT_EQ(6u, wordAt(r, 120));
  EXPECT_EQ(1u, wordAt(r, 688));  // the session of interest went in
  EXPECT_EQ(10u, wordAt(r, 664));
  EXPECT_EQ(0x77u, wordAt(r, 680));
  expectZeroAreas(r);
  // 12345 is not a registered handle. This routine has its own reason for that, where VCPut,
  // VCOpen and VCClose give ZUK_VC_BAD_SERVICE.
  uint64_t gone = 12345, session = 0, length = 8, received = 0, kind = 0;
  EXPECT_EQ(0, VCGetAny(&st_, &gone, &session, &length, buffer, &received, &kind, nullptr, 0));
  ztest::expectRefused(st_, ZUK_VC_ANY_NOT_FOUND);
}

TEST_F(VcRequests, SendsCarryLengthDataFlagAndWords) {
  uint64_t session = open();
  const char data[] = "payload";
  // Seven characters, without the terminator.
  uint64_t length = 7, sent = 0;
  ASSERT_EQ(1, VCPut(&st_, &svc_, &session, &length, data, &sent));
  VcRequest r = rec_->last(VC_REQ_PUT);
  EXPECT_EQ(7u, wordAt(r, 120));
  EXPECT_EQ(7u, wordAt(r, 640));
  EXPECT_EQ(reinterpret_cast<uint64_t>(data), wordAt(r, 648));
  // This word is what separates the two sends: 1 from VCPut and 0 from VCPut1. VCExtPut sends 1 as
  // well.
  EXPECT_EQ(1u, wordAt(r, 680));
  EXPECT_EQ(session, wordAt(r, 688));
  EXPECT_TRUE(zeroAt(r, 656, 24));
  EXPECT_TRUE(zeroAt(r, 736, 32));
  expectZeroAreas(r);
  EXPECT_EQ(7u, sent);

  ASSERT_EQ(1, VCPut1(&st_, &svc_, &session, &length, data, &sent));
  EXPECT_EQ(0u, wordAt(rec_->last(VC_REQ_PUT), 680));
  uint64_t zero = 0;
  EXPECT_EQ(1, VCPut1(&st_, &svc_, &session, &zero, nullptr, &sent));  // VCPut1 takes 0

  // The flags word has two uses: it lets this send of length 0 pass, and it travels to the module
  // as word 3 at offset 752.
  uint64_t w2 = 2, flags = 0x200, w4 = 4;
  ASSERT_EQ(1, VCExtPut(&st_, &svc_, &session, &zero, nullptr, &w2, 1, &flags, &w4, &sent));
  r = rec_->last(VC_REQ_PUT);
  EXPECT_EQ(1u, wordAt(r, 680));
  EXPECT_EQ(1u, wordAt(r, 736));
  EXPECT_EQ(2u, wordAt(r, 744));
  EXPECT_EQ(0x200u, wordAt(r, 752));
  EXPECT_EQ(4u, wordAt(r, 760));

  // A partial send and a refusal: the count taken and the module's status come back.
  StatusBlock busy{};
  ZukStatusSet(&busy, 8, 1, 0x00690020u, 0xEFFF, 0);
  // The module takes 3 of the 7 bytes and returns 0. The call fails, yet the count tells the
  // caller how much went out.
  rec_->script(VC_REQ_PUT, 0, &busy, 0, 3);
  EXPECT_EQ(0, VCPut(&st_, &svc_, &session, &length, data, &sent));
  EXPECT_EQ(3u, sent);
  EXPECT_EQ(0xEFFFu, st_.ulData[0]);
  ASSERT_EQ(1, VCClose(&st_, &svc_, &session));
}

TEST_F(VcRequests, AcceptTakeAndGive) {
  uint64_t session = 4, fresh = 77;
  // The last value scripted is the new session, which the routine stores in fresh. Session 4 is
  // not open, and the request reaches the module all the same.
  rec_->script(VC_REQ_ACCEPT, 1, nullptr, 0, 0, 0, 3);
  ASSERT_EQ(1, VCAccept(&st_, &svc_, &session, &fresh));
  VcRequest a = rec_->last(VC_REQ_ACCEPT);
  EXPECT_EQ(16u, wordAt(a, 120));
  EXPECT_EQ(4u, wordAt(a, 688));
  EXPECT_TRUE(zeroAt(a, 128, 552));
  EXPECT_EQ(3u, fresh);

  uint64_t other = reg("KREC/handing");
  ASSERT_NE(0u, other);
  rec_->script(VC_REQ_TAKE, 1, nullptr, 0, 0, 0, 2);
  uint64_t taken = 9;
  ASSERT_EQ(1, VCTake(&st_, &svc_, &taken, &other, "name"));
  VcRequest t = rec_->last(VC_REQ_TAKE);
  EXPECT_EQ(8u, wordAt(t, 120));
  // The handing service travels as its handle value, the name at 648 as an address.
  EXPECT_EQ(other, wordAt(t, 640));
  EXPECT_STREQ("name", reinterpret_cast<const char*>(wordAt(t, 648)));
  EXPECT_EQ(2u, taken);
  rec_->script(VC_REQ_TAKE, 0, nullptr);
  EXPECT_EQ(0, VCTake(&st_, &svc_, &taken, &other, "name"));
  EXPECT_EQ(0u, taken);  // set to 0 first

  // Session 1 and not 0, so that a session number placed in the request at 688 would break the
  // zero check below.
  uint64_t s = 1;
  ASSERT_EQ(1, VCGive(&st_, &svc_, &s));
  VcRequest g = rec_->last(VC_REQ_GIVE);
  EXPECT_EQ(9u, wordAt(g, 120));
  EXPECT_TRUE(zeroAt(g, 128, 640));  // only the code and the options
  dereg(&other);
}

TEST_F(VcRequests, InfoCarriesKindOutputAndTheCallersDetailWords) {
  uint64_t session = 0x1234567800000003ull;
  char out[32];
  uint32_t returned = 5;
  // The detail words of the status are input here and must be set before the call, which hands
  // them on at 696 and 704.
  st_.ulData[0] = 0xD0;
  st_.ulData[1] = 0xD1;
  ASSERT_EQ(1, VCInfo(&st_, &svc_, &session, 3, out, sizeof out, &returned));
  VcRequest r = rec_->last(VC_REQ_INFO);
  EXPECT_EQ(18u, wordAt(r, 120));
  EXPECT_EQ(3u, wordAt(r, 640));
  EXPECT_EQ(reinterpret_cast<uint64_t>(out), wordAt(r, 648));
  EXPECT_EQ(32u, wordAt(r, 656));
  // The module gets the address of the caller's length variable and can write to it directly.
  EXPECT_EQ(reinterpret_cast<uint64_t>(&returned), wordAt(r, 664));
  EXPECT_EQ(3u, wordAt(r, 688));  // the low 32 bits
  EXPECT_EQ(0xD0u, wordAt(r, 696));
  EXPECT_EQ(0xD1u, wordAt(r, 704));
  StatusBlock refusal{};
  ZukStatusSet(&refusal, 8, 1, 0x00690015u, 0, 0);
  rec_->script(VC_REQ_INFO, 0, &refusal);
  EXPECT_EQ(0, VCInfo(&st_, &svc_, &session, 9, out, sizeof out, &returned));
  // A refused query reports length 0, whatever the variable held before.
  EXPECT_EQ(0u, returned);
  EXPECT_EQ(0x00690015u, st_.SpcRC);
}

// Two sessions are left open and the module refuses both the closes and the ending. Deregistering
// must succeed anyway, or a failing module could keep a service in the table.
TEST_F(VcRequests, DeregisterClosesEverySessionThenEnds) {
  uint64_t a = open(), b = open();
  EXPECT_EQ(2u, srv()->ulNumActiveSessions);
  StatusBlock refusal{};
  ZukStatusSet(&refusal, 8, 1, 0x00690030u, 0, 0);
  rec_->script(VC_REQ_TERM, 0, &refusal);
  rec_->script(VC_REQ_CLOSE, 0, nullptr);  // emptied whatever the answer
  EXPECT_EQ(1, VCDeReg(&st_, &svc_));
  // With the handle at 0 the fixture's TearDown skips its own deregistration, and its registry
  // check then confirms that the entry is gone.
  EXPECT_EQ(0u, svc_);
  EXPECT_EQ(0x00690030u, st_.SpcRC);  // the refusal shows
  EXPECT_NE(a, b);
}

// The pair of words depends on the service's side: opening gives 0 and 1 without ZUK_VCOPT_CLIENT,
// and 1 and 0 with it.
TEST_F(VcRequests, ExtendedWordsAreMadeOnOpenAndAccept) {
  uint64_t server = reg("KREC/ext", ZUK_VCOPT_EXTENDED, 3);
  uint64_t client = reg("KREC/extc", ZUK_VCOPT_EXTENDED | ZUK_VCOPT_CLIENT, 3);
  ASSERT_TRUE(server && client);
  uint64_t s1 = 0, s2 = 0, size = 1, options = 0;
  ASSERT_EQ(1, VCOpen(&st_, &server, &s1, "KREC/x", &size, &options));
  ASSERT_EQ(1, VCOpen(&st_, &client, &s2, "KREC/x", &size, &options));
  // The session number is the index into the entry's slots. Both pointers are valid only until
  // their service is deregistered.
  SES* e1 = ztest::entryOf(server)->slots[s1];
  SES* e2 = ztest::entryOf(client)->slots[s2];
  ASSERT_NE(nullptr, e1->pExtWord);
  ASSERT_NE(nullptr, e2->pExtWord);
  EXPECT_EQ(0u, e1->pExtWord->usFirst);
  EXPECT_EQ(1u, e1->pExtWord->usSecond);
  EXPECT_EQ(1u, e2->pExtWord->usFirst);
  EXPECT_EQ(0u, e2->pExtWord->usSecond);
  uint64_t accepted = 0;
  ASSERT_EQ(1, VCAccept(&st_, &client, &s2, &accepted));
  // Accepting changes the session that was passed in: its second word goes from 0 to 1.
  EXPECT_EQ(1u, e2->pExtWord->usSecond);
  dereg(&server);
  dereg(&client);
}

TEST_F(VcRequests, CloseSendsWhatABufferedSessionHolds) {
  uint64_t session = open();
  SES* ses = srv()->slots[session];
  StatusBlock as;
  // The test builds the buffer state by hand. The blocks come from ASMemAlloc because closing the
  // session releases them, so the test must not free them itself.
  auto* b = static_cast<VcBufferControl*>(ASMemAlloc(&as, sizeof(VcBufferControl)));
  std::memset(b, 0, sizeof *b);
  b->pSend = static_cast<uint8_t*>(ASMemAlloc(&as, 1000));
  b->pReceive = static_cast<uint8_t*>(ASMemAlloc(&as, 1000));
  std::memset(b->pSend, 'm', 300);
  b->ulSendFill = 300;
  b->ulSendSize = 1000;
  ses->pBuffer = b;
  int putsBefore = rec_->calls(VC_REQ_PUT);
  ASSERT_EQ(1, VCClose(&st_, &svc_, &session));
  ASSERT_EQ(putsBefore + 1, rec_->calls(VC_REQ_PUT));
  VcRequest p = rec_->last(VC_REQ_PUT);
  // The fill of 300 is sent, not the buffer's size of 1000.
  EXPECT_EQ(300u, wordAt(p, 640));
  EXPECT_EQ(1u, wordAt(p, 680));
  EXPECT_EQ(1, rec_->calls(VC_REQ_CLOSE));  // then closed; the blocks are freed with it
}

TEST_F(VcRequests, PacketsAreFreedOnlyWhenTheyArePackets) {
  void* data = nullptr;
  int word = 1;
  ASSERT_EQ(1, VCMsgAlloc(&st_, &svc_, &data, 100, &word));
  ASSERT_NE(nullptr, data);
  // The caller's pointer lies 800 bytes into the block, behind a header. Both size words hold the
  // total, 800 + 100 = 900, and the word at 784 holds the 100 asked for.
  const auto* block = static_cast<const uint8_t*>(data) - 800;
  EXPECT_EQ(0, std::memcmp(block + 64, "!PKT\0\0\0\0", 8));
  uint64_t v = 0;
  std::memcpy(&v, block + 72, 8);
  EXPECT_EQ(900u, v);
  std::memcpy(&v, block + 80, 8);
  EXPECT_EQ(900u, v);
  std::memcpy(&v, block + 784, 8);
  EXPECT_EQ(100u, v);

  // Another address, even one behind a copied header, is not freed.
  alignas(16) uint8_t fake[900] = {};
  std::memcpy(fake, block, 800);
  void* other = fake + 800;
  EXPECT_EQ(0, VCMsgFree(&st_, &other, 0, &word));
  // Declining such an address is not reported as an error: the result is 0 but the status stays
  // clear.
  EXPECT_EQ(0u, st_.usGenRC);
  // Stepping back 800 bytes from address 16 would wrap below zero, so this has to be turned down
  // before any header is read.
  void* small = reinterpret_cast<void*>(uintptr_t{16});
  EXPECT_EQ(0, VCMsgFree(&st_, &small, 0, &word));
  // The real packet is still releasable after the declined attempts, and its pointer is cleared.
  ASSERT_EQ(1, VCMsgFree(&st_, &data, 0, &word));
  EXPECT_EQ(nullptr, data);
}

TEST_F(VcRequests, CleanClosesAServicesSessionsThroughTheMaster) {
  uint64_t other = reg("KREC/cleaned", 0, 2);
  ASSERT_NE(0u, other);
  uint64_t s = 0, size = 1, options = 0;
  ASSERT_EQ(1, VCOpen(&st_, &other, &s, "KREC/x", &size, &options));
  // The routine reports its progress on standard output, which is captured to see what it did.
  testing::internal::CaptureStdout();
  ASSERT_EQ(1, VCClean(&st_, &svc_, &other));
  std::string out = testing::internal::GetCapturedStdout();
  // Two sessions asked for give 3 slots, one of them active.
  EXPECT_NE(std::string::npos, out.find("Sessions 3/1")) << out;
  EXPECT_NE(std::string::npos, out.find("Closing 0")) << out;
  EXPECT_NE(std::string::npos, out.find("Closed 0 1 0 0")) << out;
  EXPECT_EQ(0u, ztest::entryOf(other)->ulNumActiveSessions);
  // A service of another protocol than the master's is refused.
  uint64_t local = reg("lcl/CLEANLCL");
  ASSERT_NE(0u, local);
  EXPECT_EQ(0, VCClean(&st_, &svc_, &local));
  EXPECT_EQ(ZUK_VC_PROTOCOL_MISMATCH, st_.SpcRC);
  dereg(&local);
  dereg(&other);
}

}  // namespace

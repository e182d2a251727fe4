// The conversion front end: converter pairs named after CCSIDs in the control pool, one-call
// conversions that tell a cut output from a failure, the release of a pair (also over many
// cycles), the names of the host service's codes, the traced wrapper, and a missing ICU.
#include <memory>
#include <string>

#include "codepage_test_support.h"
#include "zuk_task.h"

namespace zuktest {
namespace {

// TearDown ends only the handles that came from Open. A pair made by CnvInit is not listed there,
// so each test that gets one must end it with CnvTerm itself.
class Frontend : public NlsTest {
 protected:
  void TearDown() override {
    ZukNlsSetIcuLibrary(nullptr);
    NlsTest::TearDown();
  }
  // CnvConvert through a new 37 to 1208 pair of EBCDIC "CODE PAGE é", its terminator and the
  // rest of a 21-byte name buffer, into `room` of `out`.
  int ConvertName(Bytes& out, uint64_t room, uint64_t* written) {
    NlsHandle* h = nullptr;
    EXPECT_EQ(1, CnvInit(&st_, nullptr, &h, 37, 1208, 0));
    Bytes src = {0xC3, 0xD6, 0xC4, 0xC5, 0x40, 0xD7, 0xC1, 0xC7, 0xC5, 0x40, 0x51};
    src.resize(21, 0);
    int rc = CnvConvert(&st_, nullptr, &h, src.data(), 21, out.data(), room, written, 0);
    // CnvTerm gets a status block of its own, so that st_ still holds the outcome of the
    // conversion when the caller checks it.
    StatusBlock ignored;
    CnvTerm(&ignored, nullptr, &h, 0);
    return rc;
  }
};

TEST_F(Frontend, InitOpensThePairNamedAfterTheCcsids) {
  NlsHandle* h = nullptr;
  ASSERT_EQ(1, CnvInit(&st_, nullptr, &h, 37, 1208, 0));
  ASSERT_NE(nullptr, h);
  // The source CCSID names the client side and the target the server side, both without leading
  // zeros. That is why serverCcsid is 1208.
  EXPECT_STREQ("IBM-37", h->clientName);
  EXPECT_STREQ("IBM-1208", h->serverName);
  EXPECT_EQ(pool_, h->pool);
  EXPECT_EQ(1208u, h->serverCcsid);
  EXPECT_EQ(1, CnvTerm(&st_, nullptr, &h, 0));
  EXPECT_EQ(nullptr, h);
}

TEST_F(Frontend, ConvertWritesTheBytesAndATerminator) {
  Bytes out(1087, 0xEE);
  uint64_t written = 0;
  ASSERT_EQ(1, ConvertName(out, out.size(), &written));
  EXPECT_EQ(0, st_.usGenRC);
  // Eleven characters, é in two bytes, and the ten zero bytes of the buffer.
  ASSERT_EQ(22u, written);
  // Ten plain characters, two bytes for é and ten zeros make 22 from 21 bytes in: zeros are
  // converted like other bytes and do not end the input. The terminator at out[22] is not counted,
  // and the byte after it stays untouched.
  EXPECT_EQ(Bytes("CODE PAGE ") + Bytes({0xC3, 0xA9}) + Bytes(10, 0), Bytes(out.data(), 22));
  EXPECT_EQ(0, out[22]);
  EXPECT_EQ(0xEE, out[23]);
}

TEST_F(Frontend, ACutOutputIsNoFailure) {
  Bytes out(8, 0xEE);
  uint64_t written = 0;
  // The buffer has 8 bytes but the call is told 5. All five hold text, with no room kept for a
  // terminator, and the last three keep their fill. The result is still 1, so a caller has to look
  // at the status block to learn of the cut.
  EXPECT_EQ(1, ConvertName(out, 5, &written));
  EXPECT_EQ(ZUK_RC_WARNING, st_.usGenRC);
  EXPECT_EQ(NLS_RC_TRUNCATED, st_.SpcRC);
  EXPECT_EQ(15u, st_.ulData[0]);  // the buffer overflow
  EXPECT_EQ(5u, written);
  EXPECT_EQ(Bytes("CODE ") + Bytes(3, 0xEE), out);
}

TEST_F(Frontend, ConvertFailsWithoutAPair) {
  uint8_t out[8];
  uint64_t written = 99;
  NlsHandle* none = nullptr;
  EXPECT_EQ(0, CnvConvert(&st_, nullptr, &none, "A", 1, out, 8, &written, 0));
  EXPECT_EQ(NLS_RC_DECODE, st_.SpcRC);
  EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
  EXPECT_EQ(0u, written);
  // This handle exists but has no converters. VHNLSDC can translate with such a handle, while
  // CnvConvert refuses it with the same code as a null one.
  NlsHandle* plain = Open("", "");
  EXPECT_EQ(0, CnvConvert(&st_, nullptr, &plain, "A", 1, out, 8, &written, 0));
  EXPECT_EQ(NLS_RC_DECODE, st_.SpcRC);
  EXPECT_EQ(1u, st_.ulData[0]);
}

TEST_F(Frontend, BidirectionalSourcesConvertWithoutReordering) {
  NlsHandle* h = nullptr;
  ASSERT_EQ(1, CnvInit(&st_, nullptr, &h, 1255, 1208, 0));
  EXPECT_NE(nullptr, h->bidi);
  const uint8_t alefBet[] = {0xE0, 0xE1};
  uint8_t out[8] = {};
  uint64_t written = 0;
  ASSERT_EQ(1, CnvConvert(&st_, nullptr, &h, alefBet, 2, out, 8, &written, 0));
  // Alef 0xE0 becomes D7 90 and bet 0xE1 becomes D7 91, in source order. Reordering through the
  // bidirectional object would put D7 91 first.
  EXPECT_EQ(Bytes({0xD7, 0x90, 0xD7, 0x91}), Bytes(out, written));
  CnvTerm(&st_, nullptr, &h, 0);
}

TEST_F(Frontend, TermGivesThePairBack) {
  const uint64_t before = FreeBytes();
  NlsHandle* h = nullptr;
  ASSERT_EQ(1, CnvInit(&st_, nullptr, &h, 37, 1208, 0));
  EXPECT_LT(FreeBytes(), before);
  EXPECT_EQ(1, CnvTerm(&st_, nullptr, &h, 0));
  EXPECT_EQ(before, FreeBytes());
  EXPECT_EQ(1, CnvTerm(&st_, nullptr, &h, 0));  // an empty handle is fine
  EXPECT_EQ(1, CnvTerm(&st_, nullptr, nullptr, 0));
}

TEST_F(Frontend, HundredThousandCyclesLeaveThePoolAsItWas) {
  const uint64_t before = FreeBytes();
  // A loss too small to matter in one cycle adds up here, and ASSERT stops at the first cycle that
  // cannot open.
  for (int i = 0; i < 100000; ++i) {
    NlsHandle* h = nullptr;
    ASSERT_EQ(1, CnvInit(&st_, nullptr, &h, 37, 1208, 0)) << "cycle " << i;
    ASSERT_EQ(1, CnvTerm(&st_, nullptr, &h, 0));
  }
  EXPECT_EQ(before, FreeBytes());
}

TEST_F(Frontend, InitFailuresReportTheirEvent) {
  usTraceLevel = 0;
  // Two separate causes: a CCSID without a converter in the default library, and a good CCSID with
  // a library that cannot be loaded.
  struct {
    const char* library;
    uint32_t source;
    uint32_t spc;
  } cases[] = {
      {nullptr, 99999, NLS_RC_OPEN},
      {"libicuuc-not-installed.so.72", 37, NLS_RC_LIBRARY},
  };
  for (const auto& c : cases) {
    ZukNlsSetIcuLibrary(c.library);
    NlsHandle* h = reinterpret_cast<NlsHandle*>(&st_);  // overwritten on failure
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, CnvInit(&st_, nullptr, &h, c.source, 1208, 0));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(c.spc, st_.SpcRC);
    EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
    EXPECT_EQ(0x8801, st_.usFlags);
    EXPECT_NE(std::string::npos, err.find("VHNLSInit failed")) << err;
    EXPECT_NE(std::string::npos, err.find("aaacconv")) << err;
  }
}

TEST_F(Frontend, TheEventWaitsForTheTraceLevel) {
  usTraceLevel = 0;
  NlsHandle* h = nullptr;
  ::testing::internal::CaptureStderr();
  // The last argument is 13 where the test above passes 0, with usTraceLevel at 0 in both, and
  // that holds the event back. The status block reports the failure all the same.
  EXPECT_EQ(0, CnvInit(&st_, nullptr, &h, 99999, 1208, 13));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, err.find("VHNLSInit failed")) << err;
  EXPECT_EQ(NLS_RC_OPEN, st_.SpcRC);
}

TEST_F(Frontend, ConvertToUtf8ClearsItsDestination) {
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  NlsHandle* none = nullptr;
  // Without a pair the call fails and leaves the destination as it was. With one, further down,
  // all 14 bytes after the converted two must be zero, not just a terminator.
  EXPECT_EQ(0, fnConvertToUTF8(&st_, nullptr, &none, "\xC1", 1, out, sizeof out));
  EXPECT_EQ(Bytes(16, 0xEE), Bytes(out, 16));

  NlsHandle* h = nullptr;
  ASSERT_EQ(1, CnvInit(&st_, nullptr, &h, 37, 1208, 0));
  EXPECT_EQ(1, fnConvertToUTF8(&st_, nullptr, &h, "\xC1\xC2", 2, out, sizeof out));
  EXPECT_EQ(Bytes("AB") + Bytes(14, 0), Bytes(out, 16));
  CnvTerm(&st_, nullptr, &h, 0);
}

TEST_F(Frontend, ConvertToUtf8TracesEntryAndExitAtLowTaskLevels) {
  usTraceLevel = 0;
  ServiceDefinition def{};
  def.traceLevel = 1;
  // Zeroed memory serves as the task, so fields not set below read as zero. The 64-bit words give
  // alignment, and the 8 extra ones more than cover the remainder that the division drops.
  auto task = std::make_unique<uint64_t[]>(sizeof(TSK) / 8 + 8);
  TSK* tsk = reinterpret_cast<TSK*>(task.get());
  tsk->serviceDef = &def;
  VHCurrentGTID(&st_, &tsk->gtid);
  NlsHandle* h = nullptr;
  ASSERT_EQ(1, CnvInit(&st_, tsk, &h, 37, 1208, 1));
  uint8_t out[8];
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(1, fnConvertToUTF8(&st_, tsk, &h, "\xC1", 1, out, sizeof out));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Entry")) << err;
  EXPECT_NE(std::string::npos, err.find("Exit")) << err;
  EXPECT_NE(std::string::npos, err.find("FFFFFFFC")) << err;
  CnvTerm(&st_, tsk, &h, 1);
}

TEST(CodeNames, ReturnAndReasonCodes) {
  EXPECT_STREQ("KIV_RC_OK", CnvGetStringForCC(0));
  EXPECT_STREQ("KIV_RC_WARN", CnvGetStringForCC(4));
  EXPECT_STREQ("KIV_RC_USER_ERR", CnvGetStringForCC(8));
  EXPECT_STREQ("KIV_RC_ENV_ERR", CnvGetStringForCC(12));
  EXPECT_STREQ("KIV_RC_SYS_ERR", CnvGetStringForCC(16));
  EXPECT_STREQ("unknown", CnvGetStringForCC(2));
  // A reason has a name only within its return code: 1 is KIV_RS_TRG_EXH under 4 but unknown under
  // 0 and 20, and 16 has different names under 4 and 8. Neighbours such as 8/14, 8/15 and 8/16
  // mark a gap, where a table shifted by one would show.
  struct {
    uint32_t rc, reason;
    const char* name;
  } cases[] = {
      {0, 0, "KIV_RS_OK"},
      {0, 1, "unknown"},
      {4, 1, "KIV_RS_TRG_EXH"},
      {4, 5, "unknown"},
      {4, 16, "KIV_RS_LOCALES_AND_UCR_ARE_EXCLUSIVE"},
      {4, 17, "unknown"},
      {8, 14, "KIV_RS_REAL_EXHAUSTED"},
      {8, 15, "unknown"},
      {8, 16, "KIV_RS_PROFILE_NOT_FOUND"},
      {8, 32, "KIV_RS_INVALID_UNI_VERSION"},
      {12, 3, "KIV_RS_DYN_ACTION_FAILED"},
      {12, 4, "unknown"},
      {16, 7, "KIV_RS_INCONSISTENT_UCOE"},
      {16, 28, "KIV_RS_WA_NOT_ALIGNED"},
      {16, 32, "KIV_RS_TABLE_NOT_ALIGNED"},
      {16, 8, "unknown"},
      {20, 1, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.name, CnvGetStringForRC(c.rc, c.reason)) << c.rc << "/" << c.reason;
  }
}

}  // namespace
}  // namespace zuktest

// Opening and ending NlsHandles: the flag rules over converter names, handles of every kind
// opened with names the installed ICU knows, the failure of an unknown name with its log
// text, a missing or incomplete ICU library, and storage that goes back to the pool.
#include <string>

#include "codepage_test_support.h"

namespace zuktest {
namespace {

// One row of the flag table. The two names must give exactly this flag word, so an extra bit fails
// a row just as a missing one does.
struct NameCase {
  const char* server;
  const char* client;
  uint64_t flags;
};

// Not derived from NlsTest: the flags follow from the name strings alone, so no control table,
// pool or handle is set up for these rows.
class NameRules : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameRules, FlagsFollowTheNames) {
  const NameCase& c = GetParam();
  EXPECT_EQ(c.flags, ZukNlsFlagsForNames(c.server, c.client))
      << "server " << c.server << ", client " << c.client;
}

// The rows also fix how the groups combine. A UTF-8 client adds to the server's flag: IBM-1047
// gives 0x16, while ibm-930 gives 0x1E, which is 0x16 with 0x08 on top. A client of a
// bidirectional group replaces it: ibm-930 with IBM-862 expects the Hebrew flags without
// NLS_FLAG_930.
INSTANTIATE_TEST_SUITE_P(
    Names, NameRules,
    ::testing::Values(
        // The 930 kind, decided by the server name when the client is in neither group.
        NameCase{"ibm-930", "IBM-819", NLS_FLAG_930}, NameCase{"IBM-1390", "IBM-819", NLS_FLAG_930},
        NameCase{"cp939", "IBM-819", NLS_FLAG_930}, NameCase{"1399", "IBM-819", NLS_FLAG_930},
        NameCase{"IBM-939", "IBM-943", NLS_FLAG_930}, NameCase{"IBM-1047", "IBM-819", 0},
        NameCase{"IBM-037", "IBM-819", 0}, NameCase{"cp037", "IBM-819", 0},
        NameCase{"", "", 0},
        // UTF-8 clients in any spelling, on top of whatever else applies.
        NameCase{"IBM-1047", "windows-65001", 0x16}, NameCase{"IBM-1047", "WINDOWS-65001", 0x16},
        NameCase{"IBM-1047", "utf-8", 0x16}, NameCase{"IBM-1047", "ibm-1208", 0x16},
        NameCase{"IBM-1047", "UTF-16", 0x16}, NameCase{"ibm-930", "UTF-8", 0x1E},
        // The bidirectional groups (the names compare case-sensitively as listed).
        NameCase{"IBM-424", "ibm-1255", NLS_FLAG_BIDI | NLS_FLAG_HEBREW},
        NameCase{"IBM-424", "IBM-9447", NLS_FLAG_BIDI | NLS_FLAG_HEBREW},
        NameCase{"ibm-930", "IBM-862", NLS_FLAG_BIDI | NLS_FLAG_HEBREW},
        NameCase{"IBM-420", "IBM-5352", NLS_FLAG_BIDI | NLS_FLAG_ARABIC},
        NameCase{"IBM-420", "ibm-1089", NLS_FLAG_BIDI | NLS_FLAG_ARABIC},
        NameCase{"IBM-420", "Ibm-1256", 0}));

using HandleLife = NlsTest;

// What an opened handle must hold for a pair of names. The ccsid is the number in the server name
// read as decimal, so IBM-037 gives 37 and the leading zero does not make it octal. maxCharSize is
// 3 for the rows with the 930 flag and 1 for the rest.
struct OpenCase {
  const char* server;
  const char* client;
  uint64_t flags;
  uint16_t maxCharSize;
  uint64_t ccsid;
  bool bidi;
};

TEST_F(HandleLife, HandlesOfEveryKindOpenWithIcuNames) {
  const OpenCase cases[] = {
      {"IBM-037", "IBM-819", 0, 1, 37, false},
      {"IBM-930", "IBM-943", NLS_FLAG_930, 3, 930, false},
      {"IBM-1399", "IBM-943", NLS_FLAG_930, 3, 1399, false},
      {"IBM-1047", "UTF-8", 0x16, 1, 1047, false},
      {"IBM-1047", "windows-65001", 0x16, 1, 1047, false},
      {"IBM-1390", "UTF-8", 0x1E, 3, 1390, false},
      {"IBM-424", "ibm-1255", NLS_FLAG_BIDI | NLS_FLAG_HEBREW, 1, 424, true},
      {"IBM-420", "IBM-5352", NLS_FLAG_BIDI | NLS_FLAG_ARABIC, 1, 420, true},
  };
  for (const OpenCase& c : cases) {
    std::string server = c.server, client = c.client;
    // Open lists the handle for TearDown, so all eight are alive in the pool together by the end
    // of the loop. The four settings must read back unchanged, also for pairs without a
    // bidirectional object.
    NlsHandle* h = Open(server.c_str(), client.c_str(), 1, 255, 1, 0);
    ASSERT_NE(nullptr, h) << c.server;
    server.assign(server.size(), 'x');  // the handle keeps copies of its own
    client.assign(client.size(), 'x');
    EXPECT_STREQ(c.server, h->serverName);
    EXPECT_STREQ(c.client, h->clientName);
    EXPECT_EQ(c.flags, h->flags) << c.server << " / " << c.client;
    EXPECT_EQ(c.maxCharSize, h->maxCharSize) << c.server;
    EXPECT_EQ(c.ccsid, h->serverCcsid) << c.server;
    EXPECT_EQ(c.bidi, h->bidi != nullptr) << c.client;
    EXPECT_EQ(pool_, h->pool);
    EXPECT_EQ(1u, h->presentation);
    EXPECT_EQ(255u, h->orientation);
    EXPECT_EQ(1u, h->swapping);
    EXPECT_EQ(0u, h->shaping);
    EXPECT_EQ(0, h->reserved);
  }
}

TEST_F(HandleLife, BareCcsidNamesAreUnknownToIcu) {
  // The flag rules accept the bare 1399 as a 930 name, yet the open fails because ICU has no
  // converter under it. VHNLSInit is called directly, since Open records a test failure when it
  // gets null.
  EXPECT_EQ(nullptr, VHNLSInit(&st_, "1399", "IBM-943", 0, 0, 0, 0, pool_));
  EXPECT_EQ(NLS_RC_OPEN, st_.SpcRC);
}

TEST_F(HandleLife, ConfiguredSettingsTakeTheDefaultsWithoutAConfiguration) {
  NlsHandle* h = Open("IBM-424", "ibm-1255", NLS_SETTING_CONFIGURED, NLS_SETTING_CONFIGURED,
                      NLS_SETTING_CONFIGURED, NLS_SETTING_CONFIGURED);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0u, h->presentation);
  EXPECT_EQ(0u, h->orientation);
  EXPECT_EQ(0u, h->swapping);
  EXPECT_EQ(0u, h->shaping);
}

TEST_F(HandleLife, EmptyNamesGiveAHandleWithoutConverters) {
  // A null name and an empty one count the same: neither opens a converter, and the handle is
  // still valid. Code that takes a handle must therefore expect null converters in it.
  NlsHandle* h = Open(nullptr, "");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(nullptr, h->serverConverter);
  EXPECT_EQ(nullptr, h->clientConverter);
  EXPECT_EQ(nullptr, h->work);
  EXPECT_EQ(0u, h->flags);
}

TEST_F(HandleLife, UnknownNameFailsWithItsLogText) {
  usTraceLevel = 0;
  const uint64_t before = FreeBytes();
  // One row fails on the client name and one on the server name, each beside a name that ICU
  // knows, so the pool is checked for lost bytes on both sides.
  struct {
    const char* server;
    const char* client;
    const char* text;
  } cases[] = {
      {"IBM-037", "no-such-page", "Client converter name(no-such-page) UErrorCode(0x4)"},
      {"no-such-page", "IBM-819", "Server converter name(no-such-page) UErrorCode(0x4)"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    NlsHandle* h = VHNLSInit(&st_, c.server, c.client, 0, 0, 0, 0, pool_);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
    EXPECT_EQ(ZUK_FLAGS_CLEARED, st_.usFlags);
    EXPECT_EQ(NLS_RC_OPEN, st_.SpcRC);
    EXPECT_EQ(4u, st_.ulData[0]);  // the file of the converter is not there
    EXPECT_NE(std::string::npos, err.find(c.text)) << err;
    EXPECT_NE(std::string::npos, err.find("VHNLSInit")) << err;
    EXPECT_NE(std::string::npos, err.find("aavcnls")) << err;
    EXPECT_EQ(before, FreeBytes());
  }
}

TEST_F(HandleLife, TheLogGateKeepsFailuresQuietAtHighTraceLevels) {
  usTraceLevel = 20;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, VHNLSInit(&st_, "IBM-037", "no-such-page", 0, 0, 0, 0, pool_));
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(NLS_RC_OPEN, st_.SpcRC);
}

TEST_F(HandleLife, TermGivesEveryByteBack) {
  const uint64_t before = FreeBytes();
  const char* const pairs[][2] = {
      {"IBM-037", "IBM-819"}, {"IBM-1047", "UTF-8"}, {"IBM-424", "ibm-1255"}, {"IBM-420", "IBM-5352"}};
  for (const auto& p : pairs) {
    // Not opened through Open, which would list the handle and have TearDown end it a second time.
    NlsHandle* h = VHNLSInit(&st_, p[0], p[1], 1, 1, 0, 1, pool_);
    ASSERT_NE(nullptr, h) << p[1];
    EXPECT_LT(FreeBytes(), before);
    EXPECT_EQ(1, VHNLSTerm(&st_, h));
    EXPECT_EQ(before, FreeBytes()) << p[1];
  }
  EXPECT_EQ(1, VHNLSTerm(&st_, nullptr));
}

TEST_F(HandleLife, NoPoolNoHandle) {
  EXPECT_EQ(nullptr, VHNLSInit(&st_, "IBM-037", "IBM-819", 0, 0, 0, 0, nullptr));
  EXPECT_EQ(NLS_RC_STORAGE, st_.SpcRC);
  EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
}

// ICU named by the test hook: a library that does not exist, then one without ICU's names.
class MissingIcu : public NlsTest {
 protected:
  // The library choice outlives the fixture, so it is undone here, even when an ASSERT has ended
  // the test early. Otherwise later tests would look for the wrong ICU.
  void TearDown() override {
    ZukNlsSetIcuLibrary(nullptr);
    NlsTest::TearDown();
  }
};

TEST_F(MissingIcu, AMissingLibraryFailsTheHandleThatNeedsIt) {
  const uint64_t before = FreeBytes();
  ZukNlsSetIcuLibrary("libicuuc-not-installed.so.72");
  EXPECT_EQ(nullptr, VHNLSInit(&st_, "IBM-037", "IBM-819", 0, 0, 0, 0, pool_));
  EXPECT_EQ(NLS_RC_LIBRARY, st_.SpcRC);
  EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
  EXPECT_EQ(before, FreeBytes());

  // A handle without converters needs no library and still translates.
  NlsHandle* plain = Open("", "");
  ASSERT_NE(nullptr, plain);
  uint8_t out[2];
  uint16_t truncated = 9;
  const uint8_t ebcdic[] = {0xC1, 0xC2};
  // 0xC1 0xC2 become A and B, two bytes in and two out, with no converter involved. The last
  // argument, the written count, may be null.
  EXPECT_EQ(1, VHNLSDC(&st_, plain, ebcdic, 2, out, &truncated, 2, nullptr));
  EXPECT_EQ(Bytes("AB"), Bytes(out, 2));

  // The earlier failure must not stick: with the default back, the same names open in the same
  // process.
  ZukNlsSetIcuLibrary(nullptr);
  EXPECT_NE(nullptr, Open("IBM-037", "IBM-819"));
}

TEST_F(MissingIcu, ALibraryWithoutTheFunctionsNamesTheFirstMissingOne) {
  // The C math library loads on a glibc system but exports no ICU function, so the open gets past
  // loading and fails at the first lookup. Hence NLS_RC_ENTRY here and NLS_RC_LIBRARY in the test
  // above.
  ZukNlsSetIcuLibrary("libm.so.6");
  EXPECT_EQ(nullptr, VHNLSInit(&st_, "IBM-037", "IBM-819", 0, 0, 0, 0, pool_));
  EXPECT_EQ(NLS_RC_ENTRY, st_.SpcRC);
  EXPECT_EQ(1732u, st_.ulData[0]);  // u_shapeArabic is resolved first
}

}  // namespace
}  // namespace zuktest

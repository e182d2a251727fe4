// The service registry: the string hash, the rules of vldtURL, the registry made with the
// first service and freed with the last, handle validation (never a dereference of a value
// that is no live entry), use counts, and the look-ups of services by address.
#include "transport_support.h"

namespace {

using ztest::expectRefused;
using ztest::TransportTest;

TEST(Hash, FollowsTheRuleAndStaysInTheTable) {
  EXPECT_EQ(114u, Hash("AB", 257));  // 65, then (65 * 64 + 66) mod 257
  EXPECT_EQ(65u, Hash("A", 257));
  EXPECT_EQ(0u, Hash("", 257));
  EXPECT_EQ(0u, Hash(nullptr, 257));
  EXPECT_EQ(0u, Hash("AB", 0));
  // Bytes count as unsigned: names beyond ASCII stay inside the table.
  const char* names[] = {"\xff\xfe\xfd", "caf\xc3\xa9", "\x80", "lcl/\xe2\x82\xac\xe2\x82\xac"};
  for (const char* n : names) {
    EXPECT_LT(Hash(n, 257), 257u) << n;
    EXPECT_EQ(Hash(n, 257), Hash_by_KeyLen(n, std::strlen(n), 257)) << n;
  }
  EXPECT_EQ(0xFFu % 257, Hash("\xff", 257));
  EXPECT_EQ(0u, Hash_by_KeyLen("AB", 0, 257));
  EXPECT_EQ(65u, Hash_by_KeyLen("AB", 1, 257));
}

struct UrlCase {
  const char* url;
  uint32_t rule;  // 0: accepted
};

TEST(VldtUrl, AcceptsAndRefusesByItsRules) {
  const UrlCase cases[] = {
      {"TCP/myhost/5001", 0},
      {"SKT/10.0.0.1/65535", 0},
      {"TCP/myhost/", 0},  // an empty port reads as 0
      {"OVK/anything", ZUK_URL_NO_SECOND_SLASH},
      {"OVK/any thing/x y", 0},
      {"DSQ/a/b", 0},
      {"XM1/QUEUE/SERVICE", 0},
      {"XM6/J1234567890123456/S", ZUK_URL_XM_ADDRESS_LENGTH},  // 17 characters
      {"XM1/1QUEUE/S", ZUK_URL_XM_FIRST_CHAR},
      {"XM1/aQUEUE/S", ZUK_URL_XM_FIRST_CHAR},
      {"XM1/IQUEUE/S", ZUK_URL_XM_FIRST_CHAR},
      {"XM1/JQUEUE/S", 0},
      {"XM1/SYSQ/S", ZUK_URL_XM_SYS},
      {"XM1/SY/S", 0},
      {"XM1/QUE UE/S", ZUK_URL_XM_BLANK},
      {"XM1/QUEUE/S S", ZUK_URL_XM_BLANK},
      {"XM1//S", ZUK_URL_XM_ADDRESS_LENGTH},
      {"XM1/QUEUE/", ZUK_URL_XM_THIRD_LENGTH},
      {"XM1/QUEUE/SERVICE123456789012", ZUK_URL_XM_THIRD_LENGTH},
      {"TCP/myhost/50a1", ZUK_URL_PORT_NOT_NUMBER},
      {"TCP/myhost/-1", ZUK_URL_PORT_NOT_NUMBER},
      {"TCP/myhost/ 1", ZUK_URL_PORT_NOT_NUMBER},
      {"TCP/myhost/65536", ZUK_URL_PORT_RANGE},
      {"TCP/myhost/99999999999999999999999", ZUK_URL_PORT_RANGE},
      {"TCPX/myhost/5001", ZUK_URL_PROTOCOL_FORM},
      {"TC/myhost/5001", ZUK_URL_PROTOCOL_FORM},
      {"myhost", ZUK_URL_PROTOCOL_FORM},
      {"UDP/myhost/5001", ZUK_URL_PROTOCOL_UNKNOWN},
      {"tcp/myhost/5001", ZUK_URL_PROTOCOL_UNKNOWN},
      {"TCP/myhost", ZUK_URL_NO_SECOND_SLASH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    StatusBlock st{};
    char proto[3] = {};
    char address[64];
    char third[32];
    uint32_t port = 7;
    int rc = vldtURL(&st, c.url, proto, address, sizeof address, third, sizeof third, &port);
    if (c.rule == 0) {
      EXPECT_EQ(1, rc);
      EXPECT_EQ(0u, st.usGenRC);
      EXPECT_EQ(std::string(c.url, 3), std::string(proto, 3));
    } else {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(ZUK_RC_ERROR, st.usGenRC);
      EXPECT_EQ(1u, st.usFlags);
      EXPECT_EQ(ZUK_VC_ADDRESS_RULE, st.SpcRC);
      EXPECT_EQ(c.rule, st.ulData[0]);
    }
  }
}

TEST(VldtUrl, GivesItsPartsWithinTheirOutputs) {
  StatusBlock st{};
  char proto[3];
  char address[16];
  char third[17];
  uint32_t port = 0;
  ASSERT_EQ(1, vldtURL(&st, "TCP/myhost/5001", proto, address, sizeof address, third,
                       sizeof third, &port));
  EXPECT_EQ(5001u, port);
  EXPECT_STREQ("myhost", address);
  EXPECT_EQ("TCP", std::string(proto, 3));
  ASSERT_EQ(1, vldtURL(&st, "XM1/QUEUE/SERVICE", nullptr, address, sizeof address, third,
                       sizeof third, nullptr));
  EXPECT_STREQ("QUEUE", address);
  EXPECT_STREQ("SERVICE", third);

  // A part longer than its output is refused; the output is not written past its size.
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(0, vldtURL(&st, "TCP/averylonghostname/1", nullptr, small, sizeof small, nullptr, 0,
                       nullptr));
  EXPECT_EQ(ZUK_URL_ADDRESS_OUTPUT, st.ulData[0]);
  EXPECT_EQ('x', small[0]);
  EXPECT_EQ(0, vldtURL(&st, "XM1/QUEUE/SERVICE12", nullptr, address, sizeof address, small,
                       sizeof small, nullptr));
  EXPECT_EQ(ZUK_URL_THIRD_OUTPUT, st.ulData[0]);
  // Seven characters and the terminator fill eight bytes exactly.
  EXPECT_EQ(1, vldtURL(&st, "TCP/1234567/1", nullptr, small, sizeof small, nullptr, 0, nullptr));
  EXPECT_STREQ("1234567", small);

  EXPECT_EQ(0, vldtURL(&st, nullptr, proto, address, sizeof address, third, sizeof third, &port));
  expectRefused(st, ZUK_VC_BAD_SERVICE);
}

TEST_F(TransportTest, TheRegistryComesWithTheFirstServiceAndGoesWithTheLast) {
  EXPECT_EQ(nullptr, registry());
  uint64_t a = reg("KREC/a");
  ASSERT_NE(0u, a);
  SRA* r = registry();
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("SRA", r->cEye);
  EXPECT_STREQ("SERVICE", r->cName);
  EXPECT_EQ(1u, r->ulUseCount);
  EXPECT_EQ(257u, r->ulBuckets);
  EXPECT_EQ(1u, r->ulServices);
  uint64_t b = reg("KREC/b");
  ASSERT_NE(0u, b);
  EXPECT_EQ(2u, r->ulServices);
  SRV* e = ztest::entryOf(a);
  EXPECT_STREQ("SRV", e->cEye);
  EXPECT_EQ(Hash("KREC/a", 257), e->ulBucket);
  EXPECT_EQ(1u, e->ulUseCount);
  EXPECT_EQ(CTABLE, e->pCvt);
  dereg(&a);
  EXPECT_EQ(0u, a);
  EXPECT_EQ(1u, r->ulServices);
  dereg(&b);
  EXPECT_EQ(nullptr, registry());
  // Made again by the next registration.
  uint64_t c = reg("KREC/c");
  ASSERT_NE(0u, c);
  ASSERT_NE(nullptr, registry());
  EXPECT_EQ(1u, registry()->ulServices);
  dereg(&c);
  EXPECT_EQ(nullptr, registry());
}

TEST_F(TransportTest, ServiceHandlesAreCheckedBeforeAnythingIsRead) {
  SRV* out = nullptr;
  uint64_t none = 0;
  EXPECT_EQ(0, GetServPtr(&st_, &none, &out));
  expectRefused(st_, ZUK_VC_NO_REGISTRY);  // no registry yet

  uint64_t svc = reg("KREC/live");
  ASSERT_NE(0u, svc);
  ASSERT_EQ(1, GetServPtr(&st_, &svc, &out));
  EXPECT_EQ(ztest::entryOf(svc), out);
  EXPECT_EQ(1u, st_.usFlags);

  // The "no match" value of the look-ups, small integers, a handle cut to the 32 bits that a
  // route word keeps, and addresses inside the entry are no handles.
  uint64_t bad[] = {ZUK_SRV_NO_MATCH, 1, 2, 8, 4096, svc & 0xFFFFFFFFu, svc + 8, svc - 16,
                    reinterpret_cast<uint64_t>(&st_)};
  for (uint64_t h : bad) {
    if (h == svc) continue;
    SCOPED_TRACE(h);
    out = nullptr;
    EXPECT_EQ(0, GetServPtr(&st_, &h, &out));
    expectRefused(st_, ZUK_VC_BAD_SERVICE);
    EXPECT_EQ(nullptr, out);
  }
  EXPECT_EQ(0, GetServPtr(&st_, nullptr, &out));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, GetServPtr(&st_, &none, &out));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, GetServPtr(&st_, &svc, nullptr));
  expectRefused(st_, ZUK_VC_BAD_SESSION);

  uint64_t stale = svc;
  uint64_t other = reg("KREC/other");  // keeps the registry alive
  dereg(&svc);
  EXPECT_EQ(0, GetServPtr(&st_, &stale, &out));  // a deleted entry
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, VCDeReg(&st_, &stale));
  expectRefused(st_, ZUK_VC_BAD_SERVICE);
  dereg(&other);
}

TEST_F(TransportTest, TheServiceCountFollowsOnlyEntriesReallyRemoved) {
  uint64_t a = reg("KREC/shared");
  uint64_t b = reg("KREC/other");
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  SRV* e = ztest::entryOf(a);
  e->ulUseCount = 2;  // a second user of the entry
  uint64_t handle = a;
  EXPECT_EQ(1, VCDeReg(&st_, &handle));
  EXPECT_EQ(a, handle);  // still there
  EXPECT_EQ(1u, e->ulUseCount);
  EXPECT_EQ(2u, registry()->ulServices);
  dereg(&handle);
  EXPECT_EQ(0u, handle);
  EXPECT_EQ(1u, registry()->ulServices);
  dereg(&b);
}

TEST_F(TransportTest, AddressesThatDoNotFitAreRefusedNotCut) {
  std::string longName = "lcl/" + std::string(60, 'N');  // 64 characters
  EXPECT_EQ(0u, reg(longName.c_str()));
  EXPECT_EQ(ZUK_VC_ADDRESS_MALFORMED, st_.SpcRC);
  EXPECT_EQ(ZUK_VC_SPLIT_ADDRESS_TOO_LONG, st_.ulData[0]);
  EXPECT_EQ(0u, reg("a/b/c/d/e/f/g/h/i"));
  EXPECT_EQ(ZUK_VC_ADDRESS_MALFORMED, st_.SpcRC);
  EXPECT_EQ(ZUK_VC_SPLIT_TOO_MANY_PARTS, st_.ulData[0]);
  EXPECT_EQ(8u, st_.ulData[1]);
  EXPECT_EQ(0u, reg(nullptr));
  expectRefused(st_, ZUK_VC_MISSING(3));
  uint64_t ok = reg(("lcl/" + std::string(59, 'N')).c_str());  // 63 characters fit
  EXPECT_NE(0u, ok);
  dereg(&ok);
}

TEST_F(TransportTest, LookUpsByAddressSkipClientsAndFullServices) {
  uint64_t client = reg("KREC/svc", ZUK_VCOPT_CLIENT, 4);
  uint64_t small = reg("KREC/svc", 0, 1);
  uint64_t big = reg("KREC/svc", 0, 3);
  ASSERT_TRUE(client && small && big);
  uint64_t handle = 0, options = 9, sessions = 0, active = 9, others = 9;
  SRV* entry = nullptr;

  ASSERT_EQ(1, LocSrvEntryByName(&st_, &handle, "KREC/svc", &options, &sessions, &active,
                                 &others, &entry, 0));
  EXPECT_EQ(small, handle);  // the first listener in bucket order; the client never matches
  EXPECT_EQ(ztest::entryOf(small), entry);
  EXPECT_EQ(0u, options);
  EXPECT_EQ(1u, sessions);
  EXPECT_EQ(0u, active);
  ASSERT_EQ(1, LocSrvEntryByName(&st_, &handle, "KREC/svc", nullptr, nullptr, nullptr, nullptr,
                                 &entry, 1));
  EXPECT_EQ(big, handle);  // the last match
  ASSERT_EQ(1, LocSrvEntryByName(&st_, &handle, "KREC/svc", nullptr, &sessions, nullptr, &others,
                                 &entry, 2));
  EXPECT_EQ(big, handle);  // the most free slots
  EXPECT_EQ(3u, sessions);
  EXPECT_EQ(1u, others);

  EXPECT_EQ(0, LocSrvEntryByName(&st_, &handle, "KREC/none", nullptr, nullptr, nullptr, nullptr,
                                 &entry, 0));
  expectRefused(st_, ZUK_VC_NO_SUCH_SERVICE);
  EXPECT_EQ(ZUK_SRV_NO_MATCH, handle);
  EXPECT_EQ(nullptr, entry);

  // A service whose slots are all taken is no match.
  SRV* s = ztest::entryOf(small);
  VcRequest r{};
  uint64_t slots[2];
  ASSERT_EQ(1, GetSessEntry(&st_, s, &r, &slots[0]));
  ASSERT_EQ(1, GetSessEntry(&st_, s, &r, &slots[1]));
  ASSERT_EQ(1, LocSrvEntryByName(&st_, &handle, "KREC/svc", nullptr, nullptr, nullptr, nullptr,
                                 &entry, 0));
  EXPECT_EQ(big, handle);

  // Clients are found by their own look-up: listeners (option 2) and above are not clients.
  ASSERT_EQ(1, LocClntEntryByName(&st_, &handle, "KREC/svc", &options, &sessions, &active,
                                  &entry, 0));
  EXPECT_EQ(client, handle);
  EXPECT_EQ(5u, sessions);  // the slot count
  uint64_t listener = reg("KREC/lst", ZUK_VCOPT_LISTENER, 1);
  EXPECT_EQ(0, LocClntEntryByName(&st_, &handle, "KREC/lst", nullptr, nullptr, nullptr, &entry, 0));
  EXPECT_EQ(ZUK_SRV_NO_MATCH, handle);

  for (uint64_t* h : {&client, &small, &big, &listener}) dereg(h);
}

}  // namespace

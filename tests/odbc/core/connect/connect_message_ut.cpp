// The connect request byte for byte as it goes on the wire (MSG1 header, BND1 connect record,
// CSF1), the option flags by fetch buffer size, the enciphered password that deciphers to the
// typed one, and the replies the driver reads back: whole accepting and refusing replies, and
// every reply cut short or malformed, which is never taken as an answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "odbc/connect/connect_message.h"
#include "zuk_cipher.h"
#include "zuk_msgapi.h"
#include "zuk_xlate.h"

namespace zuk::odbc::test {
namespace {

// Two directions are tested around one sign-on key. The request side fills a ConnectFields, has
// BuildConnectMessage turn it into network form and reads the copied bytes by offset; the reply
// side forges a received message and passes it to ReadConnectReply. The fixture sets this key
// before each test, because a request cannot be built without it, and the same eight bytes later
// serve to decipher the password taken out of the message.
constexpr char kKey[] = "KRD58364";

// Puts the value together byte by byte, so the result depends neither on the host's byte order nor
// on alignment: 00 00 04 7C reads as 1148 on any machine. Each byte is widened before its shift,
// which keeps the top bit out of a signed int.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Stops at the first zero byte or after n bytes, so a field filled to its last byte, with no
// terminator, is still read within its bounds. Whatever follows the first zero is dropped and has
// to be checked separately.
std::string Field(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}
// A text field of the record: in the network code (EBCDIC) on the wire.
std::string Text(const uint8_t* p, size_t n) {
  // The conversion runs in place, so it works on a copy and leaves the message under test as it
  // was.
  std::vector<uint8_t> host(p, p + n);
  A1xNtoH(host.data(), host.data(), static_cast<uint32_t>(n));
  return Field(host.data(), n);
}

class ConnectMessage : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    StatusBlock st;
    ASSERT_EQ(VHSetSignonKey(&st, kKey), 1);
  }
  void TearDown() override {
    // The key is held outside the fixture object, so it would outlast this test if it were not
    // cleared here.
    VHClearSignonKey();
    CoreFixture::TearDown();
  }
  // The message in network form, as BuildConnectMessage leaves it.
  std::vector<uint8_t> Build(const ConnectFields& f) {
    StatusBlock st;
    MSG1* m = VMAlloc(&st, kConnectPart1, 0);
    EXPECT_NE(m, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the null case is left by
    // hand. The empty vector tells the caller to stop before it indexes.
    if (m == nullptr) return {};
    EXPECT_TRUE(BuildConnectMessage(&st, m, f)) << std::hex << st.SpcRC;
    const auto* b = reinterpret_cast<const uint8_t*>(m);
    // Copied before VMFree, since the message is gone after it. The length is header plus part 1,
    // 260 + 888 = 1148 bytes.
    std::vector<uint8_t> bytes(b, b + ZUK_MSG1_SIZE + kConnectPart1);
    VMFree(&st, m);
    return bytes;
  }
  ConnectFields Fields(uint64_t fetchBuffer) {
    ConnectFields f;
    f.dataSource = "ZUKDEMO";
    f.userId = "demo";
    f.password = "Se3cret!";
    f.fetchBufferSize = fetchBuffer;
    // Given for every buffer size, so that a 0 on the wire shows the builder left it out and not
    // that the caller never set it.
    f.fetchAhead = 25;
    // The two halves differ, so that the order of the 32-bit words on the wire can be told.
    f.correlation[0] = 0x1111111122222222ull;
    f.correlation[1] = 0x3333333344444444ull;
    f.clientId = "4127.0.0.1";
    f.clientName = "CLIENT";
    f.routeService = 0x55;
    f.routeSession = 0x66;
    return f;
  }
};

TEST_F(ConnectMessage, TheConnectRequestByteForByte) {
  const std::vector<uint8_t> m = Build(Fields(65536));
  // Fatal on purpose: the offsets below index up to the last byte of the message.
  ASSERT_EQ(m.size(), 260u + 888u);
  // Header: class 16, correlation words at 16..28, route index and words, names, part 1.
  EXPECT_EQ(Be32(&m[0]), 260u + 888u);
  // The low half of each correlation value goes first: 0x1111111122222222 is sent as 22222222,
  // then 11111111. The connect record repeats the first value in the same order at offset 128.
  EXPECT_EQ(Be32(&m[16]), 0x22222222u);
  EXPECT_EQ(Be32(&m[20]), 0x11111111u);
  EXPECT_EQ(Be32(&m[24]), 0x44444444u);
  EXPECT_EQ(Be32(&m[28]), 0x33333333u);
  EXPECT_EQ(Text(&m[60], 32), "ZUKDEMO");
  EXPECT_EQ(Text(&m[92], 32), "CLIENT");
  EXPECT_EQ(Be32(&m[128]), 1u);
  EXPECT_EQ(Be32(&m[132]), 0x55u);
  EXPECT_EQ(Be32(&m[136]), 0x66u);
  const MSG1* h = reinterpret_cast<const MSG1*>(m.data());
  // The member's address supplies the offset, but the value is still in network order, so it must
  // go through Be32 and not be read as an integer.
  EXPECT_EQ(Be32(reinterpret_cast<const uint8_t*>(&h->ulMessageClass)), 16u);
  EXPECT_EQ(Be32(reinterpret_cast<const uint8_t*>(&h->ulPart1Length)), 888u);

  const uint8_t* b = &m[260];
  EXPECT_EQ(Text(b, 4), "BND1");
  EXPECT_EQ(Be32(b + 4), 800u);
  EXPECT_EQ(Be32(b + 8), 0u);
  EXPECT_EQ(Be32(b + 12), 0x100002AFu);
  EXPECT_EQ(Text(b + 16, 16), "ZUKDEMO");
  EXPECT_EQ(Text(b + 32, 32), "demo");
  // Compared without conversion: the key travels as its own bytes, unlike the text fields around
  // it.
  EXPECT_EQ(std::memcmp(b + 96, kKey, 8), 0);
  EXPECT_EQ(Be32(b + 116), 65536u);
  EXPECT_EQ(Be32(b + 120), 0u);  // no fetch-ahead count without streaming
  EXPECT_EQ(Be32(b + 128), 0x22222222u);
  EXPECT_EQ(Be32(b + 132), 0x11111111u);
  EXPECT_EQ(Be16(b + 136), 0u);
  EXPECT_EQ(Be16(b + 138), 0x7FFFu);
  EXPECT_EQ(Be32(b + 140), 0u);
  EXPECT_EQ(Be32(b + 280), 1u);
  EXPECT_EQ(Text(b + 292, 40), "4127.0.0.1");
  // The password deciphers, under the shared key, to the typed text in the network code.
  uint8_t password[33] = {};
  std::memcpy(password, b + 64, 32);
  // Deciphering comes before the code conversion because the text was enciphered in its network
  // code; the other order would convert cipher bytes and ruin them.
  ASSERT_EQ(DecryptData(kKey, password, 32), 1);
  A1xNtoH(password, password, 32);
  EXPECT_EQ(Field(password, 32), "Se3cret!");
  // "Se3cret!" takes bytes 0 to 7, and the rest must decipher to zeros, not blanks. Field stops at
  // the first zero and would not notice anything behind it.
  for (int i = 8; i < 32; ++i) EXPECT_EQ(password[i], 0) << i;
  // Every byte not named is 0.
  for (size_t i : {104u, 112u, 124u, 152u, 284u, 288u, 332u, 500u, 799u}) EXPECT_EQ(b[i], 0) << i;

  // The second record follows the first without a gap: 800 + 88 = 888, the length of part 1.
  const uint8_t* c = &m[260 + 800];
  EXPECT_EQ(Text(c, 4), "CSF1");
  EXPECT_EQ(Be32(c + 4), 88u);
  EXPECT_EQ(Be32(c + 8), 4u);
  EXPECT_EQ(Be32(c + 12), 16u);
  EXPECT_EQ(Be16(c + 28), 0u);  // the status image: severity 0, flags 0x7FFF
  EXPECT_EQ(Be16(c + 30), 0x7FFFu);
  EXPECT_EQ(Be32(c + 48), 1u);
  EXPECT_EQ(Be32(c + 52), 1u);
  for (size_t i : {16u, 20u, 24u, 32u, 36u, 40u, 44u, 56u, 84u}) EXPECT_EQ(Be32(c + i), 0u) << i;
}

// 65536 and 65537 pin the limit: only above it is 0x100 added to the flags (2AF becomes 3AF) and
// the count of 25 sent. The connect option adds 0x2000 by itself. A size too large for the 32-bit
// field, such as 2 to the 40th, is sent as 0xFFFFFFFF and does not wrap to 0.
TEST_F(ConnectMessage, OptionFlagsBufferSizeAndFetchAheadFollowTheFetchBuffer) {
  struct Case {
    uint64_t fetchBuffer;
    bool option;
    uint32_t flags, size, ahead;
  } cases[] = {
      {65536, false, 0x100002AF, 65536, 0},
      {65537, false, 0x100003AF, 65537, 25},
      {100, false, 0x100002AF, 512, 0},  // at least 512
      {65536, true, 0x100022AF, 65536, 0},
      {uint64_t{1} << 40, false, 0x100003AF, 0xFFFFFFFF, 25},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fetchBuffer);
    ConnectFields f = Fields(k.fetchBuffer);
    f.connectOption = k.option;
    const std::vector<uint8_t> m = Build(f);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(Be32(&m[260 + 12]), k.flags);
    EXPECT_EQ(Be32(&m[260 + 116]), k.size);
    EXPECT_EQ(Be32(&m[260 + 120]), k.ahead);
  }
}

// Thirty-two characters fill the field and leave no terminator, forty are cut to the first
// thirty-two, and none gives a field that starts with zero. substr(0, 32) yields the expected text
// in all three cases.
TEST_F(ConnectMessage, PasswordsOfThirtyTwoAndOfNoCharacters) {
  for (std::string typed : {std::string(32, 'p'), std::string(40, 'q'), std::string()}) {
    ConnectFields f = Fields(65536);
    f.password = typed;
    const std::vector<uint8_t> m = Build(f);
    ASSERT_FALSE(m.empty());
    uint8_t field[33] = {};
    std::memcpy(field, &m[260 + 64], 32);
    ASSERT_EQ(DecryptData(kKey, field, 32), 1);
    A1xNtoH(field, field, 32);
    EXPECT_EQ(Field(field, 32), typed.substr(0, 32));
  }
}

TEST_F(ConnectMessage, WithoutASignOnKeyNothingIsBuilt) {
  // Takes away the key that SetUp installed; allocating the message still succeeds, so the refusal
  // comes from the builder.
  VHClearSignonKey();
  StatusBlock st;
  MSG1* m = VMAlloc(&st, kConnectPart1, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(BuildConnectMessage(&st, m, Fields(65536)));
  EXPECT_EQ(st.SpcRC, ZUK_SPCRC_SIGNON_KEY_MISSING);
  // A refused build leaves the message with the caller, who still has to free it.
  VMFree(&st, m);
}

// A reply as VMGet leaves it: the header in host form, the parts in network form.
struct ReplyImage {
  std::vector<uint8_t> bytes;
  // Points into bytes, so edits through it change the image itself, and it holds only as long as
  // the vector is not resized.
  MSG1* header() { return reinterpret_cast<MSG1*>(bytes.data()); }
};

// Fills in only the records that fit the given part 1 length: 888 gets both, 800 the BND1 alone,
// and 400 stays all zeros.
ReplyImage Reply(uint32_t messageClass, uint32_t part1Length, uint16_t genRc = 0, uint32_t spcRc = 0) {
  ReplyImage r;
  r.bytes.assign(ZUK_MSG1_SIZE + part1Length, 0);
  MSG1 m{};
  std::memcpy(m.cEyeCatcher, "MSG1", 4);
  m.ulTotalLength = static_cast<uint32_t>(r.bytes.size());
  m.ulMessageClass = messageClass;
  m.ulPart1Offset = ZUK_MSG1_SIZE;
  m.ulPart1Length = part1Length;
  m.ulPart2Offset = ZUK_MSG1_SIZE + part1Length;
  // Goes into the second entry, not the first, so that a reader of the route table has to step
  // over one entry to find it.
  m.route[1] = Msg1RoutePair{7, 8};
  std::memcpy(r.bytes.data(), &m, sizeof m);
  StatusBlock st;
  uint8_t* p = r.bytes.data() + ZUK_MSG1_SIZE;
  if (part1Length >= ZUK_BND1_SIZE) {
    BND1 b{};
    std::memcpy(b.cEyeCatcher, "BND1", 4);
    b.ulLength = ZUK_BND1_SIZE;
    b.ulOptions = 0x123;
    b.status.usGenRC = genRc;
    b.status.SpcRC = spcRc;
    b.ulReplyForm = 2;
    b.ulServerVersion = 0x90500;
    b.ulServerRelease = 1;
    std::memcpy(p, &b, sizeof b);
    // Encoded after the copy, in place: the record is filled in host form and only the image takes
    // the network form. The header is not encoded.
    VMEncode(&st, p, VMK_BND1);
  }
  if (part1Length >= kConnectPart1) {
    CSF1 c{};
    std::memcpy(c.cEyeCatcher, "CSF1", 4);
    c.ulLength = ZUK_CSF1_SIZE;
    std::memcpy(p + ZUK_BND1_SIZE, &c, sizeof c);
    VMEncode(&st, p + ZUK_BND1_SIZE, VMK_CSF1);
  }
  return r;
}

TEST_F(ConnectMessage, OnlyAWholeReplyIsAnAnswer) {
  {
    ReplyImage r = Reply(MC_OPEN, kConnectPart1);
    ConnectReply got = ReadConnectReply(r.header(), r.bytes.size());
    ASSERT_EQ(got.shape, ReplyShape::kAccepting);
    EXPECT_EQ(got.bnd.ulOptions, 0x123u);
    EXPECT_EQ(got.bnd.ulServerVersion, 0x90500u);
    Msg1RoutePair second;
    // Copied out and not cast, so the table's bytes need no particular alignment. One entry's size
    // in is the pair {7, 8} that Reply stored.
    std::memcpy(&second, got.routeTable + sizeof second, sizeof second);
    EXPECT_EQ(second.ulService, 7u);
  }
  struct Case {
    const char* what;
    uint32_t messageClass, part1;
    // Only the length passed to the reader shrinks: 1148 - 8 = 1140, while the header still claims
    // a part 1 that ends at 1148.
    int64_t lengthCut;   // bytes taken off the received length
    int64_t offsetMove;  // added to the part 1 offset
    ReplyShape shape;
  } cases[] = {
      {"class 16 without part 1", MC_OPEN, 0, 0, 0, ReplyShape::kMalformed},
      {"class 16 with a BND1 only", MC_OPEN, ZUK_BND1_SIZE, 0, 0, ReplyShape::kMalformed},
      {"class 16 with a short BND1", MC_OPEN, 400, 0, 0, ReplyShape::kMalformed},
      {"part 1 beyond the bytes received", MC_OPEN, kConnectPart1, 8, 0, ReplyShape::kMalformed},
      {"part 1 inside the header", MC_OPEN, kConnectPart1, 0, -100, ReplyShape::kMalformed},
      {"part 1 offset past the end", MC_OPEN, kConnectPart1, 0, 1 << 30, ReplyShape::kMalformed},
      {"class 32 with its record", MC_CLOSE, ZUK_BND1_SIZE, 0, 0, ReplyShape::kRefusing},
      {"class 32 without part 1", MC_CLOSE, 0, 0, 0, ReplyShape::kRefusing},
      {"class 64", MC_DATA, kConnectPart1, 0, 0, ReplyShape::kOtherClass},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ReplyImage r = Reply(k.messageClass, k.part1);
    // The sum is formed in 64 bits, so a negative move works: 260 - 100 = 160, which lies inside
    // the header.
    r.header()->ulPart1Offset = static_cast<uint32_t>(r.header()->ulPart1Offset + k.offsetMove);
    ConnectReply got = ReadConnectReply(r.header(), r.bytes.size() - static_cast<size_t>(k.lengthCut));
    EXPECT_EQ(got.shape, k.shape);
  }
  ReplyImage refused = Reply(MC_CLOSE, ZUK_BND1_SIZE, 8, 0xDA0001);
  ConnectReply got = ReadConnectReply(refused.header(), refused.bytes.size());
  // A refusal may come without a record, as the table above shows, so hasBnd must hold before bnd
  // is read.
  ASSERT_TRUE(got.hasBnd);
  EXPECT_EQ(got.bnd.status.SpcRC, 0xDA0001u);
}

}  // namespace
}  // namespace zuk::odbc::test

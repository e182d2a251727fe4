// The in-place encodings of MSG1, BND1, CSF1 and SQLCA against golden wire images, their
// decoding back to host form, the eye-catcher tests, the untouched byte ranges, the checked
// variants on short blocks, the header check, and the 64-bit big-endian words.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "zuk_message.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A byte image built at explicit offsets: the expected wire form of a record.
struct Image {
  Bytes b;
  // Bytes a test does not set keep the fill, so a golden image also states that unmentioned fields
  // and the rest of each short name are zero on the wire.
  explicit Image(size_t n, uint8_t fill = 0) : b(n, fill) {}
  Image& be32(size_t off, uint32_t v) {
    // The casts are needed because a uint32_t may not narrow to int inside braces. 0x01020304 at
    // offset 16 puts 01 02 03 04 at 16 to 19, whatever the byte order of the host. In be16 the
    // operands are already promoted to int.
    return raw(off, {int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
  }
  Image& be16(size_t off, uint16_t v) { return raw(off, {v >> 8, v & 0xFF}); }
  Image& raw(size_t off, std::initializer_list<int> v) {
    // at() throws once an offset runs past the image, so a mistyped offset fails the test instead
    // of writing outside the vector.
    for (int x : v) b.at(off++) = static_cast<uint8_t>(x);
    return *this;
  }
  Image& copy(size_t off, const Bytes& from, size_t fromOff, size_t n) {
    // at() checks just the first byte on either side; the caller must keep off + n and fromOff + n
    // within both vectors.
    std::memcpy(&b.at(off), &from.at(fromOff), n);
    return *this;
  }
};

// Takes the object's memory as it lies, padding included, so records compared this way must be
// zeroed before they are filled. T may also be an array: bytesOf(m.cTag) gives the eight bytes of
// the tag.
template <typename T>
Bytes bytesOf(const T& rec) {
  const auto* p = reinterpret_cast<const uint8_t*>(&rec);
  return Bytes(p, p + sizeof rec);
}

// Covers off up to, but not including, off + n. Nothing is checked here, so the range must lie
// inside b.
Bytes slice(const Bytes& b, size_t off, size_t n) {
  return Bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}

// A status block holding values no routine here writes, to show when one is left alone.
StatusBlock sentinel() {
  StatusBlock s;
  // General code 99 and flags 0x1234 differ from the 12 and 1 of a refusal, so a status that was
  // written cannot pass for one left alone.
  ZukStatusSet(&s, 99, 0x1234, 0xDEADBEEF, 7, 8);
  return s;
}

void expectSentinel(const StatusBlock& s) {
  EXPECT_EQ(s.usGenRC, 99);
  EXPECT_EQ(s.usFlags, 0x1234);
  EXPECT_EQ(s.SpcRC, 0xDEADBEEFu);
}

// The data words default to 0 while sentinel() loads 7 and 8, so a refusal without details must
// still overwrite both.
void expectRefused(const StatusBlock& s, uint32_t spcRC, uint32_t d0 = 0, uint32_t d1 = 0) {
  EXPECT_EQ(s.usGenRC, 12);
  EXPECT_EQ(s.usFlags, 1);
  EXPECT_EQ(s.SpcRC, spcRC);
  EXPECT_EQ(s.ulData[0], d0);
  EXPECT_EQ(s.ulData[1], d1);
}

// A header-only message as allocation leaves it.
MSG1 freshHeader() {
  MSG1 m;
  // The whole record is cleared first because the tests compare every byte, including those behind
  // short names and the unused route entries.
  std::memset(&m, 0, sizeof m);
  m.ulTotalLength = ZUK_MSG1_SIZE;
  std::memcpy(m.cEyeCatcher, "MSG1", 4);
  m.ulPutMode = ZUK_MSG1_PUTMODE_ALLOC;
  // Both parts are empty, yet their offsets point just behind the header, so 260 is expected at
  // offsets 44 and 52 of the wire image.
  m.ulPart1Offset = ZUK_MSG1_SIZE;
  m.ulPart2Offset = ZUK_MSG1_SIZE;
  m.ulVersion = ZUK_MSG1_VERSION;
  return m;
}

// ---- MSG1 ---------------------------------------------------------------------------------

TEST(Msg1Codec, FreshHeaderGoldenImageAndBack) {
  MSG1 m = freshHeader();
  // The codecs work in place, so the host form has to be saved before the encode for the
  // comparison after the decode.
  const Bytes host = bytesOf(m);
  StatusBlock st = sentinel();
  ASSERT_EQ(VMEncode(&st, &m, VMK_MSG1), 1);
  expectSentinel(st);

  // The expected values are plain numbers, not the header's constants, so a changed constant or a
  // moved field shows up here as a difference.
  Image wire(ZUK_MSG1_SIZE);
  wire.be32(0, 260).raw(4, {0xD4, 0xE2, 0xC7, 0xF1}).be32(36, 4).be32(44, 260).be32(52, 260);
  wire.be32(124, 14);
  EXPECT_EQ(bytesOf(m), wire.b);

  ASSERT_EQ(VMDecode(&st, &m, VMK_MSG1), 1);
  expectSentinel(st);
  EXPECT_EQ(bytesOf(m), host);
}

TEST(Msg1Codec, EveryFieldGoldenImageAndBack) {
  MSG1 m = freshHeader();
  // The parts follow the header without a gap: part 1 covers 260 to 483, part 2 starts at 260 +
  // 224 = 484 and ends at 484 + 44 = 528, the total.
  m.ulTotalLength = 260 + 224 + 44;
  std::memcpy(m.cTag, "ALICE", 5);
  m.ulOrigin[0] = 0x01020304;
  m.ulOrigin[3] = 0xA0B0C0D0;
  m.ulMessageClass = MC_DATA;
  m.ulRequest = 33;
  m.ulPart1Length = 224;
  m.ulPart2Offset = 484;
  m.ulPart2Length = 44;
  std::memcpy(m.cTarget, "lcl/CLILOG", 10);
  std::memcpy(m.cSecondName, "Cli 1", 5);
  m.lRouteIndex = -1;
  m.route[0] = {0x11223344, 0x55667788};
  // Route entries are eight bytes each from offset 132, so entry 15 starts at 132 + 15 * 8 = 252
  // and its second word ends the 260-byte header. Filling the first and last entries checks both
  // ends of the array.
  m.route[15] = {0xFFFFFFFE, 7};
  const Bytes host = bytesOf(m);

  StatusBlock st = sentinel();
  ASSERT_EQ(VMEncode(&st, &m, VMK_MSG1), 1);
  Image wire(ZUK_MSG1_SIZE);
  wire.be32(0, 528).raw(4, {0xD4, 0xE2, 0xC7, 0xF1}).raw(8, {0xC1, 0xD3, 0xC9, 0xC3, 0xC5});
  wire.be32(16, 0x01020304).be32(28, 0xA0B0C0D0).be32(32, 64).be32(36, 4).be32(40, 33);
  wire.be32(44, 260).be32(48, 224).be32(52, 484).be32(56, 44);
  wire.raw(60, {0x93, 0x83, 0x93, 0x61, 0xC3, 0xD3, 0xC9, 0xD3, 0xD6, 0xC7});
  wire.raw(92, {0xC3, 0x93, 0x89, 0x40, 0xF1});
  // The route index -1 travels as its two's complement bits, FF FF FF FF.
  wire.be32(124, 14).be32(128, 0xFFFFFFFF).be32(132, 0x11223344).be32(136, 0x55667788);
  wire.be32(252, 0xFFFFFFFE).be32(256, 7);
  EXPECT_EQ(bytesOf(m), wire.b);

  ASSERT_EQ(VMDecode(&st, &m, VMK_MSG1), 1);
  EXPECT_EQ(bytesOf(m), host);
  expectSentinel(st);
}

TEST(Msg1Codec, DecodingTwiceFailsAndLeavesTheBlock) {
  MSG1 m = freshHeader();
  ASSERT_EQ(VMEncode(nullptr, &m, VMK_MSG1), 1);
  StatusBlock st = sentinel();
  ASSERT_EQ(VMDecode(&st, &m, VMK_MSG1), 1);
  const Bytes once = bytesOf(m);
  // The first decode turned the eye-catcher into ASCII, which no longer matches the network form.
  // That mismatch keeps a repeated decode from reversing the numbers again and translating the
  // names a second time.
  EXPECT_EQ(VMDecode(&st, &m, VMK_MSG1), 0);
  expectRefused(st, 0x66000B);
  EXPECT_EQ(bytesOf(m), once);
}

TEST(Msg1Codec, WrongEyeCatcherLeavesTheBlockUntouched) {
  Image wire(ZUK_MSG1_SIZE);
  // Only the last eye-catcher byte differs from the right one (F2 for F1), so a test of fewer than
  // four bytes would let this block through.
  wire.be32(0, 260).raw(4, {0xD4, 0xE2, 0xC7, 0xF2}).be32(124, 14);
  Bytes block = wire.b;
  StatusBlock st = sentinel();
  EXPECT_EQ(VMDecode(&st, block.data(), VMK_MSG1), 0);
  expectRefused(st, 0x66000B);
  EXPECT_EQ(block, wire.b);
}

TEST(Msg1Codec, EachNameIsItsOwnField) {
  // An empty target name does not empty the second name that follows it.
  MSG1 m = freshHeader();
  std::memcpy(m.cSecondName, "REPLY", 5);
  std::memcpy(m.cTag + 1, "X", 1);  // a tag that begins with a zero byte is empty
  ASSERT_EQ(VMEncode(nullptr, &m, VMK_MSG1), 1);
  ASSERT_EQ(VMDecode(nullptr, &m, VMK_MSG1), 1);
  EXPECT_STREQ(m.cSecondName, "REPLY");
  EXPECT_EQ(m.cTarget[0], 0);
  // The X behind the leading zero is gone after the round trip: a name ends at its first zero
  // byte, and the rest of its field comes back as zeros.
  EXPECT_EQ(bytesOf(m.cTag), Bytes(8, 0));
}

// ---- BND1 ---------------------------------------------------------------------------------

// A connect record as the driver fills it, with patterned raw bytes in the ranges that must
// travel unchanged.
BND1 connectRecord() {
  BND1 b;
  std::memset(&b, 0, sizeof b);
  std::memcpy(b.cEyeCatcher, "BND1", 4);
  b.ulLength = ZUK_BND1_SIZE;
  b.ulOptions = 0x100002AF;
  std::memcpy(b.cDataSource, "SAMPLE", 6);
  std::memcpy(b.cUserId, "alice", 5);
  // The values A0 to BF are not text, so a character translation or byte swap applied to this
  // field by mistake would show.
  for (int i = 0; i < 32; ++i) b.bPassword[i] = static_cast<uint8_t>(0xA0 + i);
  std::memcpy(b.bKey, "KRD58364", 8);
  for (int i = 0; i < 8; ++i) b.bSpare[i] = static_cast<uint8_t>(0x25 + i);
  b.ulBufferSize = 32768;
  b.ulFetchAhead = 10;
  b.ulCorrelation[0] = 0x00012345;
  ZukStatusClear(&b.status);
  b.ulReplyForm = 1;
  std::memcpy(b.cClientId, "4peer", 5);
  b.ulWord332 = 0x0102;
  // The index is cut to eight bits and starts again at 0 after 255, which gives neighbouring bytes
  // different values and makes a swap in the tail visible.
  for (size_t i = 0; i < sizeof b.bUnencoded; ++i) b.bUnencoded[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(Bnd1Codec, ConnectRecordGoldenImageAndBack) {
  BND1 b = connectRecord();
  const Bytes host = bytesOf(b);
  StatusBlock st = sentinel();
  ASSERT_EQ(VMEncode(&st, &b, VMK_BND1), 1);
  expectSentinel(st);

  Image wire(ZUK_BND1_SIZE);
  wire.raw(0, {0xC2, 0xD5, 0xC4, 0xF1}).be32(4, 800).be32(12, 0x100002AF);
  wire.raw(16, {0xE2, 0xC1, 0xD4, 0xD7, 0xD3, 0xC5}).raw(32, {0x81, 0x93, 0x89, 0x83, 0x85});
  // The 48 bytes are 32 of password, 8 of key and 8 spare, offsets 64 to 111. They are taken from
  // the saved host image because both forms must agree there.
  wire.copy(64, host, 64, 48);  // password, key and the eight bytes behind: unchanged
  wire.be32(116, 32768).be32(120, 10).be32(128, 0x00012345);
  // The cleared status holds severity 0 and flags 0x7FFF, two 16-bit fields that are each put in
  // big-endian order.
  wire.raw(136, {0x00, 0x00, 0x7F, 0xFF});
  wire.be32(280, 1).raw(292, {0xF4, 0x97, 0x85, 0x85, 0x99}).be32(332, 0x0102);
  wire.copy(336, host, 336, ZUK_BND1_SIZE - 336);  // the tail: unchanged
  EXPECT_EQ(bytesOf(b), wire.b);

  ASSERT_EQ(VMDecode(&st, &b, VMK_BND1), 1);
  expectSentinel(st);
  EXPECT_EQ(bytesOf(b), host);
}

TEST(Bnd1Codec, ServerAnswerDecodes) {
  Image wire(ZUK_BND1_SIZE);
  wire.raw(0, {0xC2, 0xD5, 0xC4, 0xF1}).be32(4, 800).be32(12, 0x00000102);
  // The status block starts at 136 with two halfwords, severity 8 and flags 0x7FFF; the specific
  // code follows at 140 and the two data words at 144 and 148.
  wire.raw(136, {0x00, 0x08, 0x7F, 0xFF}).be32(140, 0x00560037).be32(144, 3).be32(148, 4);
  wire.raw(152, {0xD5, 0x96, 0x40, 0xA2, 0x85, 0x99, 0xA5, 0x85, 0x99});  // "No server"
  wire.be32(280, 2).be32(284, 0x90500).be32(288, 3);
  BND1 b;
  std::memcpy(&b, wire.b.data(), sizeof b);
  ASSERT_EQ(VMDecode(nullptr, &b, VMK_BND1), 1);
  EXPECT_EQ(std::memcmp(b.cEyeCatcher, "BND1", 4), 0);
  EXPECT_EQ(b.ulLength, 800u);
  EXPECT_EQ(b.ulOptions, 0x102u);
  EXPECT_EQ(b.status.usGenRC, 8);
  EXPECT_EQ(b.status.usFlags, 0x7FFF);
  EXPECT_EQ(b.status.SpcRC, 0x560037u);
  EXPECT_EQ(b.status.ulData[0], 3u);
  EXPECT_EQ(b.status.ulData[1], 4u);
  EXPECT_STREQ(b.cMessage, "No server");
  EXPECT_EQ(b.ulReplyForm, 2u);
  EXPECT_EQ(b.ulServerVersion, 0x90500u);
  EXPECT_EQ(b.ulServerRelease, 3u);
}

TEST(Bnd1Codec, EyeCatcherMsg1IsAccepted) {
  // The block ends at 336, where the encoded part of the record ends, so the decoder may not rely
  // on the full 800 bytes being there.
  Image wire(ZUK_BND1_ENCODED);
  wire.raw(0, {0xD4, 0xE2, 0xC7, 0xF1}).be32(4, 336);
  Bytes block = wire.b;
  ASSERT_EQ(VMDecode(nullptr, block.data(), VMK_BND1), 1);
  // The accepted eye-catcher is translated as it came; it is not replaced by BND1.
  EXPECT_EQ(slice(block, 0, 4), Bytes({'M', 'S', 'G', '1'}));
  uint32_t length = 0;
  std::memcpy(&length, &block[4], 4);
  EXPECT_EQ(length, 336u);
}

TEST(Bnd1Codec, RefusedEyeCatcherLeavesTheBlockInNetworkForm) {
  const std::initializer_list<int> refused[] = {
      {'B', 'N', 'D', '1'},      // already in host form: a second decode
      {0xC3, 0xE2, 0xC6, 0xF1},  // "CSF1"
      {0x00, 0xD5, 0xC4, 0xF1},  // empty field
  };
  for (const auto& eye : refused) {
    Image wire(ZUK_BND1_SIZE);
    // The length and the first two letters of the data source are there to reveal a decoder that
    // converts fields before it has tested the eye-catcher.
    wire.raw(0, eye).be32(4, 800).raw(16, {0xE2, 0xC1});
    Bytes block = wire.b;
    StatusBlock st = sentinel();
    EXPECT_EQ(VMDecode(&st, block.data(), VMK_BND1), 0);
    expectRefused(st, 0x66000B);
    EXPECT_EQ(block, wire.b);
  }
}

// ---- CSF1 ---------------------------------------------------------------------------------

TEST(Csf1Codec, ConnectBlockGoldenImageAndBack) {
  CSF1 c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.cEyeCatcher, "CSF1", 4);
  c.ulLength = 88;
  c.ulWord8 = 4;
  c.ulRequest = 16;
  // On a little-endian host the low half lands in the severity and the high half in the flags.
  // Swapping each half gives 00 00 7F FF; swapping the whole word would give 7F FF 00 00 and fail
  // the image below.
  const uint32_t statusWord = 0x7FFF0000;  // severity 0, flags 0x7FFF, as one host word
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 28, &statusWord, 4);
  c.ulWord48 = 1;
  c.ulRows = 1;
  std::memcpy(c.cName, "STMT1", 5);
  const Bytes host = bytesOf(c);

  ASSERT_EQ(VMEncode(nullptr, &c, VMK_CSF1), 1);
  Image wire(ZUK_CSF1_SIZE);
  wire.raw(0, {0xC3, 0xE2, 0xC6, 0xF1}).be32(4, 88).be32(8, 4).be32(12, 16);
  wire.raw(28, {0x00, 0x00, 0x7F, 0xFF}).be32(48, 1).be32(52, 1);
  wire.raw(56, {0xE2, 0xE3, 0xD4, 0xE3, 0xF1});
  EXPECT_EQ(bytesOf(c), wire.b);

  ASSERT_EQ(VMDecode(nullptr, &c, VMK_CSF1), 1);
  EXPECT_EQ(bytesOf(c), host);
  EXPECT_EQ(c.status.usGenRC, 0);
  EXPECT_EQ(c.status.usFlags, 0x7FFF);
}

TEST(Csf1Codec, ReplyWordsDecodeWithoutAnEyeCatcherTest) {
  Image wire(ZUK_CSF1_SIZE);
  // These four bytes are no valid eye-catcher in either form, and the decode must still return 1,
  // unlike for MSG1 and BND1.
  wire.raw(0, {'x', 'x', 'x', 'x'}).be32(4, 88).be32(16, 1000);
  wire.be16(28, 4).be16(30, 0x7FFF).be32(32, 0x00560042).be32(36, 0xA1).be32(40, 0xB2);
  wire.be32(52, 17);
  CSF1 c;
  std::memcpy(&c, wire.b.data(), sizeof c);
  ASSERT_EQ(VMDecode(nullptr, &c, VMK_CSF1), 1);
  EXPECT_EQ(c.ulWord16, 1000u);
  EXPECT_EQ(c.status.usGenRC, 4);
  EXPECT_EQ(c.status.SpcRC, 0x560042u);
  EXPECT_EQ(c.status.ulData[0], 0xA1u);
  EXPECT_EQ(c.status.ulData[1], 0xB2u);
  EXPECT_EQ(c.ulRows, 17u);
}

// ---- SQLCA --------------------------------------------------------------------------------

SQLCA sampleSqlca() {
  SQLCA s;
  std::memset(&s, 0, sizeof s);
  std::memcpy(s.sqlcaid, "SQLCA   ", 8);
  s.sqlcabc = 136;
  s.sqlcode = -204;
  s.sqlerrml = 9;
  // Two tokens, each closed by a zero byte: 4 + 1 + 3 + 1 = 9, the value of sqlerrml. The copy
  // goes by length because a string copy would stop at the first zero.
  std::memcpy(s.sqlerrmc, "TAB1\0COL\0", 9);
  std::memcpy(s.sqlerrp, "ZUKSRV", 6);
  s.sqlerrd[0] = 1;
  s.sqlerrd[2] = -1;
  s.sqlerrd[5] = 0x01020304;
  std::memcpy(s.sqlwarn, "W W", 3);
  s.sqlword[0] = 7;
  s.sqlword[1] = 0x80000000u;
  return s;
}

TEST(SqlcaCodec, GoldenImageAndBackWithTokensLeftInNetworkForm) {
  SQLCA s = sampleSqlca();
  const Bytes host = bytesOf(s);
  ASSERT_EQ(VMEncode(nullptr, &s, VMK_SQLCA), 1);

  Image wire(ZUK_SQLCA_SIZE);
  wire.raw(0, {0xE2, 0xD8, 0xD3, 0xC3, 0xC1, 0x40, 0x40, 0x40}).be32(8, 136);
  // -204 as an unsigned word is 2^32 - 204 = 0xFFFFFF34.
  wire.be32(12, 0xFFFFFF34).be16(16, 9);
  // COL behind the embedded zero is translated too, so this field does not end at its first zero
  // byte as the names of a MSG1 do.
  const std::initializer_list<int> tokens = {0xE3, 0xC1, 0xC2, 0xF1, 0x00, 0xC3, 0xD6, 0xD3, 0x00};
  wire.raw(18, tokens);
  wire.raw(88, {0xE9, 0xE4, 0xD2, 0xE2, 0xD9, 0xE5});
  wire.be32(96, 1).be32(104, 0xFFFFFFFF).be32(116, 0x01020304);
  wire.raw(120, {0xE6, 0x40, 0xE6}).be32(128, 7).be32(132, 0x80000000u);
  EXPECT_EQ(bytesOf(s), wire.b);

  ASSERT_EQ(VMDecode(nullptr, &s, VMK_SQLCA), 1);
  Bytes expected = host;
  // The token field fills offsets 18 to 87, 70 bytes, and is the one part where the round trip
  // does not restore the host form.
  std::memcpy(&expected[18], &wire.b[18], 70);  // the tokens stay as they travelled
  EXPECT_EQ(bytesOf(s), expected);
  EXPECT_EQ(s.sqlcode, -204);
  EXPECT_EQ(s.sqlerrml, 9);
  EXPECT_EQ(s.sqlerrd[2], -1);
}

TEST(SqlcaCodec, DecodeNeedsNoEyeCatcher) {
  Image wire(ZUK_SQLCA_SIZE);
  // A token length of 0xFFFF reads back as -1 in the signed field; the decode passes it on without
  // refusing the block, so users of sqlerrml must expect a negative value.
  wire.be32(12, 100).be16(16, 0xFFFF).raw(18, {0xC1, 0x00});
  SQLCA s;
  std::memcpy(&s, wire.b.data(), sizeof s);
  ASSERT_EQ(VMDecode(nullptr, &s, VMK_SQLCA), 1);
  EXPECT_EQ(s.sqlcode, 100);
  EXPECT_EQ(s.sqlerrml, -1);
  EXPECT_EQ(static_cast<uint8_t>(s.sqlerrmc[0]), 0xC1);
  EXPECT_EQ(s.sqlcaid[0], 0);
}

// ---- kinds, short blocks, header check ---------------------------------------------------

TEST(VMCodec, UnknownKindsAndNullBlocks) {
  MSG1 m = freshHeader();
  const Bytes host = bytesOf(m);
  for (uint32_t kind : {0u, 3u, 16u, 5u, 0xFFFFFFFFu}) {
    StatusBlock st = sentinel();
    // Encode comes first because it leaves the status alone for an unknown kind, whereas decode
    // reports one and overwrites the sentinel.
    EXPECT_EQ(VMEncode(&st, &m, kind), 0);
    expectSentinel(st);
    EXPECT_EQ(VMDecode(&st, &m, kind), 0);
    expectRefused(st, 0x66000B);
    EXPECT_EQ(VMRecordSize(kind), 0u);
  }
  EXPECT_EQ(bytesOf(m), host);
  for (uint32_t kind : {VMK_MSG1, VMK_BND1, VMK_CSF1, VMK_SQLCA}) {
    StatusBlock st = sentinel();
    // A null block gives 0 without any report, even from decode and even when the stated length of
    // 1000 would be enough, so the return value is the only sign of failure.
    EXPECT_EQ(VMEncode(&st, nullptr, kind), 0);
    EXPECT_EQ(VMDecode(&st, nullptr, kind), 0);
    EXPECT_EQ(VMEncodeLen(&st, nullptr, 1000, kind), 0);
    EXPECT_EQ(VMDecodeLen(&st, nullptr, 1000, kind), 0);
    expectSentinel(st);
  }
  EXPECT_EQ(VMDecode(nullptr, &m, 3), 0);  // no status block: nothing is written
}

TEST(VMCodec, CheckedVariantsStayInsideTheBlock) {
  struct Case {
    uint32_t kind, size;
    const char* eye;  // network eye-catcher for decoding
  };
  // The sizes are those of the encoded part: BND1 needs 336 bytes here, not the 800 of the full
  // record.
  const Case cases[] = {{VMK_MSG1, 260, "\xD4\xE2\xC7\xF1"},
                        {VMK_BND1, 336, "\xC2\xD5\xC4\xF1"},
                        {VMK_CSF1, 88, "\xC3\xE2\xC6\xF1"},
                        {VMK_SQLCA, 136, "\xE2\xD8\xD3\xC3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(VMRecordSize(c.kind), c.size);
    // One byte short: refused before any byte is touched.
    std::unique_ptr<uint8_t[]> shortBlock(new uint8_t[c.size - 1]);
    std::memset(shortBlock.get(), 0x5A, c.size - 1);
    StatusBlock st = sentinel();
    EXPECT_EQ(VMEncodeLen(&st, shortBlock.get(), c.size - 1, c.kind), 0);
    // The data words carry the size needed and the size given, for example 260 and 259 for MSG1.
    expectRefused(st, 0x66000C, c.size, c.size - 1);
    st = sentinel();
    EXPECT_EQ(VMDecodeLen(&st, shortBlock.get(), c.size - 1, c.kind), 0);
    expectRefused(st, 0x66000C, c.size, c.size - 1);
    for (uint32_t i = 0; i < c.size - 1; ++i) ASSERT_EQ(shortBlock[i], 0x5A);

    // Exactly the record: the sanitizer would catch any touch past its end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.size]());
    // In a MSG1 the total length comes first and the eye-catcher stands at offset 4; the other
    // records begin with theirs.
    std::memcpy(exact.get() + (c.kind == VMK_MSG1 ? 4 : 0), c.eye, 4);
    st = sentinel();
    // Decode runs first because the block is set up in network form. The encode then restores that
    // form, so the eye-catcher must end as it began.
    EXPECT_EQ(VMDecodeLen(&st, exact.get(), c.size, c.kind), 1);
    EXPECT_EQ(VMEncodeLen(&st, exact.get(), c.size, c.kind), 1);
    expectSentinel(st);
    EXPECT_EQ(std::memcmp(exact.get() + (c.kind == VMK_MSG1 ? 4 : 0), c.eye, 4), 0);
  }
  StatusBlock st = sentinel();
  // Four bytes end before the MSG1 eye-catcher begins, so the length has to be tested before the
  // eye-catcher is read.
  uint8_t tiny[4] = {};
  EXPECT_EQ(VMDecodeLen(&st, tiny, sizeof tiny, VMK_MSG1), 0);
  expectRefused(st, 0x66000C, 260, 4);
}

TEST(VMCheckHeader, LengthsMustFitTheHeldBytes) {
  struct Case {
    const char* what;
    uint32_t total, p1off, p1len, p2off, p2len;
    uint64_t held;
    // A spcRC of 0 marks an accepted header. For 0x66000D, d0 is the offset of the offending field
    // in the header (0 total, 44 and 48 part 1 offset and length, 56 part 2 length) and d1 its
    // value; for 0x66000C they are the bytes needed and held.
    uint32_t spcRC, d0, d1;
  };
  // Part 2 of 45 bytes ends at 484 + 45 = 529, one past 528. In the last row 0xFFFFFFF0 + 0x20 is
  // 0x10 in 32 bits and would seem to fit, so the end must be computed in a wider type or by
  // subtraction. Holding more than the total, 600 for 528, is allowed.
  const Case cases[] = {
      {"header only", 260, 260, 0, 260, 0, 260, 0, 0, 0},
      {"both parts", 528, 260, 224, 484, 44, 600, 0, 0, 0},
      {"empty part with any offset", 260, 0x12345678, 0, 260, 0, 260, 0, 0, 0},
      {"fewer bytes held than a header", 260, 260, 0, 260, 0, 259, 0x66000C, 260, 259},
      {"total below a header", 100, 260, 0, 260, 0, 260, 0x66000D, 0, 100},
      {"total beyond the held bytes", 600, 260, 0, 260, 0, 599, 0x66000D, 0, 600},
      {"part 1 inside the header", 528, 200, 10, 484, 44, 528, 0x66000D, 44, 200},
      {"part 1 past the total", 528, 260, 300, 484, 44, 528, 0x66000D, 48, 300},
      {"part 2 past the total", 528, 260, 224, 484, 45, 528, 0x66000D, 56, 45},
      {"part 2 end wraps 32 bits", 528, 260, 0, 0xFFFFFFF0, 0x20, 528, 0x66000D, 56, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MSG1 m = freshHeader();
    m.ulTotalLength = c.total;
    m.ulPart1Offset = c.p1off;
    m.ulPart1Length = c.p1len;
    m.ulPart2Offset = c.p2off;
    m.ulPart2Length = c.p2len;
    StatusBlock st = sentinel();
    const int ok = VMCheckHeader(&st, &m, c.held);
    if (c.spcRC == 0) {
      EXPECT_EQ(ok, 1);
      expectSentinel(st);
    } else {
      EXPECT_EQ(ok, 0);
      expectRefused(st, c.spcRC, c.d0, c.d1);
    }
  }
}

TEST(VMCheckHeader, WantsADecodedHeader) {
  MSG1 m = freshHeader();
  ASSERT_EQ(VMEncode(nullptr, &m, VMK_MSG1), 1);
  StatusBlock st = sentinel();
  // The encoded total, 00 00 01 04, would read as a huge number on a little-endian host. The code
  // 0x66000B shows that the eye-catcher is tested before the lengths.
  EXPECT_EQ(VMCheckHeader(&st, &m, sizeof m), 0);
  expectRefused(st, 0x66000B);
  // Unlike the codecs, the header check does report a null block: as too short, with the stated
  // 1000 in the second data word.
  EXPECT_EQ(VMCheckHeader(&st, nullptr, 1000), 0);
  expectRefused(st, 0x66000C, 260, 1000);
}

TEST(VMCodec, SeparateBlocksOnSeveralThreads) {
  auto work = [] {
    for (int i = 0; i < 2000; ++i) {
      MSG1 m = freshHeader();
      // The request number changes each round, so a conversion that kept its data in storage
      // shared by the threads could return another thread's number.
      m.ulRequest = static_cast<uint32_t>(i);
      SQLCA s = sampleSqlca();
      if (VMEncode(nullptr, &m, VMK_MSG1) != 1 || VMDecode(nullptr, &m, VMK_MSG1) != 1)
        return false;
      if (VMEncode(nullptr, &s, VMK_SQLCA) != 1 || VMDecode(nullptr, &s, VMK_SQLCA) != 1)
        return false;
      if (m.ulRequest != static_cast<uint32_t>(i) || s.sqlcode != -204) return false;
    }
    return true;
  };
  // A plain array gives each thread a bool of its own to write; vector<bool> packs its elements
  // into shared words, and the writes would race. The results are read after all joins.
  bool results[4] = {};
  std::vector<std::thread> threads;
  for (bool& r : results) threads.emplace_back([&r, work] { r = work(); });
  for (auto& t : threads) t.join();
  for (bool r : results) EXPECT_TRUE(r);
}

// ---- 64-bit words -------------------------------------------------------------------------

TEST(LongWords, BigEndianEightBytes) {
  struct Case {
    uint64_t value;
    Bytes wire;
  };
  const Case cases[] = {
      {258, {0, 0, 0, 0, 0, 0, 0x01, 0x02}},
      {0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0xFFFFFFFFFFFFFFFFull, Bytes(8, 0xFF)},
  };
  for (const Case& c : cases) {
    // Ten bytes leave one guard byte on either side of the eight written. Starting at buf + 1 also
    // shows that the position need not be aligned.
    uint8_t buf[10] = {};
    // The return value is the position behind the word, buf + 1 + 8, so calls can be chained to
    // write consecutive fields.
    EXPECT_EQ(LLWlong(buf + 1, c.value), buf + 9);
    EXPECT_EQ(slice(Bytes(buf, buf + 10), 1, 8), c.wire);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[9], 0);
    uint64_t back = 0;
    EXPECT_EQ(LLRlong(buf + 1, &back), buf + 9);
    EXPECT_EQ(back, c.value);
  }
  // A null position comes back as null, and the read leaves its output as it was, here 5.
  EXPECT_EQ(LLWlong(nullptr, 1), nullptr);
  uint64_t v = 5;
  EXPECT_EQ(LLRlong(nullptr, &v), nullptr);
  EXPECT_EQ(v, 5u);
}

}  // namespace

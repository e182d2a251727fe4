// The sign-on cipher against an independent oracle: OpenSSL's DES with round keys 2 to 16
// zeroed after the key schedule is the cipher. Also the key preparation, the round trip, the
// refused lengths, the process's sign-on key and the pass-through functions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

#include "zuk_cipher.h"

namespace {

using Block = std::array<uint8_t, 8>;

// The key block as the cipher prepares it: bit 7 of each byte becomes 1 XOR the parity of
// the byte as it was.
Block preparedKey(const std::string& text) {
  // Zero-filled, so a text shorter than eight characters leaves zero bytes behind it. Those have
  // even parity and come out of the loop below as 0x80.
  Block k{};
  for (size_t i = 0; i < 8 && i < text.size(); ++i) k[i] = static_cast<uint8_t>(text[i]);
  for (auto& b : k) {
    unsigned parity = static_cast<unsigned>(__builtin_popcount(b)) & 1u;
    // The count covers bit 7 as it was, so it must be taken before the byte changes. 'A' (0x41,
    // two one bits) becomes 0xC1, while 'a' (0x61, three) stays 0x61.
    b = static_cast<uint8_t>((b & 0x7F) | ((1u ^ parity) << 7));
  }
  return k;
}

// Expects a key that has already been through preparedKey; it does no parity step of its own.
Block oracle(const Block& key, const Block& in, bool encrypt) {
  DES_cblock kb;
  std::memcpy(kb, key.data(), 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&kb, &ks);
  // Index 0 is round key 1, the only one left in force. Decryption walks the same schedule
  // backwards, so this one loop serves both directions.
  for (int i = 1; i < 16; ++i) std::memset(&ks.ks[i], 0, sizeof ks.ks[i]);
  DES_cblock ib, ob;
  std::memcpy(ib, in.data(), 8);
  DES_ecb_encrypt(&ib, &ob, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  Block out;
  std::memcpy(out.data(), ob, 8);
  return out;
}

// Plain DES with all sixteen round keys, kept to show that the sign-on cipher gives something else
// for the same key bytes.
Block standardDes(const Block& key, const Block& in) {
  DES_cblock kb;
  std::memcpy(kb, key.data(), 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&kb, &ks);
  DES_cblock ib, ob;
  std::memcpy(ib, in.data(), 8);
  DES_ecb_encrypt(&ib, &ob, &ks, DES_ENCRYPT);
  Block out;
  std::memcpy(out.data(), ob, 8);
  return out;
}

Block encipherOne(const std::string& key, const Block& in) {
  uint8_t buf[9];
  std::memcpy(buf, in.data(), 8);
  // A nonzero marker, so the check for 0 below proves that the call wrote a terminator at the
  // index given by the length. Buffers therefore need one byte more than the data.
  buf[8] = 0x55;
  EXPECT_EQ(EncryptData(key.c_str(), buf, 8), 1);
  EXPECT_EQ(buf[8], 0);
  Block out;
  std::memcpy(out.data(), buf, 8);
  return out;
}

}  // namespace

TEST(SignonCipher, MatchesDesWithZeroRoundKeysOnRandomKeysAndBlocks) {
  std::mt19937 rng(1234);
  for (int n = 0; n < 2000; ++n) {
    std::string key;
    size_t len = 1 + rng() % 8;
    // Values run from 1 to 255. A zero byte would end the key early, because it is passed as a C
    // string.
    for (size_t i = 0; i < len; ++i) key += static_cast<char>(1 + rng() % 255);
    Block in;
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    Block want = oracle(preparedKey(key), in, true);
    ASSERT_EQ(encipherOne(key, in), want) << "case " << n;
    uint8_t buf[9];
    std::memcpy(buf, want.data(), 8);
    ASSERT_EQ(DecryptData(key.c_str(), buf, 8), 1);
    ASSERT_EQ(0, std::memcmp(buf, in.data(), 8)) << "case " << n;
    // Checks the oracle's own decrypt direction, so both directions are tied to the same
    // reference.
    ASSERT_EQ(oracle(preparedKey(key), want, false), in);
  }
}

TEST(SignonCipher, OddParityKeyIsUnchangedAndDiffersFromStandardDes) {
  // Every byte 7-bit with an odd number of one bits: the parity step changes nothing.
  const std::string key = "CE12478a";
  for (char c : key) ASSERT_EQ(__builtin_popcount(static_cast<unsigned char>(c)) % 2, 1);
  Block raw;
  std::memcpy(raw.data(), key.data(), 8);
  EXPECT_EQ(preparedKey(key), raw);
  Block in = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  Block got = encipherOne(key, in);
  EXPECT_EQ(got, oracle(raw, in, true));
  // The parity step left this key alone, so the difference can only come from the cleared round
  // keys.
  EXPECT_NE(got, standardDes(raw, in));
}

TEST(SignonCipher, LongKeyUsesItsFirstEightCharacters) {
  Block in = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  EXPECT_EQ(encipherOne("ABCDEFGHIJKL", in), encipherOne("ABCDEFGH", in));
  // 'H' (0x48) and 'I' (0x49) differ only in the lowest bit, which DES ignores. The parity step
  // makes them 0xC8 and 0x49, and that difference in bit 7 reaches the result.
  EXPECT_NE(encipherOne("ABCDEFGI", in), encipherOne("ABCDEFGH", in));
}

TEST(SignonCipher, ShortKeyIsPaddedWith0x80) {
  Block in = {1, 2, 3, 4, 5, 6, 7, 8};
  Block key = preparedKey("abc");
  EXPECT_EQ(key[3], 0x80);
  EXPECT_EQ(key[7], 0x80);
  EXPECT_EQ(encipherOne("abc", in), oracle(key, in, true));
}

TEST(SignonCipher, ThirtyTwoBytesRoundTripAndTerminatingZero) {
  uint8_t field[33];
  // Gives 3, 10, 17 up to 220, all distinct, so no two blocks are alike and a swapped block would
  // show.
  for (int i = 0; i < 32; ++i) field[i] = static_cast<uint8_t>(i * 7 + 3);
  field[32] = 0xAA;
  uint8_t orig[32];
  std::memcpy(orig, field, 32);
  ASSERT_EQ(EncryptData("KRD58364", field, 32), 1);
  EXPECT_EQ(field[32], 0);
  EXPECT_NE(0, std::memcmp(field, orig, 32));
  // Electronic codebook: each block on its own.
  for (int b = 0; b < 4; ++b) {
    Block in, out;
    std::memcpy(in.data(), orig + 8 * b, 8);
    std::memcpy(out.data(), field + 8 * b, 8);
    EXPECT_EQ(out, oracle(preparedKey("KRD58364"), in, true));
  }
  field[32] = 0xAA;
  ASSERT_EQ(DecryptData("KRD58364", field, 32), 1);
  EXPECT_EQ(field[32], 0);
  EXPECT_EQ(0, std::memcmp(field, orig, 32));
}

TEST(SignonCipher, LengthZeroEnciphersOneBlockThenZeroesByteZero) {
  Block in = {9, 8, 7, 6, 5, 4, 3, 2};
  uint8_t buf[8];
  std::memcpy(buf, in.data(), 8);
  ASSERT_EQ(EncryptData("key", buf, 0), 1);
  Block want = oracle(preparedKey("key"), in, true);
  EXPECT_EQ(buf[0], 0);
  // The terminator goes to index 0 here and overwrites the first enciphered byte, so only the
  // other seven can be compared. Even with length 0 the buffer must hold a full block.
  EXPECT_EQ(0, std::memcmp(buf + 1, want.data() + 1, 7));
}

TEST(SignonCipher, RefusesLengthsThatAreNotBlockMultiples) {
  // -8 divides evenly by 8 but is refused for being negative.
  for (int16_t len : {int16_t(1), int16_t(7), int16_t(9), int16_t(31), int16_t(-8)}) {
    uint8_t buf[48];
    std::memset(buf, 0x3C, sizeof buf);
    EXPECT_EQ(EncryptData("key", buf, len), 0) << len;
    EXPECT_EQ(DecryptData("key", buf, len), 0) << len;
    for (uint8_t b : buf) ASSERT_EQ(b, 0x3C) << "buffer touched for length " << len;
  }
  uint8_t buf[9] = {};
  EXPECT_EQ(EncryptData(nullptr, buf, 8), 0);
  EXPECT_EQ(EncryptData("key", nullptr, 8), 0);
}

TEST(SignonKey, NoBuiltInKeyAndOnlyOneToEightCharacters) {
  StatusBlock st;
  // The key is shared by the whole process, so the test clears it first and again at the end to
  // stay independent of test order.
  VHClearSignonKey();
  char key[9];
  EXPECT_EQ(VHGetSignonKey(&st, key), 0);
  EXPECT_EQ(st.SpcRC, ZUK_SPCRC_SIGNON_KEY_MISSING);
  uint8_t field[33] = {};
  EXPECT_EQ(VHSignonEncrypt(&st, field, 32), 0);
  EXPECT_EQ(st.usGenRC, ZUK_RC_ERROR);

  EXPECT_EQ(VHSetSignonKey(&st, ""), 0);
  EXPECT_EQ(st.SpcRC, ZUK_SPCRC_SIGNON_KEY_INVALID);
  // Nine characters are refused here, whereas EncryptData accepts a longer key and uses its first
  // eight.
  EXPECT_EQ(VHSetSignonKey(&st, "NINECHARS"), 0);
  EXPECT_EQ(VHSetSignonKey(&st, nullptr), 0);

  ASSERT_EQ(VHSetSignonKey(&st, "KRD58364"), 1);
  ASSERT_EQ(VHGetSignonKey(&st, key), 1);
  EXPECT_STREQ(key, "KRD58364");
  uint8_t viaKey[33] = {}, direct[33] = {};
  std::memcpy(viaKey, "secret", 6);
  std::memcpy(direct, "secret", 6);
  ASSERT_EQ(VHSignonEncrypt(&st, viaKey, 32), 1);
  ASSERT_EQ(EncryptData("KRD58364", direct, 32), 1);
  // Compares 33 bytes, so the terminator after the 32-byte field is covered too.
  EXPECT_EQ(0, std::memcmp(viaKey, direct, 33));

  VHClearSignonKey();
  EXPECT_EQ(VHGetSignonKey(&st, key), 0);
}

TEST(SignonKey, WipeZeroesTheBytes) {
  char secret[16];
  std::memset(secret, 'x', sizeof secret);
  ZukWipe(secret, sizeof secret);
  for (char c : secret) EXPECT_EQ(c, 0);
}

TEST(CredentialPassThrough, CopiesWhenTheOutputIsLargeEnough) {
  const char in[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  char out[16];
  std::memset(out, '-', sizeof out);
  uint32_t len = 10, cap = 10;
  EXPECT_EQ(secEncrypt(nullptr, in, &len, out, &cap), 1);
  EXPECT_EQ(cap, 10u);
  EXPECT_EQ(0, std::memcmp(out, in, 10));

  std::memset(out, '-', sizeof out);
  // One byte short of the ten needed: the call fails, and both the capacity and the output stay as
  // they were.
  cap = 9;
  EXPECT_EQ(secDecrypt(nullptr, in, &len, out, &cap), 0);
  EXPECT_EQ(cap, 9u);
  EXPECT_EQ(out[0], '-');

  cap = 256;
  EXPECT_EQ(secDecrypt(nullptr, in, &len, out, &cap), 1);
  // On success the capacity is replaced by the number of bytes copied.
  EXPECT_EQ(cap, 10u);
  EXPECT_EQ(secSetKey(), 1);
}

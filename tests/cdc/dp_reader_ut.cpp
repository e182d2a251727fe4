// The reader refuses messages and arrays whose widths, counts or lengths do not fit the bytes
// given; each case is read from a buffer of exactly its size, so that the address sanitizer
// sees any read past it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdc/dp_golden.h"
#include "cdc/dp_support.h"

namespace {

using ztest::Hex;
using ztest::TestContext;

// Feeds hand-made messages and arrays to the reader and compares its return codes. ReadExact
// copies the bytes to a heap block of exactly their size and calls dpGetMessage on it, so a read
// one byte too far leaves the block; an empty input gets a block of one byte. The block is freed
// on return, so the test of malformed arrays makes a copy of its own that lives through
// dpGetArray.
int ReadExact(const std::vector<uint8_t>& bytes, DPMessageRecord* r) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  uint32_t id = 0;
  return dpGetMessage(TestContext(), r, &id, exact.get(), static_cast<int32_t>(bytes.size()));
}

TEST(DpReader, MalformedMessagesGiveOne) {
  // A message is the prefix (its own length, a byte 01, a 4-byte id, 4 more bytes), then an id
  // section and a length section, each a width byte, a 3-byte count and the entries, then the
  // data. The sections are found by the prefix length: 0C puts them two bytes later. Count 0x41 is
  // 65, one over the limit. In the adding-up case 2 + 0x7F = 129 bytes are claimed and 3 are
  // there, though the first length alone fits. A one-byte length FF is -1, a null field.
  const struct {
    const char* what;
    const char* hex;
    int rc;
  } cases[] = {
      {"shorter than the prefix", "0A 01 00002015 0000", 1},
      {"prefix alone", "0A 01 00002015 00000000", 0},
      {"no definition", "0A 01 00002000 00000000", 4},
      {"prefix length past the end", "FF 01 00002015 00000000", 1},
      // A prefix length below the fixed 10 bytes would put the sections over the prefix.
      {"prefix length 9", "09 01 00002015 000000 01 000001 10 04 000001 00000000", 1},
      {"prefix length 6", "06 01 00002015 01 000001 10 04 000001 00000000", 1},
      {"prefix length 12, sections behind it", "0C 01 00002015 00000000 0000 01 000001 10 04 000001 00000000", 0},
      {"id section header cut", "0A 01 00002015 00000000 01 00", 1},
      {"id width 0", "0A 01 00002015 00000000 00 000001 10 04 000001 00000000", 1},
      {"id width 5", "0A 01 00002015 00000000 05 000001 10 04 000001 00000000", 1},
      {"field count 0", "0A 01 00002015 00000000 01 000000 04 000000", 1},
      {"field count 65", "0A 01 00002015 00000000 01 000041", 1},
      {"ids pass the end", "0A 01 00002015 00000000 01 000003 10", 1},
      {"lengths pass the end", "0A 01 00002015 00000000 01 000001 10 04 000001 0000", 1},
      {"counts differ", "0A 01 00002015 00000000 01 000001 10 04 000002 00000000 00000000", 1},
      {"data past the end", "0A 01 00002015 00000000 01 000001 10 04 000001 00000005 01020304", 1},
      {"lengths add up past the end",
       "0A 01 00002015 00000000 01 000002 10 11 01 000002 02 7F 0102 03", 1},
      {"huge length", "0A 01 00002015 00000000 01 000001 10 04 000001 7FFFFFFF 01", 1},
      {"null and empty fields", "0A 01 00002015 00000000 01 000002 10 11 01 000002 FF 00", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DPMessageRecord r;
    EXPECT_EQ(c.rc, ReadExact(Hex(c.hex), &r));
  }
}

TEST(DpReader, MalformedArraysGiveOne) {
  // 0x2002 with field 9 holding the given array bytes.
  auto message = [](const std::string& array) {
    std::vector<uint8_t> a = Hex(array);
    // The length section stops after its count; the loop appends the 4-byte length, high byte
    // first. The sound array of 9 bytes gives 00 00 00 09.
    std::vector<uint8_t> m = Hex("0A 01 00002002 00000000 01 000001 09 04 000001");
    const uint32_t n = static_cast<uint32_t>(a.size());
    for (int i = 3; i >= 0; --i) m.push_back(static_cast<uint8_t>(n >> (8 * i)));
    m.insert(m.end(), a.begin(), a.end());
    return m;
  };
  // Three 2-byte lengths need a table of 6 bytes where 4 follow. Lengths 1 + 5 claim 6 data bytes
  // where 3 follow. The 8-byte length 0x100000000 has 32 zero low bits, so cutting it to 32 bits
  // would turn it into an empty element.
  const struct {
    const char* what;
    const char* array;
    int rc;
    uint32_t count;
  } cases[] = {
      {"sound", "01 000002 01 02 41 42 43", 0, 2},
      {"shorter than its header", "01 0000", 1, 0},
      {"width 0", "00 000001 01 41", 1, 0},
      {"width 9", "09 000001 01 41", 1, 0},
      {"count 0", "01 000000", 1, 0},
      {"count 8001", "01 001F41", 1, 0},
      {"table outside the field", "02 000003 0001 0001", 1, 0},
      {"data outside the field", "01 000002 01 05 41 42 43", 1, 0},
      {"a length beyond 32 bits", "08 000001 0000000100000000", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> m = message(c.array);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[m.size()]);
    std::memcpy(exact.get(), m.data(), m.size());
    DPMessageRecord r;
    uint32_t id = 0;
    // The message around the array is well formed in each case; the damage lies inside field 9 and
    // shows only in dpGetArray.
    ASSERT_EQ(0, dpGetMessage(TestContext(), &r, &id, exact.get(), static_cast<int32_t>(m.size())));
    static DPArrayRecord a;
    // No case expects 99, so a refusal has to set the count to 0 itself.
    uint32_t count = 99;
    EXPECT_EQ(c.rc, dpGetArray(&r, 9, &a, &count));
    EXPECT_EQ(c.count, count);
  }
}

TEST(DpReader, MissingAndEmptyArraysGiveNoElements) {
  // Field 9 is carried with length 0 and field 10 is not carried; both give 0 elements and no
  // error.
  std::vector<uint8_t> m = Hex("0A 01 00002002 00000000 01 000001 09 04 000001 00000000");
  DPMessageRecord r;
  ASSERT_EQ(0, ReadExact(m, &r));
  static DPArrayRecord a;
  uint32_t count = 99;
  EXPECT_EQ(0, dpGetArray(&r, 9, &a, &count));
  EXPECT_EQ(0u, count);
  count = 99;
  EXPECT_EQ(0, dpGetArray(&r, 10, &a, &count));
  EXPECT_EQ(0u, count);
  m = Hex("0A 01 00002015 00000000 01 000001 10 04 000001 00000004 01020304");
  ASSERT_EQ(0, ReadExact(m, &r));
  EXPECT_EQ(1, dpGetArray(&r, 16, &a, &count)) << "not an array field";
}

}  // namespace

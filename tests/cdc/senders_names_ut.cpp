// The code-page names and text helpers of the senders.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "cdc/cdc_fixture.h"

namespace {

using namespace ztest;

// Looks up four text helpers by hook name and checks their results: a converter name for a number,
// a code page name written into the caller's buffer, hex encoding and a text's significant length.
// Building a NameOps does the lookups; Converter keeps one in a static and turns the returned
// pointer into a string. The two name tests run over tables of pairs, so a new case is one more
// row.
struct NameOps {
  void (*converter)(uint32_t, const char**) = Hook<decltype(converter)>("VNCcsidConverterName");
  void (*codePage)(char*, uint32_t) = Hook<decltype(codePage)>("VNCcsidCodePageName");
  int (*hex)(const uint8_t*, const uint32_t*, char*, uint32_t*) = Hook<decltype(hex)>("VNHexEncode");
  uint32_t (*significant)(const char*, uint32_t) = Hook<decltype(significant)>("VNSignificantLength");
};

std::string Converter(uint32_t ccsid) {
  static NameOps ops;
  // The pointer starts as a non-null dummy, so the "(none)" rows such as 62251 pass only if the
  // converter itself stores null.
  const char* name = reinterpret_cast<const char*>(1);
  ops.converter(ccsid, &name);
  return name != nullptr ? name : "(none)";
}

TEST(CdcCodePageNames, ConverterNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {37, "IBM037"},     {367, "IBM367"},   {5039, "IBM-5039"}, {62251, "(none)"},
      {62250, "IBM420"},  {5, "IBM-5"},      {1208, "UTF-8"},    {300, "IBM-300"},
      {932, "SHIFT_JIS"}, {62249, "IBM-62249"}, {0x10025, "(none)"}};
  for (const auto& [ccsid, name] : cases) EXPECT_EQ(name, Converter(ccsid)) << ccsid;
}

TEST(CdcCodePageNames, CodePageNamesAndTheSevenExceptions) {
  NameOps ops;
  const std::pair<uint32_t, const char*> cases[] = {
      {37, "IBM-37"},        {932, "IBM-EUCJC"}, {964, "EUCTW-1993"}, {970, "EUCKR"},
      {1202, "UTF-16LE"},    {1383, "IBM-EUCCN"}, {33722, "EUCJP"},   {1047, "IBM-1047"},
      {5, "IBM-005"},        {62250, "IBM-62250"}, {4294967295u, "IBM-4294967295"}};
  for (const auto& [ccsid, name] : cases) {
    char out[22];
    // Filling the buffer first means the comparison matches only if the helper writes its own
    // terminator.
    std::memset(out, 'x', sizeof out);
    ops.codePage(out, ccsid);
    EXPECT_STREQ(name, out) << ccsid;
  }
}

TEST(CdcCodePageNames, TheGenericNameIsThePerThreadsOwn) {
  // Each thread's "IBM-%d" name stays its own while another thread looks names up.
  NameOps ops;
  std::atomic<int> wrong{0};
  auto run = [&](uint32_t ccsid) {
    const std::string expected = "IBM-" + std::to_string(ccsid);
    for (int i = 0; i < 2000; ++i) {
      const char* name = nullptr;
      ops.converter(ccsid, &name);
      if (name == nullptr || expected != name) ++wrong;
    }
  };
  // Both numbers take the generic form but give different texts, so a buffer shared by the threads
  // could show 6001 where 5039 is expected.
  std::thread a(run, 5039), b(run, 6001);
  a.join();
  b.join();
  EXPECT_EQ(0, wrong.load());
}

TEST(CdcCodePageNames, HexEncodeAndSignificantLength) {
  NameOps ops;
  const uint8_t in[] = {0x00, 0xAB};
  uint32_t n = 2, capacity = 4;
  char out[8] = {};
  ASSERT_EQ(1, ops.hex(in, &n, out, &capacity));
  EXPECT_EQ(4u, capacity);
  EXPECT_EQ(std::string("00AB"), std::string(out, 4));
  // Two bytes need four digits, so a capacity of 3 is one short: the call returns 0 and leaves the
  // capacity at 3.
  capacity = 3;
  std::memset(out, '.', sizeof out);
  EXPECT_EQ(0, ops.hex(in, &n, out, &capacity));
  EXPECT_EQ(3u, capacity);
  EXPECT_EQ('.', out[0]) << "nothing written";
  // Counting stops at a space, a tab or the given limit; a null text counts as 0.
  EXPECT_EQ(3u, ops.significant("ABC DEF", 32));
  EXPECT_EQ(4u, ops.significant("ABCDEFGH", 4));
  EXPECT_EQ(2u, ops.significant("AB\tC", 32));
  EXPECT_EQ(0u, ops.significant(nullptr, 32));
}

}  // namespace

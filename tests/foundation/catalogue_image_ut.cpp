// Catalogue images as bytes: the header rule, look-ups by number and by message id, and
// truncated or corrupted images, each read from a heap buffer of exactly its size so that the
// address sanitizer fails any read outside it. Also the checks of the catalogue source.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/catalogue_image.h"
#include "tools/catalogue_writer.h"

namespace cat = zuk::catalogue;

namespace {

using Messages = std::vector<std::pair<uint32_t, std::string>>;

// A copy of bytes in an allocation of exactly their size.
class Exact {
 public:
  // A size below that of bytes gives a truncated image, and a larger one is not allowed. For size
  // 0 one byte is allocated but the view stays empty.
  explicit Exact(const std::vector<uint8_t>& bytes, size_t size)
      : data_(new uint8_t[size > 0 ? size : 1]), size_(size) {
    if (size > 0) std::memcpy(data_.get(), bytes.data(), size);
  }
  // The view points into this object's allocation, so it must not outlive it. A temporary Exact
  // lasts until the end of the full expression, which is enough for a single call.
  cat::ImageView view() const { return cat::ImageView{data_.get(), size_}; }
  // True only if the text lies wholly inside the copy, from its first byte to the one behind its
  // last.
  bool holds(std::string_view text) const {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return p >= data_.get() && p + text.size() <= data_.get() + size_;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

// Writes the value as eight bytes, lowest first: 0x0129 becomes 29 01 followed by six zeros. The
// caller must keep offset + 8 within the image, and the offset need not be aligned.
void Poke(std::vector<uint8_t>& image, uint64_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) image[offset + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The high half of a number is its group and the low half its index there: 0x0100020E is index 526
// of group 256. The set has gaps inside a group, groups without messages and an id in an odd
// group, which the tests below rely on.
const Messages kSample = {
    {0x00000204u, "%1$s is not a defined object."},
    {0x00010002u, "one"},
    {0x00020000u, "two zero"},
    {0x00020001u, "two one"},
    {0x00020002u, "two two"},
    {0x01000069u, "ZUK00105I LOG STARTED"},
    {0x0100020Eu, "ZUK00526E SEVERE ERROR"},
    {0x01010001u, "ZUK99999E in an odd group"},
};

std::string Found(cat::ImageView v, uint32_t number) {
  std::string_view text;
  return cat::FindMessage(v, number, &text) == cat::Lookup::kFound ? std::string(text) : "<none>";
}

TEST(CatalogueImage, TheCheckWordMustBeSixteenGroupsPlusEight) {
  std::vector<uint8_t> image = cat::BuildImage({{0x00010000u, "g1"}});
  Exact good(image, image.size());
  uint64_t groups = 0;
  ASSERT_TRUE(cat::HeaderGroups(good.view(), &groups));
  // Groups are counted from 0, so a single message in group 1 makes two of them, and the check
  // word is 16 * 2 + 8 = 40.
  EXPECT_EQ(2u, groups);
  EXPECT_EQ(40u, image[8]);
  EXPECT_EQ("g1", Found(good.view(), 0x00010000u));
  // One more than the rule allows. The header is then refused for every number, whether or not its
  // group has messages.
  image[8] = 41;
  Exact bad(image, image.size());
  std::string_view text;
  EXPECT_EQ(cat::Lookup::kBadHeader, cat::FindMessage(bad.view(), 0x00010000u, &text));
  EXPECT_EQ(cat::Lookup::kBadHeader, cat::FindMessage(bad.view(), 0x00000000u, &text));
  // Eight bytes end just where the check word would begin, so there is no header to accept.
  EXPECT_EQ(cat::Lookup::kBadHeader, cat::FindMessage(Exact(image, 8).view(), 0, &text));
}

TEST(CatalogueImage, LookupsByNumber) {
  std::vector<uint8_t> image = cat::BuildImage(kSample);
  Exact e(image, image.size());
  EXPECT_EQ("two two", Found(e.view(), 0x00020002u));
  EXPECT_EQ("%1$s is not a defined object.", Found(e.view(), 0x00000204u));
  std::string_view text;
  // Group 2 holds three messages: index 3 is beyond it.
  EXPECT_EQ(cat::Lookup::kBadEntry, cat::FindMessage(e.view(), 0x00020003u, &text));
  // Index 0x203 is inside the table of group 0, which reaches to 0x204, but no message was given
  // for it.
  EXPECT_EQ(cat::Lookup::kBadEntry, cat::FindMessage(e.view(), 0x00000203u, &text));
  // The highest group in the sample is 0x0101, so 0x0102 is the first one past the end of the
  // group list.
  EXPECT_EQ(cat::Lookup::kNoGroup, cat::FindMessage(e.view(), 0x01020000u, &text));
  // A group without a table.
  EXPECT_EQ(cat::Lookup::kBadHeader, cat::FindMessage(e.view(), 0x00030000u, &text));
}

TEST(CatalogueImage, AMessageOfLengthZeroIsNoMessage) {
  std::vector<uint8_t> image = cat::BuildImage({{0x00000000u, "a"}, {0x00000001u, "b"}});
  // The last text is "b" behind its length word at the end of the image.
  Poke(image, image.size() - 9, 0);
  // The word set to zero is the length of "b": one byte of text and eight of length put it nine
  // bytes before the end. Message 0 keeps its own length and is still found.
  Exact e(image, image.size());
  std::string_view text;
  EXPECT_EQ(cat::Lookup::kBadEntry, cat::FindMessage(e.view(), 1, &text));
  EXPECT_EQ("a", Found(e.view(), 0));
}

TEST(CatalogueImage, ReverseSearchCoversEvenIdGroupsFromIndexOne) {
  std::vector<uint8_t> image = cat::BuildImage(kSample);
  Exact e(image, image.size());
  // The result is the full message number, group and index together, and 0 means that nothing was
  // found.
  EXPECT_EQ(0x0100020Eu, cat::FindKey(e.view(), "ZUK00526E"));
  EXPECT_EQ(0x01000069u, cat::FindKey(e.view(), "ZUK00105I"));
  EXPECT_EQ(0u, cat::FindKey(e.view(), "ZUK99999E"));  // group 257 is odd
  // The letter belongs to the id: the sample has ZUK00526E, so the same digits with W do not
  // match.
  EXPECT_EQ(0u, cat::FindKey(e.view(), "ZUK00526W"));
  EXPECT_EQ(0u, cat::FindKey(e.view(), nullptr));
  // Index 0 of an id group is not searched.
  std::vector<uint8_t> zero = cat::BuildImage({{0x01000000u, "ZUK00000I zero"}});
  EXPECT_EQ(0u, cat::FindKey(Exact(zero, zero.size()).view(), "ZUK00000I"));
}

// Cuts the image at every length from 0 up to one byte short. A look-up may fail, but a text that
// is found must be complete and unchanged, not a shortened one.
TEST(CatalogueImage, TruncatedImagesAreNeverReadOutsideThemselves) {
  const std::vector<uint8_t> image = cat::BuildImage(kSample);
  for (size_t cut = 0; cut < image.size(); ++cut) {
    Exact e(image, cut);
    for (const auto& m : kSample) {
      std::string_view text;
      if (cat::FindMessage(e.view(), m.first, &text) == cat::Lookup::kFound) {
        ASSERT_TRUE(e.holds(text)) << cut;
        ASSERT_EQ(m.second, text) << cut;
      }
    }
    // The result is ignored, since it depends on the cut whether the id can still be found. What
    // counts is that the search stays inside the allocation.
    cat::FindKey(e.view(), "ZUK00526E");
    cat::ForEachMessage(e.view(), [&](uint32_t, std::string_view text) { ASSERT_TRUE(e.holds(text)); });
  }
}

TEST(CatalogueImage, CorruptWordsAreNeverFollowedOutside) {
  const std::vector<uint8_t> image = cat::BuildImage(kSample);
  const uint64_t size = image.size();
  // Small values, values around the end of the image, and very large ones. size - 8 is the last
  // offset at which a whole word fits, and 0xFFFFFFFFFFFFFFFF plus 8 wraps round to 7, which would
  // pass a bounds check done by plain addition.
  const uint64_t values[] = {0, 1, 7, size - 9, size - 8, size - 1, size, size + 1,
                             0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x0FFFFFFFFFFFFFFFull};
  // Every aligned word (group entries and tables), and every offset among the texts, whose
  // length words are not aligned.
  std::vector<uint64_t> offsets;
  for (uint64_t at = 0; at + 8 <= size; ++at) {
    // The last 200 bytes are taken at every offset, the part before them only at multiples of
    // eight, which keeps the number of damaged images down.
    if (at % 8 == 0 || at + 200 >= size) offsets.push_back(at);
  }
  for (uint64_t at : offsets) {
    for (uint64_t v : values) {
      // A fresh copy each time, so that each image has just one damaged word.
      std::vector<uint8_t> damaged = image;
      Poke(damaged, at, v);
      Exact e(damaged, damaged.size());
      for (const auto& m : kSample) {
        std::string_view text;
        if (cat::FindMessage(e.view(), m.first, &text) == cat::Lookup::kFound) {
          // Only the position is checked, not the wording: a changed offset or length may lead to
          // other bytes that are still inside the image.
          ASSERT_TRUE(e.holds(text));
        }
      }
      cat::FindKey(e.view(), "ZUK00526E");
      cat::ForEachMessage(e.view(), [&](uint32_t, std::string_view t) { ASSERT_TRUE(e.holds(t)); });
    }
  }
}

TEST(CatalogueImage, BuiltinTextsStandInForTheLogLayouts) {
  EXPECT_STREQ("%02.2d %3.3s %02.2d:%02.2d:%02.2d %02d-%08X %08X line %5.5d %s %s()\n",
               cat::BuiltinText(0x00480006u));
  EXPECT_STREQ("Informational message", cat::BuiltinText(0));
  EXPECT_STREQ("unable to open specified configuration file", cat::BuiltinText(0x0001000Eu));
  // A number without a built-in text gives null and not an empty string, so callers can tell the
  // two apart.
  EXPECT_EQ(nullptr, cat::BuiltinText(0x00480001u));
}

bool Parses(const std::string& source, std::string* error, std::vector<cat::SourceMessage>* out) {
  std::istringstream in(source);
  return cat::ParseSource(in, out, error);
}

// The first half reads a source that must be accepted, the second a list of sources that must each
// be refused with the line and the reason.
TEST(CatalogueSource, LinesAreCheckedAsTheyAreRead) {
  std::vector<cat::SourceMessage> out;
  std::string error;
  ASSERT_TRUE(Parses("# comment\n\n0x00560010 W String data, right truncated.\r\n"
                     "0x01000069 I ZUK00105I tab\\there\\nand \\\\ %1$s %12$s\n",
                     &error, &out))
      << error;
  // The comment and the blank line yield no message. The first message line ends in \r\n, and the
  // carriage return does not become part of its text.
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(0x00560010u, out[0].number);
  EXPECT_EQ('W', out[0].severity);
  EXPECT_EQ("String data, right truncated.", out[0].text);
  // Escapes are turned into the characters they stand for, while numbered insertions such as %12$s
  // stay as written.
  EXPECT_EQ("ZUK00105I tab\there\nand \\ %1$s %12$s", out[1].text);

  // Each reason is the beginning of the expected error. The line number counts from 1 and names
  // the offending line, so an order error shows at the second of the two lines.
  const struct {
    const char* source;
    const char* reason;
  } refused[] = {
      {"0x00000002 E b\n0x00000001 E a\n", "line 2: numbers must ascend"},
      {"0x00000001 E a\n0x00000001 E a\n", "line 2: numbers must ascend"},
      {"0x0000001 E short\n", "line 1:"},
      {"0x0000000g E bad digit\n", "line 1: the number needs"},
      {"0x00000001 X unknown severity\n", "line 1: severity"},
      {"0x00000001 E 100% sure\n", "line 1: a \"%\" that opens"},
      {"0x00000001 E %0$s\n", "line 1: a \"%\" that opens"},
      {"0x00000001 E %d\n", "line 1: a \"%\" that opens"},
      {"0x00000001 E odd \\q escape\n", "line 1: unknown escape"},
      {"0x00000001 W ZUK00526E letter differs\n", "line 1: the message id"},
      {"0x00000001 W ZUKB500E letter differs\n", "line 1: the message id"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(Parses(r.source, &error, &out)) << r.source;
    // Position 0 means that the error starts with the reason; the rest of its wording is left
    // open.
    EXPECT_EQ(0u, error.find(r.reason)) << error;
  }
}

TEST(CatalogueSource, TheShippedSourceCompilesToTheShippedFile) {
  std::ifstream in(ZUK_SOURCE_DIR "/foundation/catalogue/zukmsg_us_EN.txt");
  std::vector<cat::SourceMessage> source;
  std::string error;
  ASSERT_TRUE(cat::ParseSource(in, &source, &error)) << error;
  Messages messages;
  // The severity is not passed on, as an image is built from numbers and texts alone.
  for (const auto& m : source) messages.emplace_back(m.number, m.text);
  std::ifstream file(ZUK_NLS_DIR "/zukmsg_us_EN.cat", std::ios::binary);
  const std::vector<uint8_t> shipped((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Compares byte for byte, so a catalogue file built from an older source fails here. The file is
  // opened as binary to keep its bytes unchanged.
  EXPECT_EQ(cat::BuildImage(messages), shipped);
  Exact e(shipped, shipped.size());
  // Samples from the real catalogue, one by message id and two by number, so that equality alone
  // is not the only evidence.
  EXPECT_EQ(0x0100020Eu, cat::FindKey(e.view(), "ZUK00526E"));
  EXPECT_EQ("Memory allocation failure.", Found(e.view(), 0x00560050u));
  EXPECT_EQ("The request was cancelled.", Found(e.view(), 0x00004911u));
}

}  // namespace

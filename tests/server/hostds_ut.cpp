// Host data-set emulation: data-set handles, member loads of DBD and ACB libraries with the
// conversions of their big-endian images checked at named offsets, every load failure, the
// bounds of offsets read from the images, and the keyed-file catalogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "server/hostds_fixture.h"
#include "zuk_cvt.h"
#include "zuk_hostds.h"
#include "zuk_xlate.h"

namespace {

using ztest::HostImage;

template <typename T>
T At(const void* image, size_t offset) {
  T v;
  // Copies instead of dereferencing because many slots, such as the one at 108, are not aligned
  // for eight bytes. The value is read in native order, so it matches only once the loader has
  // converted the big-endian bytes.
  std::memcpy(&v, static_cast<const uint8_t*>(image) + offset, sizeof v);
  return v;
}

std::string NameAt(const void* image, size_t offset) {
  // Names have no terminator. The explicit length of 8 also keeps a 0x00 byte, which the second
  // segment name in the DBD test needs.
  return std::string(static_cast<const char*>(image) + offset, 8);
}

// Gives the blank-padded form the loader expects; a name longer than eight characters is cut. The
// zeroed rest means image starts null, so the failure tests can see that it stays null.
PdsMember Member(const char* name) {
  PdsMember m{};
  std::memset(m.name, ' ', sizeof m.name);
  std::memcpy(m.name, name, strnlen(name, 8));
  return m;
}

// Handles and images come from the control pool.
void EnsureControlTable() {
  StatusBlock st;
  // CTABLE is shared by the whole process, so the second suite to start finds it filled and leaves
  // it alone.
  if (CTABLE == nullptr) VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE");
}

// The scratch directory becomes the current directory, and handles are paths relative to it, so
// libraries created below dir_ are the ones DCBOPEN finds. TearDown closes the handles before dir_
// is removed.
class HostDataSets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureControlTable(); }
  void TearDown() override {
    for (char* h : handles_) DCBCLOSE(h);
  }
  char* Open(const char* name) {
    char* h = DCBOPEN(&st_, name);
    // Only successful opens are remembered, so the tests of refused names add nothing for TearDown
    // to close.
    if (h != nullptr) handles_.push_back(h);
    return h;
  }
  ztest::ScratchDirectory dir_;
  StatusBlock st_{};
  std::vector<char*> handles_;
};

TEST_F(HostDataSets, HandlesAreDirectoriesBelowTheCurrentOne) {
  std::filesystem::create_directory(dir_.path() / "DBDLIB");
  std::filesystem::create_directory(dir_.path() / "SYS1.HRBACBA");
  // Trailing blanks of a padded name are dropped, while the blank inside "DB DLIB" below makes a
  // name invalid.
  char* h = Open("DBDLIB  ");
  ASSERT_NE(nullptr, h);
  EXPECT_STREQ("./DBDLIB/", h);
  EXPECT_STREQ("./SYS1.HRBACBA/", Open("SYS1.HRBACBA"));

  EXPECT_EQ(nullptr, Open("NODIR"));
  EXPECT_EQ(8, st_.usGenRC);
  EXPECT_EQ(0x00020013u, st_.SpcRC);
  EXPECT_EQ(static_cast<uint32_t>(ENOENT), st_.ulData[0]);
  // These names are refused for their form, not for a missing directory: /tmp exists, yet the
  // detail is EINVAL and not the ENOENT of NODIR.
  for (const char* bad : {"../DBDLIB", "/tmp", "DBD/LIB", ".DBDLIB", "DBDLIB.", "A..B", "", "DB DLIB"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(nullptr, Open(bad));
    EXPECT_EQ(0x00020013u, st_.SpcRC);
    EXPECT_EQ(static_cast<uint32_t>(EINVAL), st_.ulData[0]);
  }
  EXPECT_EQ(nullptr, DCBOPEN(&st_, nullptr));
}

TEST_F(HostDataSets, ADbdMemberIsLoadedFromItsTextBlocksAndConverted) {
  HostImage d = ztest::FullDbd();
  // Offset 204 is the first name byte of the second segment: table at 124, one 64-byte entry, name
  // at +16.
  d.Byte(124 + 64 + 16, 0x00);  // a name whose first byte is 0 still maps byte by byte
  // The 496 bytes become four blocks of 100 and one of 96. The first cut falls inside the name at
  // 96 to 103, so blocks must be joined before names are converted.
  std::vector<uint8_t> file = ztest::LoadModule(d.bytes(), 100);
  dir_.Write("DBDLIB/ABC", file);
  char* h = Open("DBDLIB");
  ASSERT_NE(nullptr, h);
  PdsMember m = Member("ABC");
  uint8_t* img = static_cast<uint8_t*>(PDSLOAD(&st_, h, &m));
  ASSERT_NE(nullptr, img) << std::hex << st_.SpcRC << " " << st_.ulData[0];
  EXPECT_EQ(img, m.image);
  // The length is that of the member file, record headers and skipped records included, and so
  // larger than the image.
  EXPECT_EQ(file.size(), m.length);
  const uintptr_t base = reinterpret_cast<uintptr_t>(img);
  // Header: relocated slots, zero slots left zero.
  EXPECT_EQ(base + 80, At<uint64_t>(img, 0));
  // The file holds a four-byte big-endian offset followed by filler bytes 0xEE. The loader
  // replaces all eight bytes with a native address, so 124 becomes base + 124; filler left behind
  // would break the comparison.
  EXPECT_EQ(base + 124, At<uint64_t>(img, 8));
  EXPECT_EQ(base + 252, At<uint64_t>(img, 16));
  EXPECT_EQ(base + 448, At<uint64_t>(img, 40));
  EXPECT_EQ(base + 372, At<uint64_t>(img, 48));
  // An offset of 0 means the table is absent. Adding the base to it would make the slot point at
  // the header.
  EXPECT_EQ(0u, At<uint64_t>(img, 64));
  EXPECT_EQ(0u, At<uint64_t>(img, 72));
  // Main block.
  EXPECT_EQ("DBDNAME ", NameAt(img, 80));
  EXPECT_EQ(0x0102, At<uint16_t>(img, 88));
  EXPECT_EQ(2, At<uint16_t>(img, 90));
  EXPECT_EQ("MAINTWO ", NameAt(img, 96));
  EXPECT_EQ(0x0304, At<uint16_t>(img, 106));
  EXPECT_EQ(0x11223344u, At<uint64_t>(img, 108)) << "a slot that is not relocated";
  EXPECT_EQ(0u, At<uint64_t>(img, 116));
  // Segment table.
  for (int i = 0; i < 2; ++i) {
    size_t e = 124 + 64 * i;
    EXPECT_EQ(0x0601 + i, At<uint16_t>(img, e + 6));
    EXPECT_EQ(0x100u + i, At<uint64_t>(img, e + 8));
    // Only the first byte of the second name was set to 0. Conversion must neither stop there nor
    // treat the name as empty, so "EG1" and the blanks still come out.
    std::string name = i == 0 ? "SEG0    " : std::string(1, '\0') + "EG1    ";
    EXPECT_EQ(name, NameAt(img, e + 16));
    EXPECT_EQ(0x5050, At<uint16_t>(img, e + 50));
    EXPECT_EQ(0x520u, At<uint64_t>(img, e + 52));
  }
  // H4 entries are 16 bytes apart, so the second starts at 252 + 16 = 268 and its slot is at 276.
  // Checking the last entry shows that the loop reached it.
  EXPECT_EQ("H4E1    ", NameAt(img, 268));
  EXPECT_EQ(0x44u, At<uint64_t>(img, 276));
  // H2 follows the two H4 entries at 252 + 32 = 284. With 28-byte entries the second is at 312 and
  // the end mark at 284 + 56 = 340.
  EXPECT_EQ("H2A1    ", NameAt(img, 312));
  EXPECT_EQ(0x0808, At<uint16_t>(img, 320));
  EXPECT_EQ(0x22u, At<uint64_t>(img, 332));
  EXPECT_EQ(0xFF, img[340]) << "the end mark of the H2 table";
  EXPECT_EQ("H3E0    ", NameAt(img, 344));
  EXPECT_EQ(0x1818, At<uint16_t>(img, 362));
  EXPECT_EQ(0xAB, img[372]) << "H6 is only relocated";
  // This slot is a length and not an offset, so it is converted without adding the base: 60 bytes
  // from 388 reach 448, where H5 begins.
  EXPECT_EQ(60u, At<uint64_t>(img, 380));
  EXPECT_EQ(0x1414, At<uint16_t>(img, 402));
  EXPECT_EQ(0x4040u, At<uint64_t>(img, 412));
  EXPECT_EQ("H7NAME  ", NameAt(img, 420));
  EXPECT_EQ(0x6464u, At<uint64_t>(img, 436));
  EXPECT_EQ("H5E0    ", NameAt(img, 448));
  EXPECT_EQ(0x55u, At<uint64_t>(img, 456));
  // Names map byte by byte through the table, a leading 0x00 included.
  EXPECT_EQ(rDefNtoHTable[rDefHtoNTable['D']], img[80]);
  PDSFREE(&m);
}

TEST_F(HostDataSets, TextBlocksAppendAndZeroTablesStayUnconverted) {
  HostImage d(124);
  d.Slot(0, 80).Slot(8, 124);
  d.Name(80, "SMALL");
  std::vector<uint8_t> text = d.bytes();
  // Bytes 124 to 159 lie behind the tables, whose counts are zero, so the filler must come through
  // unchanged.
  text.resize(160, 0x5A);
  std::vector<uint8_t> file = ztest::TextRecord(
      {std::vector<uint8_t>(text.begin(), text.begin() + 100), std::vector<uint8_t>(text.begin() + 100, text.end())});
  dir_.Write("DBDLIB/ABC", file);
  char* h = Open("DBDLIB");
  PdsMember m = Member("ABC");
  uint8_t* img = static_cast<uint8_t*>(PDSLOAD(&st_, h, &m));
  ASSERT_NE(nullptr, img) << std::hex << st_.SpcRC;
  EXPECT_EQ(0x5A, img[159]) << "100 and 60 text bytes, one after the other";
  EXPECT_EQ(0u, At<uint64_t>(img, 40)) << "H5 of 0 stays 0";
  PDSFREE(&m);

  // A member of another library is not loaded, and the status stays as it was.
  std::filesystem::create_directory(dir_.path() / "OTHERLIB");
  dir_.Write("OTHERLIB/ABC", file);
  char* otherLib = Open("OTHERLIB");
  // A value no load sets here, so finding it again proves that the refused library left the status
  // untouched.
  st_.SpcRC = 0x1234;
  PdsMember other = Member("ABC");
  EXPECT_EQ(nullptr, PDSLOAD(&st_, otherLib, &other));
  EXPECT_EQ(0x1234u, st_.SpcRC);
}

TEST_F(HostDataSets, LoadFailuresByReason) {
  // L1 is 0x0202 = 514, just above the limit. The 600 bytes added below are more than it asks for,
  // so reason 13 comes from the limit and not from a short file.
  std::vector<uint8_t> list514{1, 0, 0, 0, 0x02, 0x02, 0, 0};
  list514.insert(list514.end(), 8, 0);
  list514.insert(list514.end(), 600, 0);
  struct Row {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t reason;
  };
  const std::vector<uint8_t> fiveBytes{32, 1, 2, 3, 4, 5};
  std::vector<uint8_t> shortSkip = fiveBytes;
  shortSkip.insert(shortSkip.end(), {0, 10, 1, 2, 3});
  // Each file ends or goes wrong at a different step of the record reader, and the reason names
  // the step. In "text block" the length list has one entry of 100, but only two bytes follow,
  // giving 15.
  const Row rows[] = {
      {"type 32, first bytes", {32, 1, 2}, 3},
      {"type 32, length", fiveBytes, 5},
      {"type 32, skipped bytes", shortSkip, 5},
      {"type 128, length byte", {128}, 6},
      {"type 128, skipped bytes", {128, 5, 1}, 7},
      {"text, first bytes", {1, 0}, 8},
      {"text, L1", {1, 0, 0, 0, 0}, 9},
      {"text, L2", {1, 0, 0, 0, 0, 4, 0}, 10},
      {"text, eight bytes", {1, 0, 0, 0, 0, 4, 0, 0, 1, 2}, 11},
      {"text, L2 bytes", {1, 0, 0, 0, 0, 4, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 12},
      {"L1 above 512", list514, 13},
      {"length list", {1, 0, 0, 0, 0, 8, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}, 14},
      {"text block", {1, 0, 0, 0, 0, 4, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 100, 1, 2}, 15},
      {"record type 2", {2, 0, 0, 0}, 16},
  };
  std::filesystem::create_directory(dir_.path() / "DBDLIB");
  char* h = Open("DBDLIB");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    dir_.Write("DBDLIB/BAD", r.file);
    PdsMember m = Member("BAD");
    EXPECT_EQ(nullptr, PDSLOAD(&st_, h, &m));
    EXPECT_EQ(8, st_.usGenRC);
    // Errors in the records leave usFlags at 0; a member that cannot be found sets 0x7FFF instead.
    EXPECT_EQ(0, st_.usFlags);
    EXPECT_EQ(r.reason, st_.SpcRC);
    EXPECT_EQ(nullptr, m.image);
    // The length is filled in even when the load fails, so a nonzero length does not mean there is
    // an image.
    EXPECT_EQ(r.file.size(), m.length);
  }
  // Text loaded before the failure is counted in detail 1.
  std::vector<uint8_t> two = ztest::TextRecord({std::vector<uint8_t>(30, 1)});
  // A lone type byte 2 after a complete text record: the 30 bytes are already loaded when reason
  // 16 ends the load.
  two.push_back(2);
  dir_.Write("DBDLIB/BAD", two);
  PdsMember m = Member("BAD");
  EXPECT_EQ(nullptr, PDSLOAD(&st_, h, &m));
  EXPECT_EQ(16u, st_.SpcRC);
  EXPECT_EQ(30u, st_.ulData[0]);

  // Failures before anything is read.
  PdsMember missing = Member("NOSUCH");
  EXPECT_EQ(nullptr, PDSLOAD(&st_, h, &missing));
  EXPECT_EQ(4u, st_.SpcRC);
  EXPECT_EQ(0x7FFF, st_.usFlags);
  dir_.Write("DBDLIB/EMPTY", {});
  PdsMember empty = Member("EMPTY");
  EXPECT_EQ(nullptr, PDSLOAD(&st_, h, &empty));
  // This is -3 as an unsigned 32-bit number, distinct from the small positive reasons.
  EXPECT_EQ(0xFFFFFFFDu, st_.SpcRC);
  // Malformed names get the same reason 4 as a missing member. They are padded with zeros here,
  // not blanks, so the empty one is eight zero bytes.
  for (const char* name : {"..", "A/B", "A.B", "", "a b"}) {
    SCOPED_TRACE(name);
    PdsMember bad{};
    std::memcpy(bad.name, name, strlen(name));
    EXPECT_EQ(nullptr, PDSLOAD(&st_, h, &bad));
    EXPECT_EQ(4u, st_.SpcRC);
  }
  // A handle is checked again at load time. It needs the form DCBOPEN returns, "./NAME/": the
  // third lacks the closing slash and the fourth the leading "./".
  for (const char* handle : {"./../", "/etc/", "./DBDLIB", "DBDLIB/"}) {
    SCOPED_TRACE(handle);
    PdsMember abc = Member("ABC");
    EXPECT_EQ(nullptr, PDSLOAD(&st_, handle, &abc));
    EXPECT_EQ(4u, st_.SpcRC);
  }
}

TEST_F(HostDataSets, AShortReadOfAnAcbMemberFails) {
  // A file whose size says more than a read gives: sysfs files report a page.
  const char* candidates[] = {"/sys/kernel/profiling", "/sys/power/state",
                              "/sys/kernel/mm/transparent_hugepage/enabled"};
  std::filesystem::create_directory(dir_.path() / "HRBACBA");
  for (const char* c : candidates) {
    // The files differ between kernels and containers, so the first readable one that reports at
    // least 64 bytes is used.
    if (access(c, R_OK) != 0 || std::filesystem::file_size(c) < 64) continue;
    // The link gives the file a valid member name inside an ACB library, while size and content
    // still come from sysfs.
    std::filesystem::create_symlink(c, dir_.path() / "HRBACBA" / "SHORT");
    PdsMember m = Member("SHORT");
    EXPECT_EQ(nullptr, PDSLOAD(&st_, Open("HRBACBA"), &m));
    EXPECT_EQ(17u, st_.SpcRC);
    EXPECT_EQ(0, st_.usFlags);
    return;
  }
  GTEST_SKIP() << "no file here reports more bytes than it holds";
}

TEST_F(HostDataSets, OffsetsOutsideTheImageFailWithReason18) {
  struct Row {
    const char* what;
    HostImage image;
    uint32_t offset;
  };
  // The smallest image that converts: main block at 80, and an empty segment table at 124, exactly
  // the end. Each row adds one bad offset, count or length.
  auto base = [] {
    HostImage d(124);
    d.Slot(0, 80).Slot(8, 124);
    return d;
  };
  std::vector<Row> rows;
  rows.push_back({"H0 past the text", HostImage(80).Slot(0, 4000).Slot(8, 80), 4000});
  // The count of 1000 has no entries behind it. The first halfword converted in an entry is at +6,
  // so offset 130 is already past the 124 bytes.
  rows.push_back({"segments past the text", base().Half(90, 1000), 124 + 6});
  rows.push_back({"H3 count past the text", base().Slot(24, 100).Half(104, 200), 100 + 28 * 1});
  // H5 entries are 16 bytes long and the table ends with 0xFF. Starting at 110, the next place for
  // that mark is 126, beyond the text, so the scan has to stop by the image size.
  rows.push_back({"H5 without its end mark", base().Slot(40, 110), 126});
  // The data starts behind the eight-byte length slot, at 108, and the length reaches far past the
  // image.
  rows.push_back({"H7 data length", base().Slot(56, 100).Slot(100, 0xFFFF0000u), 108});
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    dir_.Write("DBDLIB/OUT", ztest::LoadModule(r.image.bytes(), 60));
    PdsMember m = Member("OUT");
    EXPECT_EQ(nullptr, PDSLOAD(&st_, Open("DBDLIB"), &m));
    EXPECT_EQ(ZUK_PDS_IMAGE_BOUNDS, st_.SpcRC);
    EXPECT_EQ(8, st_.usGenRC);
    EXPECT_EQ(0, st_.usFlags);
    // The reported offset is only checked from below, with 28 bytes of slack: the H5 row accepts
    // 98 or more.
    EXPECT_GE(st_.ulData[0], r.offset - 28) << st_.ulData[0];
    EXPECT_EQ(nullptr, m.image);
  }
  // An ACB whose entry names lie outside it.
  HostImage acb(120);
  acb.Name(24, "ACB").Half(8, 0).Half(10, 64).Slot(72, 5000);
  dir_.Write("HRBACBB/OUT", acb.bytes());
  PdsMember m = Member("OUT");
  EXPECT_EQ(nullptr, PDSLOAD(&st_, Open("HRBACBB"), &m));
  EXPECT_EQ(ZUK_PDS_IMAGE_BOUNDS, st_.SpcRC);
}

TEST_F(HostDataSets, AcbMembersOfBothForms) {
  HostImage a(304);
  a.Slot(0, 288).Half(8, 100).Half(10, 228).Slot(16, 240).Name(24, "ACBNAME").Slot(72, 248);
  a.Byte(49, 2);
  a.Half(228, 0x2280).Half(238, 0x2381).Name(240, "O3NAME");
  for (int i = 0; i < 2; ++i) {
    // Entries are 64 bytes apart, at 110 and 174. The slot at +6 leads to a 12-byte item
    // elsewhere, at 264 and 276, so conversion has to follow it.
    size_t e = 110 + 64 * i;
    uint32_t v = 264 + 12 * i;
    a.Half(e, 0x0100 + i).Half(e + 4, 0x0400).Slot(e + 6, v).Slot(e + 22, 0x2222).Half(e + 30, 0x3030).Half(e + 32, 0x3232);
    a.Name(248 + 8 * i, "O2N" + std::to_string(i));
    a.Name(v, "VN" + std::to_string(i)).Half(v + 8, 0x0808);
  }
  a.Name(288, "LIST0").Name(296, "LIST1");
  // Byte 26 differs between the two forms: here it is the third character of the name at 24, in
  // the compact form below the high byte of the count. The assertions guard the test images
  // against being taken for the other form.
  ASSERT_NE(0, a.bytes()[26]);
  // ACB members are written as the bare image, without the text records a DBD member needs.
  dir_.Write("HRBACBA/MEMBER1", a.bytes());
  PdsMember m = Member("MEMBER1");
  uint8_t* img = static_cast<uint8_t*>(PDSLOAD(&st_, Open("HRBACBA"), &m));
  ASSERT_NE(nullptr, img) << std::hex << st_.SpcRC << " " << st_.ulData[0];
  // Unlike the DBD header, ACB slots stay offsets: 288 is not turned into an address, though the
  // names it leads to are converted.
  EXPECT_EQ(288u, At<uint64_t>(img, 0));
  EXPECT_EQ(100, At<uint16_t>(img, 8));
  EXPECT_EQ("ACBNAME ", NameAt(img, 24));
  EXPECT_EQ(0x2381, At<uint16_t>(img, 238));
  EXPECT_EQ("O3NAME  ", NameAt(img, 240));
  EXPECT_EQ(0x0101, At<uint16_t>(img, 174));
  EXPECT_EQ(276u, At<uint64_t>(img, 180));
  EXPECT_EQ(0x2222u, At<uint64_t>(img, 196));
  EXPECT_EQ(0x3232, At<uint16_t>(img, 206));
  EXPECT_EQ("O2N1    ", NameAt(img, 256));
  EXPECT_EQ("VN1     ", NameAt(img, 276));
  EXPECT_EQ(0x0808, At<uint16_t>(img, 284));
  EXPECT_EQ("LIST1   ", NameAt(img, 296));
  PDSFREE(&m);

  HostImage b(304);
  b.Name(16, "COMPACT").Half(24, 0x2424).Half(26, 2).Slot(32, 0x3232).Name(56, "NAME56");
  b.Slot(72, 0x7272).Slot(80, 0x8080).Byte(102, 0x12);
  for (int i = 0; i < 2; ++i) {
    // Compact entries are 72 bytes apart, at 160 and 232, and the second ends at 304, exactly the
    // size of the image.
    size_t e = 160 + 72 * i;
    b.Name(e, "ENT" + std::to_string(i)).Half(e + 10, 0x1010).Half(e + 22, 0x2222).Slot(e + 48, 0x4848 + i);
  }
  ASSERT_EQ(0, b.bytes()[26]);
  dir_.Write("HRBACBB/MEMBER2", b.bytes());
  PdsMember m2 = Member("MEMBER2");
  img = static_cast<uint8_t*>(PDSLOAD(&st_, Open("HRBACBB"), &m2));
  ASSERT_NE(nullptr, img) << std::hex << st_.SpcRC;
  EXPECT_EQ("COMPACT ", NameAt(img, 16));
  EXPECT_EQ(2, At<uint16_t>(img, 26));
  EXPECT_EQ(0x7272u, At<uint64_t>(img, 72)) << "converted once, in native order";
  EXPECT_EQ(0x8080u, At<uint64_t>(img, 80));
  EXPECT_EQ("NAME56  ", NameAt(img, 56));
  EXPECT_EQ("ENT1    ", NameAt(img, 232));
  EXPECT_EQ(0x2222, At<uint16_t>(img, 254));
  EXPECT_EQ(0x4849u, At<uint64_t>(img, 280));
  PDSFREE(&m2);
}

// ---- The keyed-file catalogue ---------------------------------------------------------------

class FenkCatalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureControlTable(); }
  // Returns 1 when the lookup gives a result and 0 when it does not. info_ is reused between
  // calls, so a value left over from an earlier lookup would show up in the checks.
  int Lookup(const char* name) { return MSLACSIF(&st_, name, &info_); }
  std::string Text12() const { return std::string(info_.field12, sizeof info_.field12); }
  ztest::ScratchDirectory dir_;
  StatusBlock st_{};
  FenkCatalogueInfo info_{};
};

TEST_F(FenkCatalogue, WithoutACatalogueTheDefaults) {
  // With no catalogue file any name succeeds with default values; once a catalogue exists, an
  // unlisted name fails with reason 20.
  EXPECT_EQ(1, Lookup("ANY"));
  EXPECT_EQ(0, st_.usGenRC);
  EXPECT_EQ(0, st_.usFlags) << "the whole status is zero";
  EXPECT_EQ(1000u, info_.field3);
  EXPECT_EQ(0, info_.field4);
  EXPECT_EQ(4, info_.field5);
  EXPECT_EQ('C', info_.field6);
  EXPECT_EQ('K', info_.field7);
  EXPECT_EQ(0, info_.field8);
  EXPECT_EQ(0, info_.field9);
}

TEST_F(FenkCatalogue, LinesAndFields) {
  // The first 255 characters hold the two names and 243 nines. The rest is 57 nines and ",1,2,3",
  // which read as a line of its own would define an entry with the second name "1".
  std::string longLine = "LONG,LONGER," + std::string(300, '9') + ",1,2,3\n";
  dir_.WriteText("FENKCAT/fenkcat.txt",
                 "* a comment line\r\n"
                 "\n"
                 "X.DATA,XD,4096,10,8,K,V,F,2,32000,Y,SOME TEXT\r\n"
                 "SHORT,S,77\n" +
                     longLine +
                     "AFTER,,5\n"
                     "COMMAS,C,1,2,3,a,b,c,3,4,n,TEXT, WITH, COMMAS AND MORE THAN 26 CHARS\n"
                     "BLANK,B,1,2,3,a,b,c,9,4,y, LEADING BLANK");
  // An entry is found by either of its first two fields, whatever the case: "xd" matches XD.
  ASSERT_EQ(1, Lookup("xd"));
  EXPECT_EQ(0, st_.usGenRC);
  EXPECT_EQ(4096u, info_.field3);
  EXPECT_EQ(10, info_.field4);
  EXPECT_EQ(8, info_.field5);
  EXPECT_EQ('K', info_.field6);
  EXPECT_EQ('V', info_.field7);
  EXPECT_EQ('F', info_.field8);
  EXPECT_EQ(2, info_.field9);
  EXPECT_EQ(32000u, info_.field10);
  EXPECT_EQ(1, info_.field11);
  // A text that is present is filled with zeros up to 26 bytes, here 9 + 17; a missing one is all
  // blanks, as in SHORT below.
  EXPECT_EQ(std::string("SOME TEXT") + std::string(17, '\0'), Text12());
  EXPECT_EQ(0, info_.zero43);

  // The name ends at the first blank, so the words after it do not matter.
  ASSERT_EQ(1, Lookup("SHORT trailing words"));
  EXPECT_EQ(77u, info_.field3);
  EXPECT_EQ(0, info_.field6);
  EXPECT_EQ(' ', info_.field9);
  EXPECT_EQ(std::string(26, ' '), Text12());

  // The overlong line was cut at 255 characters and its rest skipped, not read as a line.
  ASSERT_EQ(1, Lookup("AFTER"));
  EXPECT_EQ(5u, info_.field3);
  // Fails if the cut-off rest of the long line was taken for an entry.
  EXPECT_EQ(0, Lookup("1"));

  ASSERT_EQ(1, Lookup("c"));
  EXPECT_EQ(3, info_.field9);
  EXPECT_EQ(0, info_.field11);
  // The last field takes the rest of the line, commas included, and is then cut at 26 characters.
  EXPECT_EQ("TEXT, WITH, COMMAS AND MOR", Text12());
  ASSERT_EQ(1, Lookup("BLANK"));
  // The 9 is not taken over as 2 and 3 are; the field becomes blank, as if it were missing.
  EXPECT_EQ(' ', info_.field9);
  EXPECT_EQ(1, info_.field11);
  // A text that begins with a blank counts as no text, so "LEADING BLANK" is dropped entirely.
  EXPECT_EQ(std::string(26, ' '), Text12());

  EXPECT_EQ(0, Lookup("NOSUCH"));
  EXPECT_EQ(4, st_.usGenRC);
  EXPECT_EQ(0, st_.usFlags);
  EXPECT_EQ(20u, st_.SpcRC);
  // The previous lookup left 1 here, so a failed lookup clears the result.
  EXPECT_EQ(0u, info_.field3);
}

}  // namespace

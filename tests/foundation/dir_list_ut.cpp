// VHDirList on a scratch directory: names cut to 8 characters in 8-byte slots, directories
// left out, the end slot of all one bits, and a directory that cannot be read.
#include <gtest/gtest.h>
#include "zuk_cvt.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/foundation/scratch_files.h"
#include "zuk_files.h"

namespace {

class DirList : public zuk::test::ScratchFiles {
 protected:
  void touch(const std::string& name) { put(name, "x"); }
};

// Five entries are made and three are listed. Links count as what they point to: the one to the
// directory is left out, the one to the file stays. The list is in name order, not in order of
// creation.
TEST_F(DirList, EightCharacterSlotsEndedByAllOnes) {
  touch("x.c");
  touch("abcdefghij.txt");
  ASSERT_EQ(mkdir((dir_ + "/subdirectory").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir_ + "/subdirectory").c_str(), (dir_ + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/x.c").c_str(), (dir_ + "/filelink").c_str()), 0);
  char* list = VHDirList(&st_, nullptr, nullptr, dir_.c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(st_.usGenRC, 0);
  EXPECT_EQ(0, std::memcmp(list, "abcdefgh", 8));
  EXPECT_EQ(0, std::memcmp(list + 8, "filelink", 8));
  // Short names are filled with zeros, but a name of 8 characters has no terminator, so slots must
  // be compared by length.
  EXPECT_EQ(0, std::memcmp(list + 16, "x.c\0\0\0\0\0", 8));
  for (int i = 24; i < 32; ++i) EXPECT_EQ(static_cast<uint8_t>(list[i]), 0xFF);
  StatusBlock fs;
  // The list comes from the control pool, and the caller has to give it back there.
  ASSERT_NE(ASPoolFree(&fs, ZukControlPool(), list), 0);
}

TEST_F(DirList, EmptyDirectoryHasOnlyTheEndSlot) {
  char* list = VHDirList(&st_, nullptr, nullptr, dir_.c_str());
  ASSERT_NE(list, nullptr);
  // An empty directory still yields a list that must be freed; only a failure gives null.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t>(list[i]), 0xFF);
  StatusBlock fs;
  ASPoolFree(&fs, ZukControlPool(), list);
}

TEST_F(DirList, MissingDirectoryGivesNull) {
  EXPECT_EQ(VHDirList(&st_, nullptr, nullptr, (dir_ + "/none").c_str()), nullptr);
  EXPECT_EQ(st_.usGenRC, 8);
  EXPECT_EQ(st_.SpcRC, 0x20007u);
  // The first data word carries the system's errno.
  EXPECT_EQ(st_.ulData[0], static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(VHDirList(&st_, nullptr, nullptr, nullptr), nullptr);
}

}  // namespace

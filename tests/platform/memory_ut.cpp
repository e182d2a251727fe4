// Process memory and the named segment "CTABLE": zero-filled blocks, failure results for zero
// and impossible sizes, the fixed address and slots of the segment, its removal by the last
// user, and the refusal of a segment that others could open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "zuk_cvt.h"
#include "zuk_platform.h"

namespace {

TEST(ProcessMemory, BlocksAreZeroFilled) {
  for (uint64_t size : {uint64_t{1}, uint64_t{100}, uint64_t{1} << 20, uint64_t{8} << 20}) {
    auto* p = static_cast<unsigned char*>(fpAllocSharedMemory(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    p[0] = 1;
    p[size - 1] = 1;
    EXPECT_EQ(fpFreeSharedMemory(p), 1);
  }
}

TEST(ProcessMemory, ZeroAndImpossibleSizesGiveNull) {
  EXPECT_EQ(fpAllocSharedMemory(0), nullptr);
  EXPECT_EQ(fpAllocSharedMemory(uint64_t{1} << 32), nullptr);  // past 32 bits
  EXPECT_EQ(fpAllocSharedMemory(uint64_t{1} << 62), nullptr);
  EXPECT_EQ(fpAllocSharedMemory(~uint64_t{0}), nullptr);
  EXPECT_EQ(fpFreeSharedMemory(nullptr), 0);
}

// Each test program gets a segment name of its own, so that programs running side by side
// (ctest -j, several build trees) do not meet in one segment.
const bool kTagged = [] {
  setenv("ZUK_SEGMENT_TAG", ("t" + std::to_string(getpid())).c_str(), 1);
  return true;
}();
std::string segmentName() {
  return "/zuk-CTABLE-" + std::to_string(geteuid()) + "-" + std::getenv("ZUK_SEGMENT_TAG");
}

TEST(NamedSegment, MapsAtTheFixedAddressWithItsSlots) {
  int check = 0;
  auto* view = static_cast<uint64_t*>(fpAllocNamedSegment(&check, 1 << 20));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(view), 0x09000000u);
  EXPECT_EQ(view[CVT_SLOT_SEG_FILE], ~uint64_t{0});
  EXPECT_NE(view[CVT_SLOT_SEG_MAPPING], 0u);
  view[0] = 0x1234;
  view[(1 << 17) - 1] = 5;  // the last word of the segment
  // The address is taken: a second view in this process fails.
  EXPECT_EQ(fpAllocNamedSegment(&check, 4096), nullptr);
  EXPECT_EQ(fpFreeNamedSegment(view), 1);
  EXPECT_EQ(fpFreeNamedSegment(view), 0);  // no longer a view of ours
  // The last user removed the name: a new segment starts from zeroes.
  view = static_cast<uint64_t*>(fpAllocNamedSegment(&check, 100));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0u);
  EXPECT_EQ(view[CVT_SLOT_SEG_FILE], ~uint64_t{0});  // small sizes still hold the slots
  EXPECT_EQ(fpFreeNamedSegment(view), 1);
}

TEST(NamedSegment, Refusals) {
  int check = 0;
  EXPECT_EQ(fpAllocNamedSegment(nullptr, 4096), nullptr);
  EXPECT_EQ(fpAllocNamedSegment(&check, 0), nullptr);
  EXPECT_EQ(fpAllocNamedSegment(&check, uint64_t{1} << 62), nullptr);
  EXPECT_EQ(fpFreeNamedSegment(nullptr), 0);
  int local = 0;
  EXPECT_EQ(fpFreeNamedSegment(&local), 0);
}

TEST(NamedSegment, SegmentOthersCouldOpenIsRefused) {
  int fd = shm_open(segmentName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << "a segment of this user already exists";
  fchmod(fd, 0644);
  ftruncate(fd, 4096);
  close(fd);
  int check = 0;
  EXPECT_EQ(fpAllocNamedSegment(&check, 4096), nullptr);
  // The refused segment is not removed by the refusal.
  fd = shm_open(segmentName().c_str(), O_RDWR, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  shm_unlink(segmentName().c_str());
}

}  // namespace

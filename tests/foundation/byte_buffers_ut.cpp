// Growable byte buffers: growth in whole units with the used bytes kept, texts and their
// terminators, formatted appends that need a second pass, promised and consumed space,
// offsets, refusals of blocks that are no BCTL, and the failure lines with their gate.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "zuk_buffer.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace {

// Storage functions over the C heap, counting what is live and what was asked.
struct Heap {
  // Goes up in heapAlloc and down in heapFree, so a test that leaks a block or frees one twice
  // leaves it off zero, which TearDown reports.
  int live = 0;
  // Both are recorded before the refusal is decided, so they also describe a request that
  // heapAlloc turned down.
  uint64_t lastSize = 0, lastShortfall = 0;
  // While set, heapAlloc returns null and counts nothing, which plays a storage shortage.
  bool fail = false;
};
void* heapAlloc(StatusBlock*, void* ctx, uint64_t size, uint64_t shortfall) {
  auto* h = static_cast<Heap*>(ctx);
  h->lastSize = size;
  h->lastShortfall = shortfall;
  if (h->fail) return nullptr;
  ++h->live;
  return std::malloc(size);
}
void heapFree(StatusBlock*, void* ctx, void* p) {
  --static_cast<Heap*>(ctx)->live;
  std::free(p);
}

// Each test starts with an empty 1024-byte buffer that grows by 1024 bytes at a time and takes its
// storage from heap_. The status block st_ is shared by all calls of a test, so a check of it has
// to follow the call it is about.
class ByteBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, fnBuffer_Create(&st_, nullptr, &b_, "TESTBUF", 1, 1, &heap_, heapAlloc, heapFree));
  }
  // A test may have destroyed b_ itself. Destroy clears the block, so the first eye byte tells
  // whether there is still something to release. The live count is checked last because it is zero
  // only after that release.
  void TearDown() override {
    if (b_.eye[0] == 'B') fnBuffer_Destroy(&st_, nullptr, &b_);
    EXPECT_EQ(0, heap_.live);
  }
  // Takes the length from the buffer and not from a terminator, so the comparison also covers
  // bytes that are zero and leaves out the terminator behind a text.
  std::string used() {
    return std::string(reinterpret_cast<char*>(fnBuffer_GetpStart(&st_, nullptr, &b_)),
                       fnBuffer_GetUsedLength(&st_, nullptr, &b_));
  }
  // Compares what the last failing call left in st_: the general code, the flags, the specific
  // code and the first two data words, whose meaning depends on the specific code.
  void expectFailure(uint32_t spcRC, uint32_t d0, uint32_t d1) {
    EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
    EXPECT_EQ(0x7FFF, st_.usFlags);
    EXPECT_EQ(spcRC, st_.SpcRC) << std::hex << st_.SpcRC;
    EXPECT_EQ(d0, st_.ulData[0]);
    EXPECT_EQ(d1, st_.ulData[1]);
  }
  // Leaves exactly n bytes free.
  void leaveFree(uint64_t n) {
    // The reserved bytes count as used from here on: leaveFree(10) on a fresh buffer takes 1014 of
    // 1024, and the next append starts at offset 1014. n must not exceed freeBytes, as the
    // subtraction is unsigned.
    ASSERT_NE(nullptr, fnBuffer_ReserveSpace(&st_, nullptr, &b_, b_.freeBytes - n, nullptr));
  }

  StatusBlock st_{};
  Heap heap_;
  // Zeroed, so that TearDown finds no eye and skips Destroy when creation in SetUp fails.
  BCTL b_{};
};

TEST_F(ByteBuffer, CreationFillsTheControlBlock) {
  EXPECT_EQ(0, std::memcmp(b_.eye, "BCTL", 4));
  EXPECT_EQ(0, std::memcmp(b_.owner, "TESTBUF\0", 8));
  EXPECT_EQ(1024u, b_.size);
  EXPECT_EQ(1024u, b_.freeBytes);
  EXPECT_EQ(b_.start, b_.next);
  EXPECT_EQ(0u, b_.reserved);
  BCTL longName{};
  ASSERT_EQ(1, fnBuffer_Create(&st_, nullptr, &longName, "ABCDEFGHIJ", 2, 1, &heap_, heapAlloc, heapFree));
  // The owner field holds eight characters and longer names are cut. No room is left for a
  // terminator, hence a comparison by length.
  EXPECT_EQ(0, std::memcmp(longName.owner, "ABCDEFGH", 8));
  EXPECT_EQ(2048u, longName.size);
  fnBuffer_Destroy(&st_, nullptr, &longName);
}

TEST_F(ByteBuffer, GrowsByWholeUnitsAndKeepsTheBytes) {
  ASSERT_EQ(0u, fnBuffer_strcpy(&st_, nullptr, &b_, "head:"));
  std::string big(1500, 'x');
  // An append returns the offset at which its bytes begin, here 5, just behind "head:".
  EXPECT_EQ(5u, fnBuffer_memcpy(&st_, nullptr, &b_, big.data(), big.size()));
  EXPECT_EQ(2048u, b_.size);
  EXPECT_EQ(2048u, heap_.lastSize);
  // The shortfall is what the free space lacks: 1019 bytes are free and 1500 are wanted, so 481
  // are missing. One more unit of 1024 covers that.
  EXPECT_EQ(1505u - 1024u, heap_.lastShortfall);
  EXPECT_EQ("head:" + big, used());
  EXPECT_EQ(2048u - 1505u, b_.freeBytes);
}

TEST_F(ByteBuffer, FirstAppendOf1500BytesGrowsTo2048) {
  std::string big(1500, 'y');
  EXPECT_EQ(0u, fnBuffer_memcpy(&st_, nullptr, &b_, big.data(), big.size()));
  EXPECT_EQ(2048u, b_.size);
  EXPECT_EQ(big, used());
}

TEST_F(ByteBuffer, TextTerminatorIsOverwrittenByTheNextAppend) {
  EXPECT_EQ(0u, fnBuffer_strcpy(&st_, nullptr, &b_, "abc"));
  // The terminator is written at next but not counted as used, which is why the following byte
  // lands at offset 3.
  EXPECT_EQ('\0', b_.start[3]);
  EXPECT_EQ(3u, fnBuffer_AddByte(&st_, nullptr, &b_, 'd'));
  EXPECT_EQ("abcd", used());
}

TEST_F(ByteBuffer, AppendFromTheBufferItselfSurvivesGrowth) {
  std::string first(1000, 'q');
  first[0] = 'Q';
  fnBuffer_memcpy(&st_, nullptr, &b_, first.data(), first.size());
  // Only 24 bytes are free, so this append has to grow to 2048 while its source lies in the
  // storage being replaced. The source bytes must still be readable when they are copied.
  EXPECT_EQ(1000u, fnBuffer_memcpy(&st_, nullptr, &b_, b_.start, 1000));
  EXPECT_EQ(first + first, used());
}

TEST_F(ByteBuffer, FormattedTextThatNeedsASecondPass) {
  std::string word(3000, 'w');
  // The arguments are read again after growing: without a copy of them this would fail.
  EXPECT_EQ(0u, fnBuffer_sprintf(&st_, nullptr, &b_, "%s-%d-%s", word.c_str(), 42, "tail"));
  EXPECT_EQ(word + "-42-tail", used());
  // The text has 3000 + 1 + 2 + 1 + 4 = 3008 characters. With its terminator it needs 3009 bytes,
  // which three units of 1024 hold.
  EXPECT_EQ(3072u, b_.size);
  EXPECT_EQ('\0', *b_.next);
  EXPECT_EQ(3008u, fnBuffer_sprintf(&st_, nullptr, &b_, "<%u>", 7u));
  EXPECT_EQ(word + "-42-tail<7>", used());
}

TEST_F(ByteBuffer, FormattedTextAsLongAsTheFreeSpaceGrows) {
  leaveFree(10);
  uint64_t size = b_.size;
  // Ten characters would fit in the ten free bytes, but the terminator needs an eleventh, so the
  // buffer grows by one unit.
  EXPECT_EQ(1014u, fnBuffer_sprintf(&st_, nullptr, &b_, "%s", "0123456789"));
  EXPECT_EQ(size + 1024u, b_.size);
  EXPECT_EQ("0123456789", used().substr(1014));
}

TEST_F(ByteBuffer, FormatterErrorIsReported) {
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale call may overwrite the string that the first one returned.
  std::string keep = saved ? saved : "C";
  std::setlocale(LC_CTYPE, "C");
  // The "C" locale cannot convert these wide letters, so the formatter returns -1. That value
  // appears as 0xFFFFFFFF in the first data word.
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_sprintf(&st_, nullptr, &b_, "%ls", L"\u00e9t\u00e9"));
  std::setlocale(LC_CTYPE, keep.c_str());
  expectFailure(BUF_RC_FORMAT, 0xFFFFFFFFu, 0);
  EXPECT_EQ(0u, fnBuffer_GetUsedLength(&st_, nullptr, &b_));
}

TEST_F(ByteBuffer, PromisedAndConsumedSpace) {
  leaveFree(12);
  uint32_t off = 0;
  // A promise only records the length in reserved. next stays where it is, so the returned pointer
  // is the place to write to and the offset is 1024 - 12 = 1012.
  uint8_t* p = static_cast<uint8_t*>(fnBuffer_EnsureSpace(&st_, nullptr, &b_, 10, &off));
  ASSERT_EQ(b_.next, p);
  EXPECT_EQ(1012u, off);
  EXPECT_EQ(10u, b_.reserved);
  testing::internal::CaptureStderr();
  // Consuming 12 after a promise of 10 succeeds because 12 bytes are free. The call returns the
  // start of the consumed space and ends the promise.
  EXPECT_EQ(p, fnBuffer_ConsumeSpace(&st_, nullptr, &b_, 12, &off));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, st_.SpcRC);  // the excess is only a warning line
  EXPECT_EQ(0u, b_.freeBytes);
  EXPECT_EQ(0u, b_.reserved);
  // Moving back to offset 1013 leaves 11 bytes free. Unlike an excess over the promise, an excess
  // over the free space is refused, and next does not move.
  fnBuffer_ResetpNextFromOffset(&st_, nullptr, &b_, 1013);
  EXPECT_EQ(nullptr, fnBuffer_ConsumeSpace(&st_, nullptr, &b_, 12, &off));
  expectFailure(BUF_RC_OVER_FREE, 12, 11);
  EXPECT_EQ(1013u, fnBuffer_GetUsedLength(&st_, nullptr, &b_));
}

TEST_F(ByteBuffer, Offsets) {
  fnBuffer_strcpy(&st_, nullptr, &b_, "0123456789");
  // The offset equal to the used length is still valid and gives next, while 11 is the first one
  // refused.
  EXPECT_EQ(b_.next, fnBuffer_GetPointerFromOffset(&st_, nullptr, &b_, 10));
  EXPECT_EQ(b_.start + 4, fnBuffer_GetPointerFromOffset(&st_, nullptr, &b_, 4));
  EXPECT_EQ(nullptr, fnBuffer_GetPointerFromOffset(&st_, nullptr, &b_, 11));
  expectFailure(BUF_RC_OFFSET, 11, 0);
  EXPECT_EQ(0, fnBuffer_ResetpNextFromOffset(&st_, nullptr, &b_, 11));
  expectFailure(BUF_RC_OFFSET, 11, 0);
  // Cutting back to offset 4 returns the bytes behind it to the free space, 1024 - 4 = 1020, and
  // the next text overwrites them.
  EXPECT_EQ(1, fnBuffer_ResetpNextFromOffset(&st_, nullptr, &b_, 4));
  EXPECT_EQ(1020u, b_.freeBytes);
  EXPECT_EQ(4u, fnBuffer_strcpy(&st_, nullptr, &b_, "xy"));
  EXPECT_EQ("0123xy", used());
  EXPECT_EQ(1, fnBuffer_Init(&st_, nullptr, &b_));
  EXPECT_EQ(0u, fnBuffer_GetUsedLength(&st_, nullptr, &b_));
  // Init clears the whole storage and not just the part that was used.
  EXPECT_EQ(std::string(1024, '\0'), std::string(reinterpret_cast<char*>(b_.start), 1024));
}

TEST_F(ByteBuffer, WithoutGrowthUnitTheBufferCannotGrow) {
  BCTL fixed{};
  ASSERT_EQ(1, fnBuffer_Create(&st_, nullptr, &fixed, "FIXED", 1, 0, &heap_, heapAlloc, heapFree));
  std::string big(1025, 'z');
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_memcpy(&st_, nullptr, &fixed, big.data(), big.size()));
  // The data word is the size the buffer is stuck at. Compare StorageShortage, where the same code
  // carries the size that was asked for.
  expectFailure(BUF_RC_NO_GROWTH, 1024, 0);
  EXPECT_EQ(0u, fnBuffer_GetUsedLength(&st_, nullptr, &fixed));
  // Exactly 1024 bytes still fit, which also shows that the refused append used up nothing.
  EXPECT_EQ(0u, fnBuffer_memcpy(&st_, nullptr, &fixed, big.data(), 1024));
  fnBuffer_Destroy(&st_, nullptr, &fixed);
}

TEST_F(ByteBuffer, StorageShortage) {
  // Set after SetUp has created b_, so the first request to be refused is the one for growth.
  heap_.fail = true;
  std::string big(2000, 'z');
  fnBuffer_strcpy(&st_, nullptr, &b_, "kept");
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_memcpy(&st_, nullptr, &b_, big.data(), big.size()));
  // 4 + 2000 = 2004 bytes are needed, rounded up to two units, 2048. The old storage stays in
  // place, so "kept" is still readable.
  expectFailure(BUF_RC_NO_GROWTH, 2048, 0);
  EXPECT_EQ("kept", used());
  BCTL other{};
  EXPECT_EQ(0, fnBuffer_Create(&st_, nullptr, &other, "X", 1, 1, &heap_, heapAlloc, heapFree));
  // The first data word holds the low 32 bits of the storage context's address.
  expectFailure(BUF_RC_NO_STORAGE, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&heap_)), 0);
  // An allocation function that is missing while a release function is given is refused as well.
  EXPECT_EQ(0, fnBuffer_Create(&st_, nullptr, &other, "X", 1, 1, &heap_, nullptr, heapFree));
  EXPECT_EQ(BUF_RC_NO_STORAGE, st_.SpcRC);
  heap_.fail = false;
}

TEST_F(ByteBuffer, BlocksThatAreNoBufferAreRefused) {
  // The copy shares its storage with b_ and differs only in the eye. The refused Destroy below
  // must therefore free nothing, or TearDown would release the same storage again.
  BCTL bad = b_;
  std::memcpy(bad.eye, "XCTL", 4);
  uint32_t want1 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&bad));
  // Each refusal reports the low half of the block's address and the eye it found, "XCTL" as the
  // number 0x5843544C. The trace names the call that was being checked.
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    expectFailure(BUF_RC_NOT_BCTL, want1, 0x5843544Cu);
  };
  EXPECT_EQ(0, fnBuffer_Init(&st_, nullptr, &bad));
  check("Init");
  EXPECT_EQ(nullptr, fnBuffer_GetpStart(&st_, nullptr, &bad));
  check("GetpStart");
  // Zero is also the length of an empty buffer, so only the status block tells a refusal from it.
  EXPECT_EQ(0u, fnBuffer_GetUsedLength(&st_, nullptr, &bad));
  check("GetUsedLength");
  EXPECT_EQ(nullptr, fnBuffer_GetPointerFromOffset(&st_, nullptr, &bad, 0));
  check("Pointer");
  EXPECT_EQ(0, fnBuffer_ResetpNextFromOffset(&st_, nullptr, &bad, 0));
  check("Reset");
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_AddByte(&st_, nullptr, &bad, 1));
  check("AddByte");
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_memcpy(&st_, nullptr, &bad, "a", 1));
  check("memcpy");
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_strcpy(&st_, nullptr, &bad, "a"));
  check("strcpy");
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_sprintf(&st_, nullptr, &bad, "a"));
  check("sprintf");
  EXPECT_EQ(nullptr, fnBuffer_ReserveSpace(&st_, nullptr, &bad, 1, nullptr));
  check("Reserve");
  EXPECT_EQ(nullptr, fnBuffer_EnsureSpace(&st_, nullptr, &bad, 1, nullptr));
  check("Ensure");
  EXPECT_EQ(nullptr, fnBuffer_ConsumeSpace(&st_, nullptr, &bad, 1, nullptr));
  check("Consume");
  EXPECT_EQ(0, fnBuffer_Destroy(&st_, nullptr, &bad));
  check("Destroy");
  // A block whose positions contradict each other is no buffer either.
  BCTL torn = b_;
  // One byte past the end of the storage. next may equal start + size, when the buffer is full,
  // but not go beyond it.
  torn.next = torn.start + torn.size + 1;
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_AddByte(&st_, nullptr, &torn, 1));
  EXPECT_EQ(BUF_RC_NOT_BCTL, st_.SpcRC);
  EXPECT_EQ(0u, fnBuffer_GetUsedLength(&st_, nullptr, nullptr));
  EXPECT_EQ(BUF_RC_NOT_BCTL, st_.SpcRC);
}

TEST_F(ByteBuffer, DestroyedBufferCanBeCreatedAgain) {
  fnBuffer_strcpy(&st_, nullptr, &b_, "data");
  EXPECT_EQ(1, fnBuffer_Destroy(&st_, nullptr, &b_));
  EXPECT_EQ(0, heap_.live);
  BCTL zero{};
  // Destroy clears the whole control block. Without an eye it is then refused like any foreign
  // block, until Create fills it again.
  EXPECT_EQ(0, std::memcmp(&zero, &b_, sizeof zero));
  EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_AddByte(&st_, nullptr, &b_, 1));
  EXPECT_EQ(BUF_RC_NOT_BCTL, st_.SpcRC);
  ASSERT_EQ(1, fnBuffer_Create(&st_, nullptr, &b_, "AGAIN", 1, 1, &heap_, heapAlloc, heapFree));
  EXPECT_EQ(0u, fnBuffer_AddByte(&st_, nullptr, &b_, 1));
}

// A task element with a service definition of the given trace level.
struct FakeTask {
  // Eight-byte words give the overlaid TSK its alignment, and the added word makes up for the
  // division rounding down: 100 bytes would give 13 words, 104 bytes. Everything not set in the
  // constructor reads as zero.
  std::vector<uint64_t> words = std::vector<uint64_t>(ZUK_TSK_SIZE(0) / 8 + 1, 0);
  ServiceDefinition def{};
  TSK* tsk() { return reinterpret_cast<TSK*>(words.data()); }
  // The task keeps the address of def, so the object must stay in place: a copy would still point
  // at the definition of the one it was copied from.
  explicit FakeTask(uint32_t traceLevel) {
    def.traceLevel = traceLevel;
    tsk()->serviceDef = &def;
    tsk()->gtid.node = 4242;
    tsk()->gtid.task = 77;
  }
};

// The log calls' own gate is opened wide here, so that the lines show the buffer's gate.
class ByteBufferLines : public ByteBuffer {
 protected:
  void SetUp() override {
    ByteBuffer::SetUp();
    savedLevel_ = usTraceLevel;
    savedFilter_ = usTraceFilter;
    usTraceLevel = 0;
  }
  // Level and filter belong to the whole process, so they are put back for the tests that follow.
  void TearDown() override {
    usTraceLevel = savedLevel_;
    usTraceFilter = savedFilter_;
    ByteBuffer::TearDown();
  }
  uint16_t savedLevel_ = 0, savedFilter_ = 0;
};

// A failure line has level 8. It is written when the definition's trace level is 8 or lower, and a
// filter of zero suppresses it even then.
TEST_F(ByteBufferLines, FailureLinesPassTheServiceDefinitionsGate) {
  struct Case {
    uint32_t traceLevel;
    uint16_t filter;
    bool logged;
  } cases[] = {{8, 0x7FFF, true}, {0, 0x7FFF, true}, {9, 0x7FFF, false}, {8, 0, false}};
  BCTL fixed{};
  ASSERT_EQ(1, fnBuffer_Create(&st_, nullptr, &fixed, "FIXED", 1, 0, &heap_, heapAlloc, heapFree));
  std::string big(2000, 'g');
  for (const Case& c : cases) {
    FakeTask task(c.traceLevel);
    usTraceFilter = c.filter;
    testing::internal::CaptureStderr();
    EXPECT_EQ(BUF_NO_OFFSET, fnBuffer_sprintf(&st_, task.tsk(), &fixed, "%s", big.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    // Restored before the expectations, and once per case, so each case starts from the same
    // filter.
    usTraceFilter = savedFilter_;
    SCOPED_TRACE(err);
    EXPECT_EQ(c.logged, err.find("func fnBuffer_sprintf") != std::string::npos) << c.traceLevel;
    if (c.logged) {
      EXPECT_NE(std::string::npos, err.find("in aaacbuff"));
      // Node and task are the numbers FakeTask put into its gtid, which shows that the line
      // describes the task passed in.
      EXPECT_NE(std::string::npos, err.find("RC(8),SpcRC(FFFF0004),Node(4242),Task(77)"));
    }
  }
  fnBuffer_Destroy(&st_, nullptr, &fixed);
}

TEST_F(ByteBufferLines, OverPromiseWarningHasGateLevelFour) {
  for (uint32_t level : {4u, 5u}) {
    FakeTask task(level);
    // Starts each round with an empty buffer, so the promise of 2 and the consumption of 3 meet
    // the same state at both levels.
    fnBuffer_Init(&st_, nullptr, &b_);
    fnBuffer_EnsureSpace(&st_, task.tsk(), &b_, 2, nullptr);
    testing::internal::CaptureStderr();
    fnBuffer_ConsumeSpace(&st_, task.tsk(), &b_, 3, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // The warning carries return code 4 and passes at trace level 4 but not at 5, whereas a
    // failure line would pass at both.
    EXPECT_EQ(level == 4, err.find("RC(4),SpcRC(FFFF0006)") != std::string::npos) << err;
    EXPECT_EQ(0u, st_.SpcRC);
  }
}

// Without a service definition the process's trace level is the gate.
TEST_F(ByteBufferLines, FailureLinesWithoutServiceDefinition) {
  for (uint16_t level : {uint16_t{20}, uint16_t{8}}) {
    usTraceLevel = level;
    testing::internal::CaptureStderr();
    // A null text is a failure, and with a null task there is no definition to ask for a level.
    // The line is held back at 20 and written at 8.
    fnBuffer_strcpy(&st_, nullptr, &b_, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(level == 8, err.find("func fnBuffer_strcpy") != std::string::npos) << err;
  }
}

TEST(ByteBufferControlPool, StorageComesFromTheControlPool) {
  StatusBlock st;
  // The control pool has to exist before a buffer can draw on it, so the vector table is loaded
  // first and unloaded only after the buffer is gone.
  ASSERT_EQ(1, VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
  uint64_t free0 = ASGetFreeMemory(&st);
  BCTL b{};
  ASSERT_EQ(1, fnBuffer_Create(&st, nullptr, &b, "CTL", 4, 2, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, b.alloc);
  EXPECT_LT(ASGetFreeMemory(&st), free0);
  std::string big(5000, 'c');
  EXPECT_EQ(0u, fnBuffer_memcpy(&st, nullptr, &b, big.data(), big.size()));
  // The buffer starts with four units, 4096 bytes, and is 904 short. It grows by its growth amount
  // of two units, which gives 6144.
  EXPECT_EQ(6144u, b.size);
  EXPECT_EQ(1, fnBuffer_Destroy(&st, nullptr, &b));
  // Equal to the figure before creation, so both the first storage and the grown one went back to
  // the pool.
  EXPECT_EQ(free0, ASGetFreeMemory(&st));
  VHUnLoadVectorTable(&st, &CTABLE, nullptr);
}

}  // namespace

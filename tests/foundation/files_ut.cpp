// The LD file functions on real files in a scratch directory: open bits and modes, names,
// text mode's CR LF, positions with page addressing and the size limits, formatted writes,
// temporary files and their generated names, special handles and the unsupported record
// operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include "zuk_cvt.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/test_hooks.h"
#include "tests/foundation/scratch_files.h"
#include "zuk_files.h"

namespace {

// Builds the reason code the file functions report: spc(0x0A) is 0x2000A.
constexpr uint32_t spc(uint32_t reason) { return 0x20000u + reason; }

class Files : public zuk::test::ScratchFiles {};

// Opens an existing file with each combination of bits and compares what the system reports for
// the descriptor, what the block records and whether the old content survived.
TEST_F(Files, OpenBitsChooseTheRuntimeMode) {
  struct Case {
    uint32_t bits;
    int access;      // O_RDONLY, O_WRONLY or O_RDWR
    bool append;
    bool truncates;  // an existing file is emptied
    bool text;
  } cases[] = {
      {0x00, O_RDONLY, false, false, true},  // "r"
      {0x20, O_RDONLY, false, false, false}, // "rb"
      {0x01, O_WRONLY, false, true, true},   // "w"
      {0x21, O_RDWR, false, true, false},    // "w+b"
      {0x02, O_RDONLY, false, false, true},  // "r": without 0x20 "r+" is cut to "r"
      {0x22, O_RDWR, false, false, false},   // "r+b"
      {0x40, O_WRONLY, true, false, false},  // "ab"
      {0x61, O_WRONLY, true, false, false},  // 0x40 wins over the rest
  };
  for (const Case& c : cases) {
    // Rewritten for every case, because an earlier case may have emptied the file.
    put("m.txt", "old");
    LdFile* f = LDfopen(&st_, path("m.txt").c_str(), c.bits, 0, 0);
    ASSERT_NE(f, nullptr) << std::hex << c.bits;
    EXPECT_EQ(st_.usGenRC, 0);
    // The flags are 2 after a good open just as after the refused opens in the next test, so they
    // don't tell success from failure.
    EXPECT_EQ(st_.usFlags, 2);
    // The flags come from the open descriptor itself, so the check doesn't depend on how the mode
    // string was built.
    int fl = fcntl(fileno(f->stream), F_GETFL);
    EXPECT_EQ(fl & O_ACCMODE, c.access) << std::hex << c.bits;
    EXPECT_EQ((fl & O_APPEND) != 0, c.append) << std::hex << c.bits;
    EXPECT_EQ((f->modeBits & LD_MODE_TEXT) != 0, c.text) << std::hex << c.bits;
    EXPECT_EQ(f->temporary, 0u);
    EXPECT_EQ(f->largeFile, 0u);
    EXPECT_STREQ(f->name, path("m.txt").c_str());
    EXPECT_EQ(LDfclose(&st_, f), 0);
    // Nothing was written in between, so an empty file can only come from the open.
    EXPECT_EQ(get("m.txt").empty(), c.truncates) << std::hex << c.bits;
  }
}

TEST_F(Files, RecordModeAndMissingFilesAreRefused) {
  put("r.txt", "x");
  EXPECT_EQ(LDfopen(&st_, path("r.txt").c_str(), 0x08, 0, 0), nullptr);
  EXPECT_EQ(st_.usGenRC, 8);
  EXPECT_EQ(st_.usFlags, 2);
  EXPECT_EQ(st_.SpcRC, spc(0x0A));

  EXPECT_EQ(LDfopen(&st_, path("none.txt").c_str(), 0x20, 0, 0), nullptr);
  EXPECT_EQ(st_.SpcRC, spc(0x07));
  EXPECT_EQ(st_.ulData[0], static_cast<uint32_t>(ENOENT));

  // The file exists, yet this bit ends in the same reason as a missing file.
  EXPECT_EQ(LDfopen(&st_, path("r.txt").c_str(), LD_OPEN_NOSTREAM, 0, 0), nullptr);
  EXPECT_EQ(st_.SpcRC, spc(0x07));
  EXPECT_EQ(LDfopen(&st_, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(st_.SpcRC, spc(0x07));
}

TEST_F(Files, NamesLongerThanTheFieldAreRefused) {
  std::string base = dir_ + "/";
  // The limit applies to the whole path, so the directory's length is taken off before filling up
  // with 'n'.
  std::string longest = base + std::string(LD_NAME_MAX - base.size(), 'n');
  ASSERT_EQ(longest.size(), LD_NAME_MAX);
  LdFile* f = LDfopen(&st_, longest.c_str(), 0x21, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, longest.c_str());
  LDfclose(&st_, f);

  std::string tooLong = longest + "n";
  EXPECT_EQ(LDfopen(&st_, tooLong.c_str(), 0x21, 0, 0), nullptr);
  EXPECT_EQ(st_.SpcRC, spc(0x07));
  EXPECT_EQ(st_.ulData[0], static_cast<uint32_t>(ENAMETOOLONG));
  // Bits 0x21 create a missing file, so its absence shows that the refusal came without one.
  EXPECT_NE(access(tooLong.c_str(), F_OK), 0) << "no file may be created";
}

TEST_F(Files, CreateOfAnExistingFileGivesNullWithAnOkStatus) {
  put("c.txt", "keep");
  EXPECT_EQ(LDfcreate(&st_, path("c.txt").c_str(), 0, 0x20), nullptr);
  // An existing file is not treated as an error: callers must test the pointer, since the status
  // looks like success.
  EXPECT_EQ(st_.usGenRC, 0);
  EXPECT_EQ(st_.SpcRC, 0u);
  EXPECT_EQ(get("c.txt"), "keep");

  LdFile* f = LDfcreate(&st_, path("new.txt").c_str(), 0, 0x20);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LDfwrite(&st_, "abc", 1, 3, f), 3u);
  LDfclose(&st_, f);
  EXPECT_EQ(get("new.txt"), "abc");
}

TEST_F(Files, TextModeDropsTheCarriageReturnBeforeALineFeed) {
  put("t.txt", "one\r\ntwo\r\nlone\rcr\r\n");
  LdFile* f = LDfopen(&st_, path("t.txt").c_str(), 0, 0, 0);
  ASSERT_NE(f, nullptr);
  char line[64];
  ASSERT_NE(LDfgets(&st_, line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "one\n");
  EXPECT_EQ(LDfgetc(&st_, f), 't');
  EXPECT_EQ(LDfgetc(&st_, f), 'w');
  EXPECT_EQ(LDfgetc(&st_, f), 'o');
  EXPECT_EQ(LDfgetc(&st_, f), '\n');
  char rest[32] = {};
  // Nine bytes remain in the file. The CR inside the line is kept and the one before the line feed
  // is dropped, which gives 8.
  EXPECT_EQ(LDfread(&st_, rest, 1, sizeof rest, f), 8u);
  EXPECT_EQ(std::string(rest), "lone\rcr\n");
  // Meeting the end sets this reason even though the read delivered data.
  EXPECT_EQ(st_.SpcRC, spc(0x02));
  LDfclose(&st_, f);

  // A short buffer that ends on the CR still reads the pair as one line feed.
  f = LDfopen(&st_, path("t.txt").c_str(), 0, 0, 0);
  ASSERT_NE(f, nullptr);
  // Size 4 leaves room for three characters and the terminator, so the next read starts exactly on
  // the CR.
  ASSERT_NE(LDfgets(&st_, line, 4, f), nullptr);
  EXPECT_STREQ(line, "one");
  ASSERT_NE(LDfgets(&st_, line, 4, f), nullptr);
  EXPECT_STREQ(line, "\n");
  LDfclose(&st_, f);

  f = LDfopen(&st_, path("t.txt").c_str(), 0x20, 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(LDfgets(&st_, line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "one\r\n") << "binary mode keeps the bytes";
  LDfclose(&st_, f);
}

TEST_F(Files, ReadAtEndOfFileIsNotAnError) {
  put("e.bin", "ab");
  LdFile* f = LDfopen(&st_, path("e.bin").c_str(), 0x20, 0, 0);
  ASSERT_NE(f, nullptr);
  char buf[4];
  // Reading exactly what is there does not yet meet the end, so the reason stays 0. Only the next
  // read reports it.
  EXPECT_EQ(LDfread(&st_, buf, 1, 2, f), 2u);
  EXPECT_EQ(st_.SpcRC, 0u);
  EXPECT_EQ(LDfread(&st_, buf, 1, 4, f), 0u);
  EXPECT_EQ(st_.usGenRC, 0);
  EXPECT_EQ(st_.SpcRC, spc(0x02));
  EXPECT_NE(LDfeof(&st_, f), 0);
  EXPECT_EQ(LDfgetc(&st_, f), -1);
  // LDfgetc reports the end of the file with return code 8, where LDfread keeps 0 for the same
  // reason code.
  EXPECT_EQ(st_.usGenRC, 8);
  EXPECT_EQ(st_.SpcRC, spc(0x02));
  EXPECT_EQ(LDferror(&st_, f), 0);
  LDfclose(&st_, f);
}

TEST_F(Files, SeekAlwaysMovesTheStream) {
  put("s.txt", "first\nsecond\n");
  LdFile* f = LDfopen(&st_, path("s.txt").c_str(), 0x20, 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(LDfseek(&st_, f, 0, 0), 0);
  char line[32];
  ASSERT_NE(LDfgets(&st_, line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "first\n");
  // The tracked position did not see the line; a seek to it must still move the stream.
  EXPECT_EQ(LDfseek(&st_, f, 0, 0), 0);
  ASSERT_NE(LDfgets(&st_, line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "first\n");
  // The file has 13 bytes, so 7 back from the end is offset 6, the start of "second".
  EXPECT_EQ(LDfseek(&st_, f, -7, 2), 0);
  EXPECT_EQ(LDftell(&st_, f), 6);
  EXPECT_EQ(f->position, 6u);
  // One on from offset 6 is 7, the 'e' of "second".
  EXPECT_EQ(LDfseek(&st_, f, 1, 1), 0);
  EXPECT_EQ(LDfgetc(&st_, f), 'e');
  LDrewind(&st_, f);
  EXPECT_EQ(LDfgetc(&st_, f), 'f');
  LDfclose(&st_, f);
}

TEST_F(Files, OffsetsOf2GBNeedTheLargeFileWord) {
  LdFile* f = LDfopen(&st_, path("big.bin").c_str(), 0x21, 0, 0);
  ASSERT_NE(f, nullptr);
  // 2147483648 is one more than the largest signed 32-bit offset.
  EXPECT_EQ(LDfseek(&st_, f, int64_t(1) << 31, 0), -1);
  EXPECT_EQ(st_.usGenRC, 8);
  EXPECT_EQ(st_.usFlags, 2);
  EXPECT_EQ(st_.SpcRC, 0x2000Eu);
  // The refused seek has not moved the stream.
  EXPECT_EQ(LDftell(&st_, f), 0);

  f->largeFile = 1;
  EXPECT_EQ(LDfseek(&st_, f, int64_t(1) << 31, 0), 0);
  EXPECT_EQ(LDftell(&st_, f), int64_t(1) << 31);
  // The stream still stands at 2 GB, so the limit is checked again when the position is reported,
  // not only when seeking.
  f->largeFile = 0;
  EXPECT_EQ(LDftell(&st_, f), -1);
  EXPECT_EQ(st_.SpcRC, 0x2000Eu);
  LDfclose(&st_, f);
}

TEST_F(Files, PageAddressingCountsPages) {
  LdFile* f = LDfopen(&st_, path("p.bin").c_str(), 0x21, 4096, 4096);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pageSize, 4096u);
  EXPECT_EQ(LDftell(&st_, f), 0);
  ASSERT_EQ(LDfseek(&st_, f, 2, 0), 0);  // two pages
  // The stream itself still counts in bytes: 2 * 4096 = 8192.
  EXPECT_EQ(ftello(f->stream), 8192);
  EXPECT_EQ(LDftell(&st_, f), 2);
  ASSERT_EQ(fseeko(f->stream, 100, SEEK_SET), 0);
  // A position inside the first page counts as page 1, while later ones round down: 100 gives 1,
  // 4096 gives 1, 12293 gives 3. Only offset 0 gives 0.
  EXPECT_EQ(LDftell(&st_, f), 1);
  ASSERT_EQ(fseeko(f->stream, 4096, SEEK_SET), 0);
  EXPECT_EQ(LDftell(&st_, f), 1);
  ASSERT_EQ(fseeko(f->stream, 3 * 4096 + 5, SEEK_SET), 0);
  EXPECT_EQ(LDftell(&st_, f), 3);

  // Beyond 4 GB in bytes.
  EXPECT_EQ(LDfseek(&st_, f, (int64_t(1) << 20) + 1, 0), -1);
  // 1048577 pages of 4096 bytes are 4294971392 bytes, 4096 more than 4 GB. The limit is tested on
  // the byte offset, not on the page number.
  EXPECT_EQ(st_.SpcRC, 0x2000Eu);
  LDfclose(&st_, f);

  // A switch below the size turns page addressing off.
  f = LDfopen(&st_, path("p.bin").c_str(), 0x22, 4096, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pageSize, 0u);
  EXPECT_EQ(f->pageSwitch, 0u);
  // Offsets are plain bytes again, so this goes to byte 2 and not to byte 8192.
  ASSERT_EQ(LDfseek(&st_, f, 2, 0), 0);
  EXPECT_EQ(LDftell(&st_, f), 2);
  LDfclose(&st_, f);
}

TEST_F(Files, FormattedTextIsWrittenUnchangedAndCutAt2048) {
  LdFile* f = LDfopen(&st_, path("f.txt").c_str(), 0x21, 0, 0);
  ASSERT_NE(f, nullptr);
  // The percent signs in the argument come out as they are: the formatted result is not read as a
  // format a second time.
  EXPECT_EQ(LDfprintf(&st_, f, "%s", "50%d of 100%"), 12);
  EXPECT_EQ(LDfprintf(&st_, f, " %d%%", 7), 3);
  // Formatted writes move the tracked position, here by 12 + 3.
  EXPECT_EQ(f->position, 15u);
  std::string big(5000, 'x');
  // Index 2047 is the last character that fits in 2048, so the 'E' marks where the cut must fall.
  big[2047] = 'E';
  EXPECT_EQ(LDfprintf(&st_, f, "%s", big.c_str()), LD_PRINTF_MAX);
  // Cutting is no error. Callers notice it only by the returned length.
  EXPECT_EQ(st_.usGenRC, 0);
  EXPECT_EQ(LDfprintf(&st_, f, "%s", ""), 0);
  LDfclose(&st_, f);
  std::string text = get("f.txt");
  ASSERT_EQ(text.size(), 15u + LD_PRINTF_MAX);
  EXPECT_EQ(text.substr(0, 15), "50%d of 100% 7%");
  EXPECT_EQ(text.back(), 'E');
}

TEST_F(Files, SpecialHandlesReachTheStandardStreams) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LDfprintf(&st_, LD_HANDLE_STDERR, "to %s", "stderr;"), 10);
  // The runtime's own stderr pointer is accepted in place of a file block, as is the special
  // handle.
  EXPECT_EQ(LDfprintf(&st_, stderr, "%d", 42), 2);
  EXPECT_EQ(LDfwrite(&st_, "!", 1, 1, LD_HANDLE_STDERR), 1u);
  EXPECT_EQ(LDfflush(&st_, stderr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr;42!");

  char buf[8];
  EXPECT_EQ(LDfread(&st_, buf, 1, 8, LD_HANDLE_STDOUT), 0u);
  EXPECT_EQ(LDfgets(&st_, buf, 8, LD_HANDLE_STDOUT), nullptr);
  EXPECT_EQ(LDfclose(&st_, LD_HANDLE_STDERR), 0);
  // Null is accepted by the flush, although the write below refuses it.
  EXPECT_EQ(LDfflush(&st_, nullptr), 1);

  // A small number that is no known handle must be refused without being used as an address.
  void* small = reinterpret_cast<void*>(uintptr_t{5});
  EXPECT_EQ(LDfwrite(&st_, "x", 1, 1, small), 0u);
  EXPECT_EQ(st_.SpcRC, spc(0x09));
  EXPECT_EQ(LDfwrite(&st_, "x", 1, 1, nullptr), 0u);
  EXPECT_EQ(st_.SpcRC, spc(0x09));
  EXPECT_EQ(LDfprintf(&st_, small, "x"), -1);
  // The refusal has a reason of its own per function: 0x09 from the write, 0x0C from the formatted
  // write.
  EXPECT_EQ(st_.SpcRC, spc(0x0C));
  EXPECT_EQ(LDftell(&st_, small), -1);
  EXPECT_EQ(LDfseek(&st_, nullptr, 0, 0), -1);
}

TEST_F(Files, ClosingABlockOverStandardErrorKeepsTheStreamOpen) {
  // A name pointer with the value 3 is not read as text but selects standard error, giving a block
  // around a stream it must not close.
  LdFile* f = LDfopen(&st_, reinterpret_cast<const char*>(uintptr_t{3}), 0, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->stream, stderr);
  EXPECT_EQ(LDfclose(&st_, f), 0);
  // Descriptor 2 must still be valid after the block is closed.
  EXPECT_NE(fcntl(2, F_GETFD), -1);
  ::testing::internal::CaptureStderr();
  std::fputs("still open", stderr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "still open");
}

TEST_F(Files, UngetcStepsBackOverTheCharacterRead) {
  // The hook returns an untyped address, so this cast must match the function's real signature.
  auto ungetc = reinterpret_cast<int32_t (*)(StatusBlock*, int32_t, void*)>(ZukTestHook("LDungetc"));
  ASSERT_NE(ungetc, nullptr);
  put("u.txt", "ab");
  LdFile* f = LDfopen(&st_, path("u.txt").c_str(), 0, 0, 0);
  ASSERT_NE(f, nullptr);
  // The character is returned as if it had been put back, yet the next read gives 'a'.
  EXPECT_EQ(ungetc(&st_, 'z', f), 'z');  // position 0: nothing to step back over
  EXPECT_EQ(LDfgetc(&st_, f), 'a');
  EXPECT_EQ(LDfgetc(&st_, f), 'b');
  EXPECT_EQ(ungetc(&st_, 'b', f), 'b');
  EXPECT_EQ(LDfgetc(&st_, f), 'b');
  EXPECT_EQ(LDfgetc(&st_, f), -1);
  EXPECT_EQ(ungetc(&st_, -1, f), -1);
  EXPECT_EQ(st_.SpcRC, spc(0x02));
  LDfclose(&st_, f);
}

TEST_F(Files, TemporaryFilesAreCreatedOnFirstUse) {
  // Only the block is made here. The queries that follow answer without a file, and the first
  // write creates it.
  LdFile* t = LDtmpfile(&st_, 77, 0, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->stream, nullptr);
  EXPECT_EQ(t->temporary, 1u);
  EXPECT_EQ(t->callerWord, 77u);
  EXPECT_EQ(LDftell(&st_, t), 0);
  EXPECT_EQ(LDfflush(&st_, t), 1);
  EXPECT_EQ(LDferror(&st_, t), 0);
  char buf[8];
  EXPECT_EQ(LDfread(&st_, buf, 1, 8, t), 0u);
  EXPECT_EQ(LDfwrite(&st_, "temp", 1, 4, t), 4u);
  ASSERT_NE(t->stream, nullptr);
  EXPECT_EQ(std::strncmp(t->name, "dsnJUX", 6), 0);
  EXPECT_NE(std::strstr(t->name, ".tmp"), nullptr);
  // A stream open for both needs a seek between writing and reading.
  ASSERT_EQ(LDfseek(&st_, t, 0, 0), 0);
  EXPECT_EQ(LDfread(&st_, buf, 1, 4, t), 4u);
  EXPECT_EQ(std::string(buf, 4), "temp");
  LDfclose(&st_, t);

  t = LDtmpfile(&st_, 0, 0, 0);
  ASSERT_NE(t, nullptr);
  // A seek is also a use that creates the file.
  EXPECT_EQ(LDfseek(&st_, t, 0, 2), 0);
  EXPECT_NE(t->stream, nullptr);
  LDfclose(&st_, t);
}

TEST_F(Files, TheHundredThousandthTemporaryNameFails) {
  LdFile* t = LDtmpfile(&st_, 0, 0, 0);
  ASSERT_NE(t, nullptr);
  // Uses up names one by one until the number reaches 99999. That request fails but still leaves
  // its name in the block, which is how the loop recognises it.
  for (;;) {
    void* r = LDOpenTempFile(&st_, t, 0);
    // Skips the six letters of the prefix; the conversion stops at the dot.
    unsigned long long n = std::strtoull(t->name + 6, nullptr, 10);
    if (n == 99999) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(t->stream, nullptr);
      break;
    }
    // Without this check the loop would not end once the counter was past 99999.
    ASSERT_LT(n, 99999u) << "the counter passed the failing request in an earlier test";
    ASSERT_NE(r, nullptr);
    ASSERT_NE(t->stream, nullptr);
    // The same block is used each round, so its stream is closed here to keep descriptors from
    // running out.
    std::fclose(t->stream);
    t->stream = nullptr;
  }
  // Only that single request fails; the counter goes on to six digits.
  ASSERT_NE(LDOpenTempFile(&st_, t, 0), nullptr);
  EXPECT_STREQ(t->name, "dsnJUX100000.tmp");
  EXPECT_NE(t->stream, nullptr);
  LDfclose(&st_, t);
}

TEST_F(Files, NamesRenameDeleteAndExist) {
  put("a.txt", "x");
  EXPECT_EQ(LDfinfo(&st_, nullptr, path("a.txt").c_str()), 0);
  EXPECT_EQ(LDfrename(&st_, path("a.txt").c_str(), path("b.txt").c_str()), 1);
  EXPECT_EQ(LDfinfo(&st_, nullptr, path("a.txt").c_str()), -1);
  EXPECT_EQ(st_.usGenRC, 8);
  EXPECT_EQ(st_.usFlags, 2);
  // LDfinfo gives its own reason and puts errno in the data word. Rename and delete below put
  // errno itself in SpcRC, with flags 0x7FFF.
  EXPECT_EQ(st_.SpcRC, spc(0x13));
  EXPECT_EQ(st_.ulData[0], static_cast<uint32_t>(ENOENT));

  // Rename and delete return 1 for success and 0 for failure, unlike LDfinfo with 0 and -1.
  EXPECT_EQ(LDfrename(&st_, path("a.txt").c_str(), path("c.txt").c_str()), 0);
  EXPECT_EQ(st_.usGenRC, 8);
  EXPECT_EQ(st_.usFlags, 0x7FFF);
  EXPECT_EQ(st_.SpcRC, static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(LDfdelete(&st_, path("b.txt").c_str()), 1);
  EXPECT_EQ(LDfdelete(&st_, path("b.txt").c_str()), 0);
  EXPECT_EQ(st_.SpcRC, static_cast<uint32_t>(ENOENT));
}

TEST_F(Files, RecordOperationsAreNotSupported) {
  LdFile* f = LDfopen(&st_, path("rec.bin").c_str(), 0x21, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LDflocate(&st_, f, 0, 0, 1), 0);
  EXPECT_EQ(st_.SpcRC, 0u);
  // Only the last argument differs from the accepted call above.
  EXPECT_EQ(LDflocate(&st_, f, 0, 0, 0), -1);
  EXPECT_EQ(st_.SpcRC, spc(0x16));
  EXPECT_EQ(LDfdelrec(&st_, f), 0);
  EXPECT_EQ(LDfupdate(&st_, f), 0);
  // An open file block gets a quiet 0 from these operations, while standard streams are refused
  // with a reason.
  EXPECT_EQ(LDfdelrec(&st_, LD_HANDLE_STDOUT), -1);
  EXPECT_EQ(st_.SpcRC, spc(0x17));
  EXPECT_EQ(LDfupdate(&st_, stderr), -1);
  EXPECT_EQ(st_.SpcRC, spc(0x17));
  EXPECT_EQ(LDConTempFile(&st_, 1, 2), 0);
  EXPECT_EQ(LDDisTempFile(&st_), 0);
  EXPECT_EQ(LDfpeek(&st_, f), 0);
  EXPECT_EQ(st_.usFlags, 2);
  LDfclose(&st_, f);
}

}  // namespace

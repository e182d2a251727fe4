// Log streams on real files: the bytes of written blocks and end blocks, flushing, browsing
// one block at a time, connection and browse states, the unsupported functions' console
// line, writes that fail (on a reader, on a full device, past a file-size limit) and a
// stream written by one process and read by another.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/foundation/logstream_support.h"
#include "zuk_time.h"

namespace {

using namespace zuk::lstest;

// Runs LogStream's connect, write, browse and disconnect functions on scratch files and checks
// return codes, control blocks and raw file bytes. The control block holds the state between
// calls: the open file, the mode and the browse state. A writer connects, writes and disconnects,
// which appends the end block; a reader connects and must start a browse before BrowseNext can
// fetch blocks in file order. InChild moves work into a second process, for a lowered file-size
// limit and for a stream shared between processes. Now gives clock values that bracket the one
// stored in a written block.
uint64_t Now() {
  uint8_t c[8];
  GETSTCK(c);
  return loadBE64(c);
}

// Reads the next block with BROWSE; the data, or the reason when the browse fails.
struct Browsed {
  int32_t rc;
  int64_t reason;
  // Stays empty when the browse fails, so a comparison of data alone also catches a failed call.
  std::string data;
};
// The size is the room offered to LogStream, which lets a test offer exactly a block's length.
// browseLength is used after a success only, and the control block is passed by reference so that
// the browse moves on from call to call.
Browsed BrowseNext(LogStreamBlock& b, uint64_t size = 4096) {
  std::vector<uint8_t> buffer(size);
  int32_t rc = LogStream(LS_BROWSE, &b, buffer.data(), buffer.size(), 0);
  std::string data;
  if (rc == LS_OK) data.assign(reinterpret_cast<char*>(buffer.data()), b.browseLength);
  return {rc, b.reason, data};
}

// Runs work in a child process; its exit code, or -1 when it did not end normally.
int InChild(const std::function<int()>& work) {
  pid_t child = fork();
  if (child < 0) return -1;
  // _exit skips exit handlers, destructors and the flushing of stdio buffers, so the child neither
  // cleans up the fixture nor prints the parent's pending output again. Work must therefore close
  // its stream itself.
  if (child == 0) _exit(work());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  // An exit status carries 8 bits, so results returned by work have to stay within 0 to 255. A
  // failed expectation inside the child would not be seen here, which is why the callers return
  // codes.
  return WEXITSTATUS(status);
}

TEST_F(LogStreamTest, WriteAppendsOneFlushedBlockAndDisconnectTheEndBlock) {
  LogStreamBlock w = named("s1");
  // A mark that must survive connect, write and disconnect, as the check at the end of the test
  // shows.
  w.returnCode = 1234;
  ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &w, nullptr, 0, 0));
  EXPECT_EQ(w.mode, LS_MODE_WRITE);
  uint64_t before = Now();
  ASSERT_EQ(LS_OK, LogStream(LS_WRITE, &w, const_cast<char*>("data"), 0, 4));
  uint64_t after = Now();
  // Flushed: the file holds the block while the writer is still connected.
  std::string bytes = get("s1");
  // A 16-byte header and 4 bytes of data.
  ASSERT_EQ(bytes.size(), 20u);
  auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(bytes.substr(0, 4), "lstr");
  EXPECT_EQ(loadHost<int32_t>(p + 4), 4);
  EXPECT_GE(loadBE64(p + 8), before);
  EXPECT_LE(loadBE64(p + 8), after);
  EXPECT_EQ(bytes.substr(16), "data");

  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &w, nullptr, 0, 0));
  bytes = get("s1");
  // The end block is a bare header at offset 20, which puts its length at 24 and its clock at 28.
  ASSERT_EQ(bytes.size(), 36u);
  // The pointer is taken again because the assignment to bytes may have moved its buffer.
  p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(bytes.substr(20, 4), "lstr");
  EXPECT_EQ(loadHost<int32_t>(p + 24), LS_END_OF_STREAM);
  EXPECT_GE(loadBE64(p + 28), after);
  EXPECT_EQ(w.file, nullptr);
  EXPECT_EQ(w.mode, LS_MODE_NONE);
  EXPECT_EQ(w.returnCode, 1234);
}

TEST_F(LogStreamTest, BrowseReadsTheBlocksBackInOrderUpToTheEndBlock) {
  LogStreamBlock w = named("s2");
  ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &w, nullptr, 0, 0));
  // The second block holds NUL bytes, so its length is given explicitly; without it the string
  // would end before its first byte.
  const std::vector<std::string> blocks = {"lgsz", std::string("\0\x10\0\0", 4), "third one"};
  for (const std::string& d : blocks)
    ASSERT_EQ(LS_OK, LogStream(LS_WRITE, &w, const_cast<char*>(d.data()), 0, d.size()));
  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &w, nullptr, 0, 0));

  LogStreamBlock r = named("s2");
  r.returnCode = 77;
  ASSERT_EQ(LS_OK, LogStream(LS_CONNECT, &r, nullptr, 0, 0));
  EXPECT_EQ(r.mode, LS_MODE_READ);
  EXPECT_EQ(r.state, LS_STATE_IDLE);
  ASSERT_EQ(LS_OK, LogStream(LS_STARTYOUNG, &r, nullptr, 0, 0));
  EXPECT_EQ(r.state, LS_STATE_BROWSING);
  for (const std::string& d : blocks) {
    Browsed got = BrowseNext(r);
    ASSERT_EQ(got.rc, LS_OK);
    EXPECT_EQ(got.reason, LS_RSN_NONE);
    EXPECT_EQ(got.data, d);
  }
  Browsed end = BrowseNext(r);
  // The end block makes BROWSE fail, whereas BROWSEMB returns LS_OK with the same reason.
  EXPECT_EQ(end.rc, LS_FAILED);
  EXPECT_EQ(end.reason, LS_RSN_NO_DATA);
  end = BrowseNext(r);  // behind the end block: no more bytes
  EXPECT_EQ(end.rc, LS_FAILED);
  EXPECT_EQ(end.reason, LS_RSN_NO_DATA);

  // STARTOLD starts again at the beginning, STARTSTCK where the browse stands.
  ASSERT_EQ(LS_OK, LogStream(LS_ENDBROWSE, &r, nullptr, 0, 0));
  // This start also goes back to the first block, although the browse had already reached the end.
  ASSERT_EQ(LS_OK, LogStream(LS_STARTACTIVE, &r, nullptr, 0, 0));
  EXPECT_EQ(BrowseNext(r).data, "lgsz");
  ASSERT_EQ(LS_OK, LogStream(LS_ENDBROWSE, &r, nullptr, 0, 0));
  ASSERT_EQ(LS_OK, LogStream(LS_STARTSTCK, &r, nullptr, 0, 0));
  // One block was read before the browse ended, so keeping the position means that the second
  // block comes next.
  EXPECT_EQ(BrowseNext(r).data, blocks[1]);
  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &r, nullptr, 0, 0));
  EXPECT_EQ(r.mode, LS_MODE_NONE);
  EXPECT_EQ(r.state, 0);
  EXPECT_EQ(r.returnCode, 77);
  // Three headers, 17 bytes of data and the writer's end block make 81 bytes; an end block from
  // the reader would make it 97.
  EXPECT_EQ(get("s2").size(), 3 * 16 + 4 + 4 + 9 + 16u) << "a reader appends nothing";
}

TEST_F(LogStreamTest, ABlockLongerThanTheBufferStaysForALargerBuffer) {
  put("s3", Block(std::string(20, 'x')) + Block("", LS_END_OF_STREAM));
  LogStreamBlock r = reader("s3");
  uint8_t small[10];
  std::memset(small, 0xEE, sizeof small);
  // The block needs 20 bytes and 10 are offered. The failure must leave the browse in front of the
  // block, or the larger buffer below would miss it.
  EXPECT_EQ(LS_FAILED, LogStream(LS_BROWSE, &r, small, sizeof small, 0));
  EXPECT_EQ(r.reason, LS_RSN_TOO_LONG);
  for (uint8_t c : small) EXPECT_EQ(c, 0xEE) << "nothing is read into the buffer";
  // A buffer of exactly the block's length is large enough.
  Browsed got = BrowseNext(r, 20);
  EXPECT_EQ(got.rc, LS_OK);
  EXPECT_EQ(got.data, std::string(20, 'x'));
  EXPECT_EQ(BrowseNext(r).reason, LS_RSN_NO_DATA);
  LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
}

TEST_F(LogStreamTest, BrowseRefusesOtherBlocksAndWaitsForIncompleteOnes) {
  struct Case {
    const char* what;
    std::string bytes;
    int64_t reason;
  } cases[] = {
      {"not lstr", Block("abcd", kNoLength, "LSTR"), LS_RSN_NOT_LSTR},
      {"a header cut short", Block("abcd").substr(0, 9), LS_RSN_NO_DATA},
      {"data cut short", Block("abcdefgh").substr(0, 20), LS_RSN_NO_DATA},
      {"a length of zero", Block("", 0), LS_RSN_NO_DATA},
      {"a negative length", Block("", -7), LS_RSN_NO_DATA},
  };
  for (const Case& c : cases) {
    put("s4", c.bytes);
    LogStreamBlock r = reader("s4");
    EXPECT_EQ(BrowseNext(r).rc, LS_FAILED) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
    LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
  }
}

TEST_F(LogStreamTest, AReaderSeesWhatTheWriterAppendsLater) {
  LogStreamBlock w = named("live");
  ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &w, nullptr, 0, 0));
  ASSERT_EQ(LS_OK, LogStream(LS_WRITE, &w, const_cast<char*>("one"), 0, 3));
  LogStreamBlock r = reader("live");
  EXPECT_EQ(BrowseNext(r).data, "one");
  // Running out of data does not end the browse: the next call finds the block appended in
  // between.
  EXPECT_EQ(BrowseNext(r).reason, LS_RSN_NO_DATA);
  ASSERT_EQ(LS_OK, LogStream(LS_WRITE, &w, const_cast<char*>("two"), 0, 3));
  EXPECT_EQ(BrowseNext(r).data, "two");
  // A block whose data are still being written is read once it is complete.
  std::FILE* raw = std::fopen(path("live").c_str(), "ab");
  ASSERT_NE(raw, nullptr);
  std::string partial = Block("0123456789");
  // Writes the header and the first 4 of 10 digits. The flush makes them visible in the file, so
  // the reader meets a block that promises more than is there.
  std::fwrite(partial.data(), 1, 20, raw);
  std::fflush(raw);
  // The reader has to go back to the start of the block here; from the middle, the next browse
  // would take data bytes for a header.
  EXPECT_EQ(BrowseNext(r).reason, LS_RSN_NO_DATA);
  std::fwrite(partial.data() + 20, 1, partial.size() - 20, raw);
  std::fclose(raw);
  EXPECT_EQ(BrowseNext(r).data, "0123456789");
  LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
  LogStream(LS_DISCONNECT, &w, nullptr, 0, 0);
}

TEST_F(LogStreamTest, StatesRefuseWhatTheyDoNotAllowAndLeaveTheBlockAsItWas) {
  LogStreamBlock fresh = named("st");
  uint8_t buf[64];
  // Nothing connected.
  for (int32_t f : {LS_BROWSE, LS_ENDBROWSE, LS_DISCONNECT, LS_STARTOLD, LS_STARTSTCK,
                    LS_WRITE, LS_BROWSEMB}) {
    // A new copy for each function, so that a change made by one cannot hide in the comparison for
    // the next.
    LogStreamBlock b = fresh;
    // Buffer and length are usable, which leaves the missing connection as the ground for refusal.
    EXPECT_EQ(LS_FAILED, LogStream(f, &b, buf, sizeof buf, 4)) << f;
    EXPECT_EQ(0, std::memcmp(&b, &fresh, sizeof b)) << f;
  }
  EXPECT_EQ(LS_FAILED, LogStream(LS_CONNECT, nullptr, nullptr, 0, 0));
  // A stream that is not there, a directory that is not there, an empty name.
  LogStreamBlock missing = named("nothing-here");
  EXPECT_EQ(LS_FAILED, LogStream(LS_CONNECT, &missing, nullptr, 0, 0));
  EXPECT_EQ(missing.file, nullptr);
  LogStreamBlock nodir = named("no/such/dir");
  EXPECT_EQ(LS_FAILED, LogStream(LS_WCONNECT, &nodir, nullptr, 0, 0));
  LogStreamBlock empty{};
  EXPECT_EQ(LS_FAILED, LogStream(LS_WCONNECT, &empty, nullptr, 0, 0));

  // A writer: connected once, no browsing.
  LogStreamBlock w = named("st");
  ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &w, nullptr, 0, 0));
  // Taken after the connect, so the comparison also covers the open file and the mode.
  LogStreamBlock before = w;
  for (int32_t f : {LS_CONNECT, LS_WCONNECT, LS_STARTOLD, LS_STARTGMT, LS_ENDBROWSE,
                    LS_BROWSE}) {
    EXPECT_EQ(LS_FAILED, LogStream(f, &w, buf, sizeof buf, 0)) << f;
    EXPECT_EQ(0, std::memcmp(&w, &before, sizeof w)) << f;
  }
  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &w, nullptr, 0, 0));

  // A reader: no second start, no browse before the start, no end without a start.
  LogStreamBlock r = named("st");
  ASSERT_EQ(LS_OK, LogStream(LS_CONNECT, &r, nullptr, 0, 0));
  // A second connect on the same control block is refused while its file is open.
  EXPECT_EQ(LS_FAILED, LogStream(LS_CONNECT, &r, nullptr, 0, 0));
  EXPECT_EQ(LS_FAILED, LogStream(LS_BROWSE, &r, buf, sizeof buf, 0));
  EXPECT_EQ(LS_FAILED, LogStream(LS_ENDBROWSE, &r, nullptr, 0, 0));
  ASSERT_EQ(LS_OK, LogStream(LS_STARTOLD, &r, nullptr, 0, 0));
  EXPECT_EQ(LS_FAILED, LogStream(LS_STARTOLD, &r, nullptr, 0, 0));
  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &r, nullptr, 0, 0));
}

TEST_F(LogStreamTest, TheNameEndsAtItsFirstBlankOrControlCharacter) {
  // The log task keeps its stream name blank-padded to 27 characters, without a NUL.
  std::string name = path("pad");
  // At least one blank must follow the name inside the 27 characters, or the X behind them would
  // become part of it.
  ASSERT_LT(name.size(), 27u);
  LogStreamBlock w{};
  std::memset(w.name, ' ', 27);
  std::memcpy(w.name, name.data(), name.size());
  w.name[27] = 'X';  // behind the padding: not part of the name
  ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &w, nullptr, 0, 0));
  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &w, nullptr, 0, 0));
  // Nothing was written, so the file holds just the end block. Finding it under the unpadded path
  // shows where the name was cut.
  EXPECT_EQ(get("pad").size(), 16u);
  // A name that fills all 92 bytes is taken whole.
  LogStreamBlock full{};
  // Cut to the size of the field, so the name has no terminator in it and the length of the field
  // must stop the read.
  std::string longName = path(std::string(LS_NAME_SIZE, 'n')).substr(0, LS_NAME_SIZE);
  std::memcpy(full.name, longName.data(), LS_NAME_SIZE);
  ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &full, nullptr, 0, 0));
  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &full, nullptr, 0, 0));
  EXPECT_EQ(0, access(longName.c_str(), F_OK));
}

TEST_F(LogStreamTest, UnsupportedFunctionsWriteTheConsoleLineAndFail) {
  struct Case {
    int32_t function;
    const char* name;
  } cases[] = {{LS_QUERY, "QUERY"},        {LS_COMPOFFSET, "COMPOFFSET"},
               {LS_CONVTIME, "CONVTIME"},  {LS_LOCALTIME, "LOCALTIME"},
               {LS_DEFINE, "DEFINE"},      {LS_PURGE, "PURGE"},
               {LS_PURGERANGE, "PURGERANGE"}, {25, "nFunc(25)"},
               {0, "nFunc(0)"},            {-3, "nFunc(-3)"}};
  for (const Case& c : cases) {
    // The control block is not connected, so the console line does not depend on an open stream.
    LogStreamBlock b = named("u");
    testing::internal::CaptureStdout();
    int32_t rc = LogStream(c.function, &b, nullptr, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, LS_FAILED) << c.name;
    EXPECT_NE(out.find(std::string("Logstream func <") + c.name +
                       "> not supported by ntlcslsf(LogStream)."),
              std::string::npos)
        << out;
  }
}

TEST_F(LogStreamTest, AWriteThatFailsReturnsEight) {
  // On a reader's block the header cannot be written, though the flush succeeds.
  put("ro", Block("abc"));
  LogStreamBlock r = named("ro");
  ASSERT_EQ(LS_OK, LogStream(LS_CONNECT, &r, nullptr, 0, 0));
  EXPECT_EQ(LS_FAILED, LogStream(LS_WRITE, &r, const_cast<char*>("more"), 0, 4));
  LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
  // Block uses a fixed clock value by default, so the file can be compared byte for byte. It also
  // shows that a reader's disconnect adds no end block.
  EXPECT_EQ(get("ro"), Block("abc"));

  // A stream is a private regular file: a device is refused.
  LogStreamBlock device{};
  std::strcpy(device.name, "/dev/full");
  EXPECT_EQ(LS_FAILED, LogStream(LS_WCONNECT, &device, nullptr, 0, 0));

  // On a full file system the data of a large block is written short (a file size limit
  // stands in for it).
  std::vector<char> big(65536, 'b');
  {
    LogStreamBlock full = named("full");
    ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &full, nullptr, 0, 0));
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    // The default action of SIGXFSZ ends the process. It has to be ignored before the limit is
    // lowered, so that the write returns an error instead.
    sigaction(SIGXFSZ, &ignore, &saved);
    struct rlimit limit {}, was {};
    getrlimit(RLIMIT_FSIZE, &was);
    limit = was;
    // Only the soft limit is lowered, because an unprivileged process cannot raise its hard limit
    // again.
    limit.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_EQ(LS_FAILED, LogStream(LS_WRITE, &full, big.data(), 0, big.size()));
    LogStream(LS_DISCONNECT, &full, nullptr, 0, 0);
    // The limit holds for the whole test process, so it must be restored before later tests write
    // their files.
    setrlimit(RLIMIT_FSIZE, &was);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(full.mode, LS_MODE_NONE);
  }

  // Lengths that the header cannot carry, and data that are not there.
  LogStreamBlock w = named("w");
  ASSERT_EQ(LS_OK, LogStream(LS_WCONNECT, &w, nullptr, 0, 0));
  // One more than the largest value of the signed 32-bit length field. The buffer has 65536 bytes,
  // so the call must be refused before the data are read.
  EXPECT_EQ(LS_FAILED, LogStream(LS_WRITE, &w, big.data(), 0, 0x80000000ull));
  EXPECT_EQ(LS_FAILED, LogStream(LS_WRITE, &w, nullptr, 0, 4));
  EXPECT_EQ(LS_OK, LogStream(LS_WRITE, &w, nullptr, 0, 0));
  ASSERT_EQ(LS_OK, LogStream(LS_DISCONNECT, &w, nullptr, 0, 0));
  // The empty write leaves a bare header and the disconnect another, 16 + 16 bytes; the two
  // refused writes leave nothing.
  EXPECT_EQ(get("w").size(), 32u);
}

TEST_F(LogStreamTest, AWriteCutShortByTheFileSizeLimitLeavesNoPartialBlock) {
  std::string name = path("limit");
  int code = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    // Both limits can be lowered for good, since they end with the child.
    struct rlimit lim = {5000, 5000};
    setrlimit(RLIMIT_FSIZE, &lim);
    LogStreamBlock w{};
    std::strcpy(w.name, name.c_str());
    std::vector<char> big(8000, 'b');
    // Each step has its own bit, so the exit code tells which ones went wrong: 12 would mean the
    // oversized write and the one after it.
    int failed = 0;
    if (LogStream(LS_WCONNECT, &w, nullptr, 0, 0) != LS_OK) failed |= 1;
    if (LogStream(LS_WRITE, &w, const_cast<char*>("first"), 0, 5) != LS_OK) failed |= 2;
    if (LogStream(LS_WRITE, &w, big.data(), 0, big.size()) != LS_FAILED) failed |= 4;
    // The first block ends at 21 and the large one would end at 8037, past the limit of 5000. This
    // write can succeed only if the part that was written has been taken back, and it then ends at
    // 42.
    if (LogStream(LS_WRITE, &w, const_cast<char*>("after"), 0, 5) != LS_OK) failed |= 8;
    if (LogStream(LS_DISCONNECT, &w, nullptr, 0, 0) != LS_OK) failed |= 16;
    return failed;
  });
  EXPECT_EQ(code, 0);
  LogStreamBlock r = reader("limit");
  EXPECT_EQ(BrowseNext(r).data, "first");
  EXPECT_EQ(BrowseNext(r).data, "after");
  Browsed end = BrowseNext(r);
  EXPECT_EQ(end.rc, LS_FAILED);
  EXPECT_EQ(end.reason, LS_RSN_NO_DATA);
  LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
  EXPECT_EQ(get("limit").size(), 3 * 16 + 10u);
}

TEST_F(LogStreamTest, AStreamWrittenByOneProcessIsReadByAnother) {
  std::string name = path("shared");
  const std::vector<std::string> records = {"lgsz", std::string(1000, 'r'),
                                            EventRecord("event text", 0xC3870CA2D8000000ull)};
  int code = InChild([&] {
    LogStreamBlock w{};
    std::strcpy(w.name, name.c_str());
    // Results are combined with OR, so a failure in an early step is still seen in the exit code
    // after later ones succeed.
    int rc = LogStream(LS_WCONNECT, &w, nullptr, 0, 0);
    for (const std::string& d : records)
      rc |= LogStream(LS_WRITE, &w, const_cast<char*>(d.data()), 0, d.size());
    rc |= LogStream(LS_DISCONNECT, &w, nullptr, 0, 0);
    return rc;
  });
  ASSERT_EQ(code, 0);

  LogStreamBlock r = reader("shared");
  // BROWSE returns blocks of whatever content, while the answer further down takes in the event
  // record alone.
  for (const std::string& d : records) EXPECT_EQ(BrowseNext(r).data, d);
  EXPECT_EQ(BrowseNext(r).reason, LS_RSN_NO_DATA);
  // The same stream as one answer: the event entry and the end entry.
  ASSERT_EQ(LS_OK, LogStream(LS_ENDBROWSE, &r, nullptr, 0, 0));
  ASSERT_EQ(LS_OK, LogStream(LS_STARTOLD, &r, nullptr, 0, 0));
  std::vector<uint8_t> area(4096);
  // Keeps the lines that BROWSEMB prints out of the test's own output; the text is dropped.
  testing::internal::CaptureStdout();
  ASSERT_EQ(LS_OK, LogStream(LS_BROWSEMB, &r, area.data(), area.size(), 0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(loadHost<uint64_t>(area.data() + LS_ANSWER_COUNT), 1u);
  // The record of "event text" has 288 + 10 = 298 bytes; the two other blocks add nothing to the
  // length.
  EXPECT_EQ(r.browseLength, static_cast<int64_t>(records[2].size()));
  EXPECT_EQ(0, std::memcmp(area.data() + LS_ANSWER_FIRST + 64, records[2].data(),
                           records[2].size()));
  LogStream(LS_DISCONNECT, &r, nullptr, 0, 0);
}

}  // namespace

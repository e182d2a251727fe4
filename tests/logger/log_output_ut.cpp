// The log task's outputs: the log file byte by byte, the empty file of a task without a log
// buffer, ZUKLOG and its failure, log streams read back with LogStream, the fallbacks from a
// stream to the file, the temporary and permanent stream failures (through the seam), a record
// write that fails, and the file's privacy.
#include <signal.h>
#include <sys/resource.h>

#include "logger_fixture.h"

namespace ltest {
namespace {

using namespace std::chrono_literals;

// Copies the word's four bytes in memory order, so expected bytes are built as this machine stores
// them: on a little-endian host 16384 (0x4000) gives 00 40 00 00.
std::string Size4(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST_F(LoggerTest, ThreeRecordsGiveTheFileByteForByte) {
  ASSERT_EQ(1, Start());
  Connect();
  Line("first", 8, 0x7FFF, 0x00480001);
  Line("second record", 4, 0x0021, 0x00480002);
  StatusBlock s;
  ZukStatusSet(&s, 12, 0x7FFF, 0x00480003, 5, 6);
  VHPutBinLog("binfn", "binfile", 42, &s, &me_, &hInitPH, &hLogPH, 3, "\x01\x02\x03", 1);
  Stop();
  const std::string bytes = ReadAll(logFile_);
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_TRUE(f.sound);
  EXPECT_EQ(16384u, f.bufferSize);
  ASSERT_EQ(3u, f.records.size());
  EXPECT_TRUE(f.trailer);
  EXPECT_EQ(0u, f.count);
  // 12 bytes of file header ("lgsz" and an eight-byte size), three records of 264 bytes plus data,
  // then the 8-byte trailer: 12 + 269 + 277 + 267 + 8 = 833.
  EXPECT_EQ(12u + (264 + 5) + (264 + 13) + (264 + 3) + 8, bytes.size());
  const std::string& r = f.records[0];
  uint64_t length = 0;
  std::memcpy(&length, r.data(), 8);
  EXPECT_EQ(269u, length);
  EXPECT_EQ(std::string(4, '\0'), r.substr(8, 4));  // a text line's eye-catcher is zero
  uint64_t node = 0;
  // The first 8 skips the record's length word; the second is the offset inside the header area.
  // The checks below write their offsets the same way.
  std::memcpy(&node, r.data() + 8 + 8, 8);
  EXPECT_EQ(me_.node, node);
  // One word holds two 16-bit fields, severity in the low half and flags in the high half:
  // 0x7FFF0008 for this record.
  EXPECT_EQ(8u, f.Word(0, 8 + 24) & 0xFFFF);
  EXPECT_EQ(0x7FFFu, f.Word(0, 8 + 24) >> 16);
  EXPECT_EQ(0x00480001u, f.Word(0, 8 + 28));
  EXPECT_EQ(7u, f.Word(0, 8 + 40));
  EXPECT_EQ("testfile", std::string(r.data() + 8 + 44));
  EXPECT_EQ("testfn", std::string(r.data() + 8 + 108));
  EXPECT_EQ(5u, f.Word(0, 8 + 248));
  // The header area ends with a copy of the data's first four bytes, at 8 + 252 = 260; the data
  // itself starts right after it, at 264.
  EXPECT_EQ("firs", r.substr(8 + 252, 4));
  EXPECT_EQ("first", f.Data(0));
  EXPECT_EQ(0x0021u, f.Word(1, 8 + 24) >> 16);
  EXPECT_EQ(1u, f.Word(2, 8 + 244));
  EXPECT_EQ(5u, f.Word(2, 8 + 32));
  EXPECT_EQ(6u, f.Word(2, 8 + 36));
  EXPECT_EQ(std::string("\x01\x02\x03", 3), f.Data(2));
  EXPECT_EQ(std::string("\xFF\xFF\xFF\xFF", 4) + Size4(0), bytes.substr(bytes.size() - 8));
  // Private: made 0600.
  struct stat info {};
  ASSERT_EQ(0, ::stat(logFile_.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(LoggerTest, ATaskWithoutALogBufferLeavesTheTwentyByteFile) {
  zuklog::Seams* seams = Seams();
  ASSERT_NE(nullptr, seams);
  // The seam must be in place before Start, because the pool is requested while the task starts.
  // Seams() has already loaded the module, so the setting reaches the copy that Start runs.
  zuklog::SetSeam(seams->failPool, [] { return true; });
  EXPECT_EQ(0, Start("", "zuklogseam"));
  zuklog::SetSeam(seams->failPool, nullptr);
  // The header carries 4096 here, not the 16384 of a task that has its buffer. With no records the
  // file is 4 + 8 + 4 + 4 = 20 bytes.
  uint64_t size = 4096;
  const std::string expected =
      "lgsz" + std::string(reinterpret_cast<const char*>(&size), 8) + "\xFF\xFF\xFF\xFF" + Size4(0);
  EXPECT_EQ(expected, ReadAll(logFile_));
}

TEST_F(LoggerTest, AnUnopenableZuklogIsNamedAndEndsTheStart) {
  const std::string bad = (dir_ / "no-such-folder" / "log").string();
  ::setenv("ZUKLOG", bad.c_str(), 1);
  EXPECT_EQ(0, Start());
  EXPECT_NE(std::string::npos,
            err_.Text().find("ZUKB001E OPEN OF LOG FILE <" + bad + "> FAILED, LOGGING DISABLED"));
  // The slot is still zero, so a failed start leaves no buffer published for later log calls.
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_LOG_BUFFER]);
}

TEST_F(LoggerTest, ASymbolicLinkAtTheLogFileNameIsRefused) {
  const fs::path target = dir_ / "elsewhere";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, logFile_);
  EXPECT_EQ(0, Start());
  EXPECT_NE(std::string::npos, err_.Text().find("ZUKB001E"));
  // The target's text is unchanged, which shows that the refused open neither followed the link
  // nor truncated the file behind it.
  EXPECT_EQ("keep", ReadAll(target));
}

TEST_F(LoggerTest, ALogStreamHoldsItsHeaderBlocksAndOneBlockPerRecord) {
  ASSERT_EQ(1, Start("STREAM=LOGA"));
  Connect();
  Line("streamed one");
  Line("streamed two");
  Stop();
  const std::vector<std::string> blocks = StreamBlocks(dir_ / "LOGA");
  ASSERT_EQ(4u, blocks.size());
  EXPECT_EQ("lgsz", blocks[0]);
  // A stream carries the buffer size as a block of four bytes, whereas the log file's header uses
  // eight.
  EXPECT_EQ(Size4(16384), blocks[1]);
  EXPECT_EQ(264u + 12, blocks[2].size());
  EXPECT_EQ("streamed one", blocks[2].substr(264));
  EXPECT_EQ("streamed two", blocks[3].substr(264));
  struct stat info {};
  ASSERT_EQ(0, ::stat((dir_ / "LOGA").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_FALSE(fs::exists(logFile_));
}

// Calls the output functions directly, without a task, so the test supplies the record buffer
// itself and has to close the output and free the pending memory.
TEST_F(LoggerTest, AStreamNameThatStartsWithABlankOpensTheLogFile) {
  // Eight-byte elements give the block the alignment a RecordBuffer needs; 16384 / 8 = 2048 of
  // them make up the full size.
  std::vector<uint64_t> block(16384 / 8, 0);
  zuklog::Task t;
  auto* b = reinterpret_cast<zuklog::RecordBuffer*>(block.data());
  zuklog::InitBuffer(b, "LOG ", 16384, 0, 0, 0);
  zuklog::StreamRequest req{};
  ASSERT_EQ(1, zuklog::OpenLogOutput(t, b, " LOGA", &req));
  EXPECT_EQ(b->output, t.file.file);
  zuklog::CloseLogOutput(t, b, nullptr, nullptr);
  std::free(t.file.pending);
  // An opened and closed file without records is the 12-byte header plus the 8-byte trailer.
  EXPECT_EQ(20u, ReadAll(logFile_).size());
  EXPECT_FALSE(fs::exists(dir_ / "LOGA"));
}

TEST_F(LoggerTest, AStreamThatCannotConnectFallsBackToTheLogFile) {
  // The start still returns 1: losing the stream is reported, but it is not fatal while the log
  // file can be opened.
  ASSERT_EQ(1, Start("STREAM=/nonexistent/LOGA"));
  Connect();
  Line("to the file");
  Stop();
  const std::string text = err_.Text();
  EXPECT_NE(std::string::npos, text.find("ZUKB100E LOG STREAM CONNECT FAILED FOR </nonexistent/LOGA>"));
  EXPECT_NE(std::string::npos, text.find("Failed to open the diagnostic trace to STREAMNAME=>"
                                         "/nonexistent/LOGA<."));
  EXPECT_NE(std::string::npos, text.find("ZUKB0107W STREAMNAME system log stream /nonexistent/LOGA"));
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_EQ(1u, f.records.size());
  EXPECT_EQ("to the file", f.Data(0));
}

TEST_F(LoggerTest, NeitherStreamNorFileEndsTheStart) {
  ::setenv("ZUKLOG", "/nonexistent/zuklog", 1);
  EXPECT_EQ(0, Start("STREAM=/nonexistent/LOGA"));
  EXPECT_NE(std::string::npos,
            err_.Text().find("ZUKB0120E Both STREAMNAME system log stream /nonexistent/LOGA and "
                             "ZUKLOG DD are not available."));
}

// The stream seam: fails the writes that the test names, with return code 8 and a reason.
std::atomic<int> g_failWrite{0};   // write number that fails (counted from 1), 0 none
// Atomic because the test thread sets these values while the log task's thread reads and counts in
// the seam.
std::atomic<int> g_writes{0};
std::atomic<int64_t> g_reason{0};
// Returning true makes the write fail with the given codes. The counter advances on each call and
// must equal g_failWrite, so just one write fails and a retry gets through. A g_failWrite of 0
// never matches, since the count starts at 1.
bool FailNamedWrite(const char*, int32_t* rc, int64_t* reason) {
  if (++g_writes != g_failWrite.load()) return false;
  *rc = 8;
  *reason = g_reason.load();
  return true;
}

TEST_F(LoggerTest, ATemporaryStreamErrorKeepsTheRecordAndReconnects) {
  zuklog::Seams* seams = Seams();
  ASSERT_NE(nullptr, seams);
  // The counter is shared by the stream tests, so it is reset before the seam is set; otherwise
  // write 3 would not be this stream's first record.
  g_writes = 0;
  g_failWrite = 3;  // "lgsz", the size, then the first record
  g_reason = 2193;
  zuklog::SetSeam(seams->streamWrite, FailNamedWrite);
  ASSERT_EQ(1, Start("STREAM=LOGB", "zuklogseam"));
  Connect();
  Line("held back");
  Line("next one");
  Stop();
  zuklog::SetSeam(seams->streamWrite, nullptr);
  EXPECT_NE(std::string::npos, err_.Text().find("ZUKB102W A write request at line"));
  // The message shows both codes as eight hexadecimal digits: reason 2193 is 0x891.
  EXPECT_NE(std::string::npos, err_.Text().find("to the log stream LOGB encountered a temporary "
                                                "error with return code 00000008 and reason code "
                                                "00000891"));
  // The reconnect started the stream again: header blocks, then the held record and the next.
  const std::vector<std::string> blocks = StreamBlocks(dir_ / "LOGB");
  ASSERT_EQ(4u, blocks.size());
  EXPECT_EQ("lgsz", blocks[0]);
  EXPECT_EQ("held back", blocks[2].substr(264));
  EXPECT_EQ("next one", blocks[3].substr(264));
}

TEST_F(LoggerTest, APermanentStreamErrorLosesThatRecordAndGoesOn) {
  zuklog::Seams* seams = Seams();
  ASSERT_NE(nullptr, seams);
  g_writes = 0;
  g_failWrite = 3;
  // The return code is 8 as in the temporary case; the reason alone makes this failure permanent.
  g_reason = 1234;
  zuklog::SetSeam(seams->streamWrite, FailNamedWrite);
  ASSERT_EQ(1, Start("STREAM=LOGC", "zuklogseam"));
  Connect();
  Line("lost");
  Line("kept");
  Stop();
  zuklog::SetSeam(seams->streamWrite, nullptr);
  EXPECT_NE(std::string::npos, err_.Text().find("ZUKB103E A write request at line"));
  const std::vector<std::string> blocks = StreamBlocks(dir_ / "LOGC");
  // Two header blocks and "kept": the failed record is not retried, and the headers are not
  // written a second time.
  ASSERT_EQ(3u, blocks.size());
  EXPECT_EQ("kept", blocks[2].substr(264));
}

TEST_F(LoggerTest, AFailedRecordWriteLeavesWholeRecordsAndTheFileGoesOn) {
  ASSERT_EQ(1, Start());
  Connect();
  struct sigaction ignore {}, saved {};
  // By default SIGXFSZ ends the process. Ignored, it lets a write past the size limit fail with an
  // error that the log task can handle.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  struct rlimit was {};
  getrlimit(RLIMIT_FSIZE, &was);
  struct rlimit limit = was;
  // Each record takes 264 + 100 = 364 bytes, so three end at 12 + 1092 = 1104 and the limit is
  // 1154. The fourth would need 1468, so only 50 of its bytes could fit.
  limit.rlim_cur = 12 + 3 * (264 + 100) + 50;  // three records and part of a fourth
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  const std::string text(100, 'w');
  for (int i = 0; i < 6; ++i) Line(text.c_str());
  // The task has to stop while the limit still holds, so that records flushed at the end meet it
  // too. The limit is then lifted before the signal's old action returns.
  Stop();
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &saved, nullptr);
  const std::string bytes = ReadAll(logFile_);
  LogFileImage f = ReadLogFile(logFile_);
  // ReadLogFile reports sound only if its walk over whole records ends exactly at the end of the
  // file, so leftover bytes of the fourth record would fail here.
  EXPECT_TRUE(f.sound) << bytes.size();
  EXPECT_EQ(3u, f.records.size());
  for (size_t i = 0; i < f.records.size(); ++i) EXPECT_EQ(text, f.Data(i));
  EXPECT_LE(bytes.size(), limit.rlim_cur);
}

}  // namespace
}  // namespace ltest

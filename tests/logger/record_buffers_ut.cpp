// The log and event buffers over real blocks: the default mode, modes 1 and 2 at level 8, the
// start and stop triggers, the largest record that fits (and one byte more), a wrap, and the
// event buffer's wrap line; the records reach a real log file through the flushes.
#include "logger_fixture.h"

namespace ltest {
namespace {

using zuklog::RecordBuffer;

// A received record: header with severity and message id, then the data.
std::vector<uint8_t> Received(const std::string& data, uint16_t severity, uint32_t id = 0,
                              uint16_t flags = 0x7FFF) {
  std::vector<uint8_t> r(ZUK_LOGM_HEADER + data.size(), 0);
  LOGM h{};
  h.usGenRC = severity;
  h.usFlags = flags;
  h.SpcRC = id;
  h.dataLength = static_cast<uint32_t>(data.size());
  std::memcpy(r.data(), &h, sizeof h);
  std::memcpy(r.data() + ZUK_LOGM_HEADER, data.data(), data.size());
  return r;
}

// A log task's buffers and log file, driven record by record through the filing step.
class BufferTest : public LoggerTest {
 protected:
  void Make(uint16_t mode, uint16_t level, uint64_t start = 0, uint64_t stop = 0,
            uint64_t size = 16384) {
    block_.assign(size / 8, 0);
    events_.assign(32000 / 8, 0);
    t_ = zuklog::Task();
    std::memset(&config_, 0, sizeof config_);
    config_.logLevel = level;
    t_.config = &config_;
    t_.log = reinterpret_cast<RecordBuffer*>(block_.data());
    zuklog::InitBuffer(t_.log, "LOG ", size, mode, start, stop);
    t_.events = reinterpret_cast<zuklog::EventBuffer*>(events_.data());
    zuklog::InitBuffer(&t_.events->head, "EVNT", 32000, mode, start, stop);
    t_.events->head.request.flags = ~zuklog::kReqConfigured;
    CTABLE->slot[CVT_SLOT_LOG_BUFFER] = reinterpret_cast<uint64_t>(t_.log);
    ASSERT_EQ(1, zuklog::OpenLogOutput(t_, t_.log, nullptr, nullptr));
  }
  void File(const std::string& data, uint16_t severity, uint32_t id = 0,
            uint16_t flags = 0x7FFF) {
    std::vector<uint8_t> r = Received(data, severity, id, flags);
    zuklog::FileRecord(t_, r.data(), static_cast<uint32_t>(data.size()));
  }
  // The data of the records in the file so far (the file stays open).
  std::vector<std::string> Written() {
    zuklog::FlushLogFile(t_.file);
    LogFileImage f = ReadLogFile(logFile_);
    std::vector<std::string> out;
    for (size_t i = 0; i < f.records.size(); ++i) out.push_back(f.Data(i));
    return out;
  }
  void Close() {
    zuklog::CloseLogOutput(t_, t_.log, nullptr, nullptr);
    std::free(t_.file.pending);
    t_.file.pending = nullptr;
    CTABLE->slot[CVT_SLOT_LOG_BUFFER] = 0;
  }
  void TearDown() override {
    if (t_.log != nullptr && t_.file.file != nullptr) Close();
    LoggerTest::TearDown();
  }
  bool Empty() const { return t_.log->oldest == t_.log->next; }

  std::vector<uint64_t> block_, events_;
  LoggerConfig config_{};
  zuklog::Task t_;
};

using Lines = std::vector<std::string>;

TEST_F(BufferTest, TheDefaultModeWritesEveryRecordAtOnceAndEmptiesTheBuffer) {
  Make(0, 0);
  EXPECT_EQ(2, t_.log->mode);
  File("a", 0);
  EXPECT_TRUE(Empty());
  File("b", 4);
  EXPECT_EQ((Lines{"a", "b"}), Written());
  EXPECT_TRUE(Empty());
  Close();
  const LogFileImage f = ReadLogFile(logFile_);
  EXPECT_TRUE(f.trailer);
  EXPECT_EQ(0u, f.count);
}

TEST_F(BufferTest, SingleRecordModeAtLevelEightWritesOnlyTheSevereRecordAndKeepsBoth) {
  Make(1, 8, 77);
  File("low", 4);
  EXPECT_EQ(Lines{}, Written());
  File("high", 8);
  EXPECT_EQ(Lines{"high"}, Written());
  EXPECT_FALSE(Empty());
  // A start trigger dumps what is still held and writes every later record at once.
  File("trigger", 0, 77);
  EXPECT_EQ((Lines{"high", "low", "high", "trigger"}), Written());
  File("later", 0);
  EXPECT_EQ((Lines{"high", "low", "high", "trigger", "later"}), Written());
}

TEST_F(BufferTest, DumpModeAtLevelEightWritesAllHeldRecordsWithTheSevereOne) {
  Make(2, 8);
  File("1", 4);
  File("2", 4);
  File("3", 4);
  EXPECT_EQ(Lines{}, Written());
  File("4", 8);
  EXPECT_EQ((Lines{"1", "2", "3", "4"}), Written());
  EXPECT_TRUE(Empty());
}

TEST_F(BufferTest, TheStopTriggerReturnsToTheModeAndLevel) {
  Make(1, 8, 77, 78);
  File("held", 4);
  File("start", 0, 77);
  EXPECT_EQ((Lines{"held", "start"}), Written());
  File("during", 0);
  EXPECT_EQ((Lines{"held", "start", "during"}), Written());
  File("stop", 0, 78);
  EXPECT_EQ(1, t_.log->mode);
  EXPECT_EQ(0, t_.log->savedMode);
  File("after", 4);
  EXPECT_EQ((Lines{"held", "start", "during"}), Written());
}

TEST_F(BufferTest, TheLargestRecordFitsAFreshBufferAndOneByteMoreIsDropped) {
  Make(0, 0);
  const uint64_t most = 16384 - 672;
  File(std::string(most + 1, 'x'), 8);
  EXPECT_EQ(Lines{}, Written());
  EXPECT_EQ(1u, t_.log->dropped);
  // The first store of a fresh buffer wraps: it reads the zeroed length word at the start.
  File(std::string(most, 'y'), 8);
  const Lines w = Written();
  ASSERT_EQ(1u, w.size());
  EXPECT_EQ(std::string(most, 'y'), w[0]);
  EXPECT_EQ(1u, t_.log->wraps);
}

TEST_F(BufferTest, TheEventBufferHoldsUpToItsSizeLessSevenHundredAndFortyFour) {
  Make(0, 0);
  RecordBuffer* ev = &t_.events->head;
  bool wrapped = false;
  const std::vector<uint8_t> over = Received(std::string(32000 - 744 + 1, 'e'), 8);
  EXPECT_EQ(nullptr, zuklog::StoreRecord(ev, over.data(), 32000 - 744 + 1, &wrapped));
  const std::vector<uint8_t> fits = Received(std::string(32000 - 744, 'e'), 8);
  EXPECT_NE(nullptr, zuklog::StoreRecord(ev, fits.data(), 32000 - 744, &wrapped));
}

TEST_F(BufferTest, AWrapStartsAgainAtTheDataStartAndMovesTheOldestRecordOn) {
  Make(1, 8);  // records are kept
  const std::string data(3000, 'r');
  for (int i = 0; i < 4; ++i) File(data + char('0' + i), 4);
  RecordBuffer* b = t_.log;
  EXPECT_EQ(b->dataStart, b->oldest);
  EXPECT_EQ(0u, b->wraps);
  File(data + '4', 4);
  EXPECT_EQ(1u, b->wraps);
  // The new record sits at the data start; its end word covers the second record's length,
  // so the oldest is the third, the first one not overwritten.
  EXPECT_EQ(b->dataStart + 3265, b->next);
  EXPECT_EQ(b->dataStart + 2 * 3265, b->oldest);
  // A dump from the oldest writes the survivors in order of arrival.
  File("dump", 8);
  t_.log->mode = 2;
  t_.log->written = 1;
  File("all", 8);
  const Lines w = Written();
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(data + '2', w[w.size() - 5]);
  EXPECT_EQ(data + '4', w[w.size() - 3]);
  EXPECT_EQ("all", w.back());
}

TEST_F(BufferTest, TheEventBufferPrintsItsWrapAndFilesEventsToTheLogFile) {
  Make(1, 0);
  t_.events->head.mode = 1;
  t_.events->head.level = 8;  // events are kept
  for (int i = 0; i < 12; ++i) File(std::string(3000, 'e'), 4, 0x1234, 0x8004);
  std::fflush(stdout);
  EXPECT_NE(std::string::npos, err_.Text().find("\nEVENT LOG WRAPPED!\n"));
  // A suppressed event is never filed; a severe one is written to the log file.
  File("suppressed", 8, 1, 0x8008);
  File("event", 8, 1, 0x8004);
  const Lines w = Written();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ("event", w.back());
}

// Events that a level above 0 keeps in the event buffer: a dump (the start trigger) writes
// what is still held, and an event already written alone is not written (nor forwarded)
// again. In dump mode the severe event writes every held one and empties the buffer.
TEST_F(BufferTest, AnEventIsWrittenOnceWhateverTheDumpsThatFollow) {
  struct Case {
    uint16_t mode;
    Lines file;
  };
  const Case cases[] = {
      {1, {"high", "low", "trigger"}},
      {2, {"low", "high", "trigger"}},
      {3, {"high", "low", "trigger"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Make(c.mode, 0, 77);
    t_.events->head.level = 8;
    const uint16_t kLogOnly = 0x8001;  // no console, no event stream
    File("low", 4, 1, kLogOnly);
    File("high", 8, 2, kLogOnly);
    File("trigger", 0, 77, kLogOnly);
    File("later", 0, 3, kLogOnly);
    Lines expected = c.file;
    expected.push_back("later");
    EXPECT_EQ(expected, Written());
    Close();
    std::filesystem::remove(logFile_);
  }
}

// The event stream's seam: fails the writes whose numbers (from 1) the test lists.
std::vector<int> g_failing;
int g_streamWrites = 0;
bool FailListedWrites(const char*, int32_t* rc, int64_t* reason) {
  ++g_streamWrites;
  if (std::find(g_failing.begin(), g_failing.end(), g_streamWrites) == g_failing.end()) {
    return false;
  }
  *rc = 8;
  *reason = 2141;  // temporary: the stream is made ready again by the next flush
  return true;
}

// A failed event-stream write keeps the events from that one on; the next flush writes them
// from where the failed one stopped. An event written whole before the failure is not
// written again, and the stopped one is not displayed (nor forwarded) a second time.
TEST_F(BufferTest, AFailedEventStreamWriteGoesOnWhereItStopped) {
  Make(0, 0);
  t_.config->display = 1;
  RecordBuffer* ev = &t_.events->head;
  CTABLE->slot[CVT_SLOT_LOG_EVENTS] = reinterpret_cast<uint64_t>(t_.events);
  ev->outputKind = zuklog::kOutputStream;
  ev->request.name = "EVS";
  ev->request.flags = zuklog::kReqConfigured;
  ASSERT_EQ(1, zuklog::OpenEventStream(t_, t_.events, "EVS", &ev->request));
  g_streamWrites = 2;           // "lgsz" and the size
  g_failing = {3, 5};           // the first event's first write, the second event's first
  zuklog::SetSeam(zuklog::g_seams.streamWrite, FailListedWrites);
  const uint16_t kStream = 0x8012;  // event stream, no console
  File("event-one", 4, 1, kStream);
  File("event-two", 4, 2, kStream);
  File("event-three", 4, 3, kStream);
  zuklog::SetSeam(zuklog::g_seams.streamWrite, nullptr);
  EXPECT_EQ(7, g_streamWrites);
  zuklog::CloseEventOutput(t_.events, &ev->request);
  CTABLE->slot[CVT_SLOT_LOG_EVENTS] = 0;
  EXPECT_EQ((Lines{"event-one", "event-two", "event-three"}), Written());
  const std::vector<std::string> blocks = StreamBlocks(dir_ / "EVS");
  Lines streamed;
  for (size_t i = 2; i < blocks.size(); ++i) {
    streamed.push_back(blocks[i].substr(284, blocks[i].size() - 288));  // behind it 4 zeros
  }
  EXPECT_EQ((Lines{"event-one", "event-two", "event-three"}), streamed);
  for (const char* data : {"event-one", "event-two", "event-three"}) {
    EXPECT_EQ(1u, Count(err_.Text(), data)) << data;
  }
  EXPECT_TRUE(ev->oldest == ev->next);
}

TEST(EventStreamRecord, AHundredByteEventGivesThreeHundredAndEightyEightBytes) {
  ::setenv("COMPUTERNAME", "HOST-ONE", 1);
  std::vector<uint8_t> buffered(8 + 256 + 100, 0);
  const uint64_t length = 364;
  std::memcpy(buffered.data(), &length, 8);
  LOGM h{};
  std::memcpy(h.eye, "EVTM", 4);
  h.node = 11;
  h.task = 22;
  h.usGenRC = 4;
  h.usFlags = 0x8004;
  h.SpcRC = 0x01020075;
  h.line = 99;
  std::strcpy(h.file, "member");
  std::memcpy(h.eventId, "TAG-OF-TWELV", 12);
  h.dataLength = 100;
  std::memcpy(buffered.data() + 8, &h, sizeof h);
  for (int i = 0; i < 100; ++i) buffered[264 + i] = static_cast<uint8_t>('A' + i % 26);
  std::memcpy(buffered.data() + 8 + 252, buffered.data() + 264, 4);
  std::vector<uint8_t> out(400, 0xEE);
  ASSERT_EQ(388u, zuklog::BuildEventStreamRecord(buffered.data(), std::getenv("COMPUTERNAME"),
                                                  out.data(), out.size()));
  uint64_t first = 0;
  std::memcpy(&first, out.data(), 8);
  EXPECT_EQ(388u, first);
  EXPECT_EQ(0, std::memcmp(out.data() + 8, "EVTM", 4));
  EXPECT_EQ(std::string("HOST-ONE"), std::string(reinterpret_cast<char*>(out.data() + 32)));
  uint32_t spc = 0, n = 0;
  std::memcpy(&spc, out.data() + 68, 4);
  std::memcpy(&n, out.data() + 276, 4);
  EXPECT_EQ(0x01020075u, spc);
  EXPECT_EQ(100u, n);
  EXPECT_EQ(0, std::memcmp(out.data() + 256, "TAG-OF-TWELV", 12));
  EXPECT_EQ(0, std::memcmp(out.data() + 280, "ABCD", 4));
  EXPECT_EQ('A', out[284]);
  EXPECT_EQ(std::string(4, '\0'), std::string(reinterpret_cast<char*>(out.data() + 384), 4));
  EXPECT_EQ(0u, zuklog::BuildEventStreamRecord(buffered.data(), nullptr, out.data(), 387));
  ::unsetenv("COMPUTERNAME");
}

}  // namespace
}  // namespace ltest

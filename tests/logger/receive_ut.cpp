// What the log task receives: a message larger than its receive buffer, records whose
// offsets or lengths pass the bytes that arrived, and short records, sent by a peer of its
// own over "lcl/CLILOG" with the message layout the log calls use.
#include "logger_fixture.h"
#include "zuk_msgapi.h"

namespace ltest {
namespace {

// A sender of hand-made messages on its own session to the log task.
class RawSender {
 public:
  bool Open() {
    StatusBlock st;
    uint64_t options = ZUK_VCOPT_CLIENT, count = 1, size = 0x10000, openOptions = ZUK_VCOPT_CLIENT;
    if (!VCReg(&st, &service_, "lcl/CLILOG", &options, &count, "CTABLE")) return false;
    if (!VCOpen(&st, &service_, &session_, "lcl/CLILOG", &size, &openOptions)) return false;
    return Send(MC_OPEN, nullptr, 0, [](MSG1*) {});
  }
  ~RawSender() {
    StatusBlock st;
    if (service_ != 0) {
      Send(MC_CLOSE, nullptr, 0, [](MSG1*) {});
      VCClose(&st, &service_, &session_);
      VCDeReg(&st, &service_);
    }
  }
  // A message of the class with part 2 holding the bytes; edit changes the header before it
  // is encoded.
  template <typename Edit>
  bool Send(uint32_t messageClass, const void* part2, uint64_t length, Edit edit) {
    StatusBlock st;
    MSG1* m = VMAlloc(&st, 0, length);
    if (m == nullptr) return false;
    m->ulMessageClass = messageClass;
    if (length > 0) std::memcpy(reinterpret_cast<uint8_t*>(m) + m->ulPart2Offset, part2, length);
    const uint64_t bytes = m->ulTotalLength;
    edit(m);
    uint64_t asked = bytes, sent = 0;
    const bool ok = VMEncode(&st, m, VMK_MSG1) && VCPut(&st, &service_, &session_, &asked, m, &sent);
    VMFree(&st, m);
    return ok;
  }

 private:
  uint64_t service_ = 0;
  uint64_t session_ = 0;
};

// A text record: the 252-byte header, then the data.
std::vector<uint8_t> Record(const std::string& data, uint32_t claimedLength) {
  std::vector<uint8_t> r(ZUK_LOGM_HEADER + data.size(), 0);
  LOGM h{};
  h.usGenRC = 8;
  h.usFlags = 0x7FFF;
  h.dataLength = claimedLength;
  std::memcpy(r.data(), &h, sizeof h);
  std::memcpy(r.data() + ZUK_LOGM_HEADER, data.data(), data.size());
  return r;
}

TEST_F(LoggerTest, AMessageOverTheReceiveBufferIsDroppedWithOneLineAndLaterRecordsAreFiled) {
  ASSERT_EQ(1, Start());
  Connect();
  const std::string big(20000, 'b');
  Line(big.c_str());
  Line("after the large one");
  Line("and one more");
  Stop();
  EXPECT_EQ(1u, Count(err_.Text(), "Message buffer too small")) << err_.Text();
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_TRUE(f.sound);
  ASSERT_EQ(2u, f.records.size());
  EXPECT_EQ("after the large one", f.Data(0));
  EXPECT_EQ("and one more", f.Data(1));
}

TEST_F(LoggerTest, RecordsThatPassTheBytesReceivedAreDropped) {
  ASSERT_EQ(1, Start());
  RawSender peer;
  ASSERT_TRUE(peer.Open());
  const std::vector<uint8_t> sound = Record("sound", 5);
  const std::vector<uint8_t> overLong = Record("short", 1000);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    void (*edit)(MSG1*);
  };
  const Case cases[] = {
      {"data length past the record", overLong, [](MSG1*) {}},
      {"part 2 shorter than a header", sound, [](MSG1* m) { m->ulPart2Length = 100; }},
      {"part 2 past the message", sound, [](MSG1* m) { m->ulPart2Length += 4000; }},
      {"part 2 before the header's end", sound, [](MSG1* m) { m->ulPart2Offset = 100; }},
      {"total past the bytes sent", sound, [](MSG1* m) { m->ulTotalLength += 64; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(peer.Send(MC_DATA, c.bytes.data(), c.bytes.size(), c.edit)) << c.what;
  }
  ASSERT_TRUE(peer.Send(MC_DATA, sound.data(), sound.size(), [](MSG1*) {}));
  Stop();
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_TRUE(f.sound);
  ASSERT_EQ(1u, f.records.size());
  EXPECT_EQ("sound", f.Data(0));
}

TEST_F(LoggerTest, AShortRecordKeepsZeroBehindItsHeader) {
  ASSERT_EQ(1, Start());
  Connect();
  Line("ABCDEFGH");
  Line("XY");
  Line("");
  Stop();
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_EQ(3u, f.records.size());
  EXPECT_EQ("ABCD", f.records[0].substr(8 + 252, 4));
  EXPECT_EQ(std::string("XY\0\0", 4), f.records[1].substr(8 + 252, 4));
  EXPECT_EQ(std::string(4, '\0'), f.records[2].substr(8 + 252, 4));
  EXPECT_EQ(264u, f.records[2].size());
}

}  // namespace
}  // namespace ltest

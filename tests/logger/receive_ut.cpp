// What the log task receives: a message larger than its receive buffer, records whose
// offsets or lengths pass the bytes that arrived, and short records, sent by a peer of its
// own over "lcl/CLILOG" with the message layout the log calls use.
#include "logger_fixture.h"
#include "zuk_msgapi.h"

namespace ltest {
namespace {

// A sender of hand-made messages on its own log connection.
class RawSender : public Peer {
 public:
  bool Open() { return Connect() && Send(MC_OPEN, nullptr, 0, [](MSG1*) {}); }
  ~RawSender() {
    if (connected()) Send(MC_CLOSE, nullptr, 0, [](MSG1*) {});
  }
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

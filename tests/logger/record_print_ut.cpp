// The record print layout: wrapped text, the hex dump, the category names, the header lines,
// and "DISPLAY" through the log task: every record on stderr with the time text that the log
// file then holds.
#include "logger_fixture.h"
#include "zuk_xlate.h"

namespace ltest {
namespace {

// Builds the expected print line: "ABC" is padded with 63 blanks to fill the 66 columns between
// the quotes. The text must be at most 66 characters long, because the unsigned subtraction would
// wrap for a longer one and the padding string could not be built.
std::string Quoted(const std::string& text) {
  return "   '" + text + std::string(66 - text.size(), ' ') + "'\n";
}

std::string Wrapped(const std::string& text) {
  std::string out;
  zuklog::AppendWrapped(out, text.data(), text.size(), '\'');
  return out;
}

TEST(RecordPrint, TextLinesAreQuotedAndWrappedAtSixtySixColumns) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // The break comes after the blank and keeps it on the first line: index 40 gives lines of 41 and
  // 59 characters.
  std::string blankAt40(100, 'a');
  blankAt40[40] = ' ';
  const Case cases[] = {
      {"a CR LF between", "ABC\r\nDEF", Quoted("ABC") + Quoted("DEF")},
      {"the only blank at 40", blankAt40, Quoted(blankAt40.substr(0, 41)) + Quoted(blankAt40.substr(41))},
      {"no blank", std::string(100, 'z'), Quoted(std::string(66, 'z')) + Quoted(std::string(34, 'z'))},
      {"an empty line", "\nX", Quoted("X")},
      {"a comma at 50", std::string(50, 'c') + "," + std::string(30, 'd'),
       Quoted(std::string(50, 'c') + ",") + Quoted(std::string(30, 'd'))},
      {"exactly 66", std::string(66, 'e'), Quoted(std::string(66, 'e'))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Wrapped(c.text)) << c.what;
}

TEST(RecordPrint, BinaryDataIsDumpedSixteenBytesALine) {
  std::vector<uint8_t> data(20);
  // The bytes run from 0x41 to 0x54, the letters A to T. Twenty of them make one full line and one
  // of four bytes, which shows that both columns of a short line are padded.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x41 + i);
  std::string out;
  zuklog::AppendHexDump(out, data.data(), data.size(), false);
  EXPECT_EQ("   0000 * 41424344 45464748 494a4b4c 4d4e4f50 *  * ABCDEFGHIJKLMNOP *\n"
            "   0010 * 51525354                            *  * QRST             *\n",
            out);
  // Other data kinds are EBCDIC: the characters are translated (on a copy).
  const uint8_t ebcdic[4] = {0xC1, 0xC2, 0x40, 0x00};
  out.clear();
  zuklog::AppendHexDump(out, ebcdic, 4, true);
  // 0xC1 and 0xC2 become A and B, 0x40 becomes a blank, and the zero byte is shown as a dot.
  EXPECT_NE(std::string::npos, out.find("* AB .             *")) << out;
  EXPECT_EQ(0xC1, ebcdic[0]);
}

TEST(RecordPrint, CategoryNames) {
  // 0x0021 is 0x0001 plus 0x0020, and each of the two bits gives its own name.
  EXPECT_EQ("COMM,SQL,", zuklog::CategoryNames(0x0021));
  EXPECT_EQ("Unknown,", zuklog::CategoryNames(0x8000));
  EXPECT_EQ("*ALL*,", zuklog::CategoryNames(0x7FFF));
  EXPECT_EQ("*NONE*,", zuklog::CategoryNames(0));
  // Only the exact value 0x7FFF is shortened to *ALL*. With 0x8000 added the names are listed one
  // by one, and the extra bit adds no "Unknown," beside them.
  const std::string all = zuklog::CategoryNames(0xFFFF);
  EXPECT_EQ(39u, all.size());
  EXPECT_EQ("COMM,FILE,MEMORY,EXIT,OPER,SQL,ORVELLE,", all);
}

// Lays out a record as the print expects it: an 8-byte length that counts itself, the LOGM header,
// then the data from offset 264. Four bytes of data give a length of 268.
std::vector<uint8_t> Buffered(uint32_t spc, const std::string& data, uint32_t kind) {
  std::vector<uint8_t> r(264 + data.size(), 0);
  const uint64_t length = r.size();
  std::memcpy(r.data(), &length, 8);
  LOGM h{};
  h.usGenRC = 8;
  h.usFlags = 0x0021;
  h.SpcRC = spc;
  h.ulData[0] = 1;
  h.ulData[1] = 2;
  // The value needs more than 32 bits, yet the expected text is Node(5): only the low half is
  // printed.
  h.node = 0x100000005ull;
  h.task = 6;
  h.line = 77;
  std::strcpy(h.file, "member");
  std::strcpy(h.function, "fn");
  std::strcpy(h.timeText, "2026-12-19-11.00.00.000000");
  h.dataForm = kind;
  h.dataLength = static_cast<uint32_t>(data.size());
  std::memcpy(r.data() + 8, &h, sizeof h);
  std::memcpy(r.data() + 264, data.data(), data.size());
  return r;
}

TEST(RecordPrint, TheHeaderLinesAndATraceLineWithoutThem) {
  const std::vector<uint8_t> r = Buffered(0x00480001, "text", 0);
  EXPECT_EQ("\n2026-12-19-11.00.00.000000 RC(08), SpcRC(00480001), Data(00000001,00000002)\n"
            "   Node(5), Task(6)\n   COMM,SQL, func fn, line 77 in member\n" + Quoted("text"),
            zuklog::RecordText(r.data()));
  // This special code alone suppresses the header lines; the other fields are filled as before.
  const std::vector<uint8_t> trace = Buffered(ZUK_SPCRC_TRACE, "only the data", 0);
  EXPECT_EQ(Quoted("only the data"), zuklog::RecordText(trace.data()));
}

TEST_F(LoggerTest, DisplayShowsEveryRecordWithTheTimeTextTheFileKeeps) {
  ASSERT_EQ(1, Start("DISPLAY"));
  Connect();
  Line("shown on stderr", 8, 0x0021, 0x00480007);
  Stop();
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_EQ(1u, f.records.size());
  // The time text is at offset 172 of the header, after the 8-byte length. The scan is bounded at
  // 28 bytes, so it ends even if no zero byte follows.
  const std::string time(f.records[0].data() + 8 + 172, strnlen(f.records[0].data() + 8 + 172, 28));
  ASSERT_EQ(26u, time.size()) << time;  // yyyy-mm-dd-hh.mm.ss.uuuuuu
  const std::string text = err_.Text();
  // Searching for the time taken from the file proves that both outputs carry one stamp, not two
  // clock readings.
  EXPECT_NE(std::string::npos, text.find("\n" + time + " RC(08), SpcRC(00480007)")) << text;
  EXPECT_NE(std::string::npos, text.find("COMM,SQL, func testfn, line 7 in testfile\n"));
  EXPECT_NE(std::string::npos, text.find(Quoted("shown on stderr")));
}

}  // namespace
}  // namespace ltest

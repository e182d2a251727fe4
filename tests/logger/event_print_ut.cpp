// Events for people: the catalogue text with the event's inserts on the console, and without
// an event log stream the header lines and the text on stdout (stderr in the driver's
// process); the insert substitution's edge cases.
#include "logger/event_inserts.h"
#include "logger_fixture.h"
#include "zuk_catalogue.h"

namespace ltest {
namespace {

// "ZUK00526E SEVERE ERROR - "%1$s" - (%2$s, %3$s, %4$s)" in the build's catalogue.
constexpr uint32_t kFourInserts = 0x0100020E;

TEST(EventInserts, TokensTakeTheInsertsInOrderAndMissingOnesAreEmpty) {
  const char data[] = "X\0Y";
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"a %1$s b %2$s c", "a X b Y c"},
      {"%2$s%1$s", "YX"},
      {"missing %3$s here", "missing  here"},
      {"stop at % and keep %1$s", "stop at % and keep %1$s"},
      {"two digits %10$s end", "two digits  end"},
      {"no dollar %1x", "no dollar %1x"},
  };
  // Each insert ends with its NUL within the data (the array's own NUL ends "Y").
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, zuklog::SubstituteInserts(c.text, data, sizeof data)) << c.text;
  }
  // An insert without its NUL within the data is cut, and empty, as in the event servers'
  // text: the inserts before it stay.
  EXPECT_EQ("[X][]", zuklog::SubstituteInserts("[%1$s][%2$s]", data, sizeof data - 1));
  EXPECT_EQ("[]", zuklog::SubstituteInserts("[%1$s]", "XYZ", 2));
  EXPECT_EQ("[A][]", zuklog::SubstituteInserts("[%1$s][%2$s]", "A\0XYZ", 4));
  EXPECT_EQ(zuklog::EventInsert("A\0XYZ", 4, 2), "");
}

// An event of the four-insert message whose data are the inserts X and Y.
const std::string kInserts("X\0Y\0", 4);
LOGM InsertEvent(uint16_t flags) {
  LOGM h{};
  std::memcpy(h.eye, "EVTM", 4);
  h.usGenRC = 4;
  h.usFlags = flags;
  h.SpcRC = kFourInserts;
  h.dataLength = static_cast<uint32_t>(kInserts.size());
  return h;
}

class EventPrintTest : public LoggerTest {
 protected:
  void SetUp() override {
    LoggerTest::SetUp();
    StatusBlock st;
    ASSERT_EQ(1, IVResourceInit(&st, 0, 0, ZUK_NLS_DIR));
  }
};

TEST_F(EventPrintTest, AnEventShowsItsTextWithInsertsOnTheConsoleAndStdout) {
  ASSERT_EQ(1, Start());
  {
    Peer peer;
    ASSERT_TRUE(peer.Connect());
    ASSERT_TRUE(peer.Send(MC_OPEN, nullptr, 0, [](MSG1*) {}));
    LOGM h = InsertEvent(0x9004);
    std::strcpy(h.function, "evfn");
    std::vector<uint8_t> r(ZUK_LOGM_HEADER + kInserts.size(), 0);
    std::memcpy(r.data(), &h, sizeof h);
    std::memcpy(r.data() + ZUK_LOGM_HEADER, kInserts.data(), kInserts.size());
    ASSERT_TRUE(peer.Send(MC_DATA, r.data(), r.size(), [](MSG1*) {}));
    // With the console bit off and 16 set, the text is not on the console.
    h.usFlags = 0x9012;
    std::memcpy(r.data(), &h, sizeof h);
    ASSERT_TRUE(peer.Send(MC_DATA, r.data(), r.size(), [](MSG1*) {}));
  }
  Stop();
  const std::string text = err_.Text();
  // The stdout print: the header lines, then the text in a quoted line.
  EXPECT_NE(std::string::npos, text.find(" RC(04), SpcRC(0100020e), Data(00000000,00000000)"));
  EXPECT_NE(std::string::npos, text.find("func evfn, line 0 in \n"));
  const std::string printed = "   'ZUK00526E SEVERE ERROR - \"X\" - (Y, , )";
  EXPECT_EQ(2u, Count(text, printed)) << text;
  // The console text (the system log, no send options) of the first only.
  EXPECT_EQ(1u, Count(text, "ZUK00526E SEVERE ERROR - \"X\" - (Y, %3$s, %4$s)")) << text;
}

TEST_F(EventPrintTest, FlagsOfAnEventWithInsertsGiveThePrintItsText) {
  // Flags 0x9000 (an event whose data are inserts) print the text with X and Y in place.
  LOGM h = InsertEvent(0x9000);
  std::vector<uint8_t> b(8 + 256 + kInserts.size(), 0);
  std::memcpy(b.data() + 8, &h, sizeof h);
  std::memcpy(b.data() + 264, kInserts.data(), kInserts.size());
  const std::string text = zuklog::EventText(b.data());
  EXPECT_NE(std::string::npos, text.find("   'ZUK00526E SEVERE ERROR - \"X\" - (Y, , )")) << text;
  EXPECT_NE(std::string::npos, text.find(" RC(04), SpcRC(0100020e)"));
  // Without a catalogue text only the header lines are printed.
  h.SpcRC = 0x01FF0001;
  std::memcpy(b.data() + 8, &h, sizeof h);
  const std::string alone = zuklog::EventText(b.data());
  EXPECT_EQ(std::string::npos, alone.find("   '"));
  EXPECT_NE(std::string::npos, alone.find("SpcRC(01ff0001)"));
}

}  // namespace
}  // namespace ltest

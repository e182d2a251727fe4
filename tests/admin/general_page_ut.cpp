// The General page and the sheet as the model holds them: how stored values show, the
// exchange with its ranges and prompts, the writes and their order, failed writes, a missing
// key, and pages that were never opened.
#include <gtest/gtest.h>

#include "admin/general_page.h"
#include "admin/sheet.h"
#include "admin_test_support.h"

namespace zuk::admin::test {
namespace {

// Tests GeneralPage step by step and then a Sheet that drives it together with a small second
// page. GeneralShows looks at the fields right after Read, GeneralExchange types into them and
// checks what Exchange says, and the GeneralWrites tests go on to Write and compare what reached
// the store. In the sheet tests the calls Start, Show, Switch and Ok decide when a page is read,
// opened, checked and written. The store can be told to fail at a given value, at a given attempt
// or on opening, so the error paths run without a real registry.
struct ShownCase {
  std::map<std::string, std::string> stored;
  std::string catalog, fetch, timeOut, pool, trace;
};

// The cases have no names, so a failure is identified by its stored values. The case of the empty
// key prints nothing.
void PrintTo(const ShownCase& c, std::ostream* os) {
  for (const auto& [name, text] : c.stored) *os << name << "=" << text << " ";
}

class GeneralShows : public ::testing::TestWithParam<ShownCase> {};

TEST_P(GeneralShows, StoredValuesAsThePageShowsThem) {
  const ShownCase& c = GetParam();
  MemoryStore store;
  store.stored = c.stored;
  GeneralPage page(Language::kEnglish);
  page.Read(store);
  EXPECT_EQ(page.Text(kCatalogEdit), c.catalog);
  EXPECT_EQ(page.Text(kFetchBufferEdit), c.fetch);
  EXPECT_EQ(page.Text(kResponseTimeOutEdit), c.timeOut);
  EXPECT_EQ(page.Text(kMessagePoolEdit), c.pool);
  EXPECT_EQ(page.Text(kTraceLevelEdit), c.trace);
}

// The pool is stored in bytes and shown in units of 1048576: 12582912 shows as 12, while 524288,
// half a unit, and -5 both show as the smallest value, 1. Trace levels outside 0 to 8, such as 12
// and -1, show as 8. Text without digits is read as 0 and does not bring back the default, as the
// time-out "abc" shows. 4000000000 is above the signed 32-bit range and must still appear
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralShows,
    ::testing::Values(
        // An empty key: the defaults, and no catalogue directory (the library's default).
        ShownCase{{}, "", "32768", "360000", "8", "8"},
        ShownCase{{{"MESSAGE POOL SIZE", "524288"}}, "", "32768", "360000", "1", "8"},
        ShownCase{{{"MESSAGE POOL SIZE", "12582912"}}, "", "32768", "360000", "12", "8"},
        ShownCase{{{"MESSAGE POOL SIZE", "-5"}}, "", "32768", "360000", "1", "8"},
        ShownCase{{{"TRACE LEVEL", "12"}}, "", "32768", "360000", "8", "8"},
        ShownCase{{{"TRACE LEVEL", "-1"}}, "", "32768", "360000", "8", "8"},
        ShownCase{{{"TRACE LEVEL", "3"}, {"NL CAT", "/usr/share/zuk/nls"}},
                  "/usr/share/zuk/nls", "32768", "360000", "8", "3"},
        // Read as the run-time conversion reads: blanks, sign, digits up to the first other.
        ShownCase{{{"FETCH BUFFER SIZE", "  65536 bytes"}, {"RESPONSE TIME OUT", "abc"}},
                  "", "65536", "0", "8", "8"},
        // A number is never cut to the field's width: too large shows the field's largest.
        ShownCase{{{"RESPONSE TIME OUT", "5000000000"}, {"FETCH BUFFER SIZE", "4294967296"},
                   {"MESSAGE POOL SIZE", "99999999999999999999999"}},
                  "", "4294967295", "4294967295", "4294967295", "8"},
        ShownCase{{{"RESPONSE TIME OUT", "4000000000"}}, "", "32768", "4000000000", "8", "8"}));

struct TypedCase {
  // The map is ordered by control id, so the fields are changed in that order and not in the order
  // a row lists them.
  std::map<int, std::string> typed;
  bool passes;
  std::string prompt;  // when it does not pass
};

void PrintTo(const TypedCase& c, std::ostream* os) {
  for (const auto& [id, text] : c.typed) *os << id << "=" << text << " ";
}

class GeneralExchange : public ::testing::TestWithParam<TypedCase> {};

TEST_P(GeneralExchange, RangesAndPrompts) {
  const TypedCase& c = GetParam();
  MemoryStore store;
  GeneralPage page(Language::kEnglish);
  // Reading an empty store fills the fields with defaults that pass, as the first case shows. A
  // refusal therefore comes from the typed text alone.
  page.Read(store);
  for (const auto& [id, text] : c.typed) page.Change(id, text);
  KeptMessages messages;
  EXPECT_EQ(page.Exchange(messages), c.passes);
  if (c.passes) {
    EXPECT_TRUE(messages.shown.empty());
  } else {
    // Exactly one prompt, because the exchange stops at the first field it refuses. The assertion
    // also protects the access to the first element.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].id, 0) << "a prompt of the program's own";
    EXPECT_EQ(messages.shown[0].titleId, kCaptionId);
    EXPECT_EQ(messages.shown[0].text, c.prompt);
  }
}

// Both limits are part of the range: 33554432 passes and 33554433 does not, and 32767 is just
// below the default of 32768. Typed text is judged more strictly than stored text: blanks around
// the number are accepted, but "12x" and an empty field are refused, where reading a stored value
// would take the leading digits or 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralExchange,
    ::testing::Values(
        TypedCase{{}, true, ""},
        TypedCase{{{kFetchBufferEdit, "32767"}}, false, "Enter a whole number from 32768 to 33554432."},
        TypedCase{{{kFetchBufferEdit, "33554433"}}, false, "Enter a whole number from 32768 to 33554432."},
        TypedCase{{{kFetchBufferEdit, " 33554432 "}}, true, ""},
        TypedCase{{{kMessagePoolEdit, "0"}}, false, "Enter a whole number from 1 to 1024."},
        TypedCase{{{kMessagePoolEdit, "1025"}}, false, "Enter a whole number from 1 to 1024."},
        TypedCase{{{kTraceLevelEdit, "9"}}, false, "Enter a whole number from 0 to 8."},
        TypedCase{{{kTraceLevelEdit, "-1"}}, false, "Enter a whole number from 0 to 8."},
        TypedCase{{{kResponseTimeOutEdit, "4294967296"}}, false, "Enter a whole number from 0 to 4294967295."},
        TypedCase{{{kResponseTimeOutEdit, ""}}, false, "Enter a whole number from 0 to 4294967295."},
        TypedCase{{{kResponseTimeOutEdit, "12x"}}, false, "Enter a whole number from 0 to 4294967295."},
        // The exchange's order: the fetch buffer size is checked before the trace level.
        TypedCase{{{kTraceLevelEdit, "9"}, {kFetchBufferEdit, "1"}}, false,
                  "Enter a whole number from 32768 to 33554432."},
        // A stored number too large for its field stops at the range check.
        TypedCase{{{kFetchBufferEdit, "4294967295"}}, false, "Enter a whole number from 32768 to 33554432."}));

TEST(GeneralWrites, ValuesInOrderAsDecimalText) {
  MemoryStore store;
  // A value the page does not own. It must be neither changed nor removed by Write, which the last
  // check confirms.
  store.stored = {{"SIGNON KEY", "kept"}};
  GeneralPage page(Language::kEnglish);
  page.Read(store);
  page.Change(kMessagePoolEdit, "1024");
  page.Change(kResponseTimeOutEdit, "4000000000");
  page.Change(kCatalogEdit, "/opt/zuk/nls");
  KeptMessages messages;
  ASSERT_TRUE(page.Exchange(messages));
  page.Write(store, messages);
  EXPECT_TRUE(messages.shown.empty());
  const std::vector<std::string> order = {"FETCH BUFFER SIZE", "MESSAGE POOL SIZE", "TRACE LEVEL",
                                          "NL CAT", "RESPONSE TIME OUT", "VERSION"};
  EXPECT_EQ(store.WrittenNames(), order);
  // The field counts units of 1048576 bytes and the store holds bytes: 1024 * 1048576 =
  // 1073741824. This is the largest pool the exchange accepts.
  EXPECT_EQ(store.stored["MESSAGE POOL SIZE"], "1073741824");
  EXPECT_EQ(store.stored["RESPONSE TIME OUT"], "4000000000");
  EXPECT_EQ(store.stored["FETCH BUFFER SIZE"], "32768");
  EXPECT_EQ(store.stored["TRACE LEVEL"], "8");
  EXPECT_EQ(store.stored["NL CAT"], "/opt/zuk/nls");
  EXPECT_EQ(store.stored["VERSION"], "11.1");
  EXPECT_EQ(store.stored["SIGNON KEY"], "kept");
}

// Two separate stores tell apart two kinds of empty field. When nothing was stored, the value is
// not created. When a stored directory was cleared, an empty text is written over it, so the value
// remains in the key.
TEST(GeneralWrites, AnEmptyCatalogueFieldWritesNothingUnlessAStoredValueWasCleared) {
  {
    MemoryStore store;
    GeneralPage page(Language::kEnglish);
    page.Read(store);
    KeptMessages messages;
    ASSERT_TRUE(page.Exchange(messages));
    page.Write(store, messages);
    // count is used because operator[] on a std::map would insert the missing name.
    EXPECT_EQ(store.stored.count("NL CAT"), 0u) << "no \"engcat\", nor any text nobody typed";
    EXPECT_EQ(store.stored["VERSION"], "11.1") << "VERSION is written although nothing changed";
  }
  {
    MemoryStore store;
    store.stored = {{"NL CAT", "/old/dir"}};
    GeneralPage page(Language::kEnglish);
    page.Read(store);
    page.Change(kCatalogEdit, "");
    KeptMessages messages;
    ASSERT_TRUE(page.Exchange(messages));
    page.Write(store, messages);
    // The presence has to be established first. On a missing name operator[] would create an empty
    // text, and the comparison below would pass without any write.
    ASSERT_EQ(store.stored.count("NL CAT"), 1u);
    EXPECT_EQ(store.stored["NL CAT"], "");
  }
}

// The third attempt is TRACE LEVEL in the page's order. The two values before it stay written,
// since nothing is rolled back, and the values after it, VERSION included, are not attempted.
TEST(GeneralWrites, AFailedWriteStopsThePageAndNamesTheValue) {
  MemoryStore store;
  store.failAttempt = 3;
  store.failError = EACCES;
  GeneralPage page(Language::kEnglish);
  page.Read(store);
  KeptMessages messages;
  ASSERT_TRUE(page.Exchange(messages));
  page.Write(store, messages);
  EXPECT_EQ(store.WrittenNames(), (std::vector<std::string>{"FETCH BUFFER SIZE", "MESSAGE POOL SIZE"}));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].id, kRegistryErrorId);
  EXPECT_EQ(messages.shown[0].titleId, kRegistryErrorTitleId);
  EXPECT_EQ(messages.shown[0].text, "Error updating the Registry. Error code is " +
                                        std::to_string(EACCES) + " for setting TRACE LEVEL.");
}

// Here the failure comes before any value, so there is no value to name and the message carries
// the key's path in its place.
TEST(GeneralWrites, AKeyThatCannotBeOpenedForWritingIsNamedByItsPath) {
  MemoryStore store;
  store.openError = EROFS;
  GeneralPage page(Language::kEnglish);
  page.Read(store);
  KeptMessages messages;
  ASSERT_TRUE(page.Exchange(messages));
  page.Write(store, messages);
  EXPECT_TRUE(store.writes.empty());
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "Error updating the Registry. Error code is " +
                                        std::to_string(EROFS) + " for setting " + store.KeyPath() + ".");
}

// A second page of the test's own: writes one value, or refuses its exchange.
class OtherPage : public Page {
 public:
  std::string Title() const override { return "Other"; }
  const std::vector<Control>& Controls() const override { return controls_; }
  void Read(const SettingsStore&) override { ++reads; }
  void Open(MessageSink&) override { ++opens; }
  // Shows its message only when it refuses, as the General page does, so a test can count the
  // refusals it sees.
  bool Exchange(MessageSink& m) override {
    if (!passes) m.Show({0, kCaptionId, "other refuses"});
    return passes;
  }
  // Goes through the shared WriteInOrder, so its single value shows in the store whether the sheet
  // let this page write.
  void Write(SettingsStore& store, MessageSink& m) override {
    WriteInOrder(store, m, Language::kEnglish, {{"OTHER", "1"}});
  }
  std::string Text(int) const override { return {}; }
  bool Enabled(int) const override { return true; }
  void Change(int, const std::string&) override {}

  // A test may switch this between calls to make the same page refuse and then accept.
  bool passes = true;
  int reads = 0, opens = 0;
  // Stays empty, since the sheet tests need no controls. It is a member because Controls returns a
  // reference, which must outlive the call.
  std::vector<Control> controls_;
};

// Members are built in the order they are declared and destroyed in reverse. The sheet is handed
// the store, the messages and pointers to both pages and goes on using them, so it has to be
// declared last.
struct SheetFixture {
  MemoryStore store;
  KeptMessages messages;
  GeneralPage general{Language::kEnglish};
  OtherPage other;
  Sheet sheet{store, messages, Language::kEnglish, {&general, &other}};
};

TEST(SheetRules, APageNeverOpenedWritesNothing) {
  SheetFixture f;
  ASSERT_TRUE(f.sheet.Start());
  EXPECT_EQ(f.other.reads, 1) << "every page reads its values when the sheet is built";
  f.sheet.Show(0);
  EXPECT_EQ(f.other.opens, 0);
  ASSERT_TRUE(f.sheet.Ok());
  EXPECT_EQ(f.store.stored.count("OTHER"), 0u);
  EXPECT_EQ(f.store.stored["VERSION"], "11.1");
}

// MESSAGE POOL SIZE is the second value of the General page, so FETCH BUFFER SIZE is written, the
// rest of that page is dropped, and OTHER follows from the next page.
TEST(SheetRules, OpenedPagesWriteInPageOrderAndAFailureOfOneLetsTheOtherWrite) {
  SheetFixture f;
  f.store.failName = "MESSAGE POOL SIZE";
  ASSERT_TRUE(f.sheet.Start());
  f.sheet.Show(0);
  ASSERT_TRUE(f.sheet.Switch(1));
  EXPECT_EQ(f.other.opens, 1);
  ASSERT_TRUE(f.sheet.Ok());
  EXPECT_EQ(f.store.WrittenNames(), (std::vector<std::string>{"FETCH BUFFER SIZE", "OTHER"}));
  ASSERT_EQ(f.messages.shown.size(), 1u);
  EXPECT_EQ(f.messages.shown[0].id, kRegistryErrorId);
  EXPECT_NE(f.messages.shown[0].text.find("MESSAGE POOL SIZE"), std::string::npos);
}

// Follows one sheet through three refusals: the shown page on a tab change and on OK, then the
// second page while it is shown, and last the second page while the first is shown. The store must
// stay without writes throughout, so no page may write before the exchange of each opened page has
// passed.
TEST(SheetRules, ARefusedExchangeKeepsTheSheetOpenAndWritesNothing) {
  SheetFixture f;
  ASSERT_TRUE(f.sheet.Start());
  f.sheet.Show(0);
  f.general.Change(kFetchBufferEdit, "32767");
  EXPECT_FALSE(f.sheet.Switch(1)) << "the tab cannot be left";
  EXPECT_EQ(f.sheet.current(), 0);
  EXPECT_FALSE(f.sheet.Ok());
  EXPECT_EQ(f.sheet.failedPage(), 0);
  f.general.Change(kFetchBufferEdit, "32768");
  ASSERT_TRUE(f.sheet.Switch(1));
  f.other.passes = false;
  EXPECT_FALSE(f.sheet.Ok()) << "every opened page's exchange must pass";
  EXPECT_TRUE(f.store.writes.empty());
  f.other.passes = true;
  // Leaving the second page runs its exchange, so it must accept for the moment. Only after the
  // switch is it set to refuse, which leaves an opened but hidden page that refuses on OK.
  ASSERT_TRUE(f.sheet.Switch(0));
  f.other.passes = false;
  EXPECT_FALSE(f.sheet.Ok()) << "also an opened page that is not shown";
  EXPECT_EQ(f.sheet.failedPage(), 1);
  // The first page was shown before Ok, so the index moves from 0 to 1 here, and the user sees the
  // page that needs correcting.
  EXPECT_EQ(f.sheet.current(), 1) << "the refusing page is shown";
  EXPECT_TRUE(f.store.writes.empty());
}

// A missing key ends the start with one message, and the page list stays empty, so a caller has to
// look at the result of Start before it shows a page.
TEST(SheetRules, AMissingKeyGivesNoPagesAndNoWrite) {
  SheetFixture f;
  f.store.found = false;
  EXPECT_FALSE(f.sheet.Start());
  EXPECT_TRUE(f.sheet.pages().empty());
  ASSERT_EQ(f.messages.shown.size(), 1u);
  EXPECT_EQ(f.messages.shown[0].id, kKeyMissingId);
  EXPECT_EQ(f.messages.shown[0].titleId, kRegistryErrorTitleId);
  EXPECT_EQ(f.messages.shown[0].text, "Key 'HKEY_LOCAL_MACHINE\\TEST\\Client' was not found in Registry. "
                                      "The ODBC Driver was not properly installed.");
  EXPECT_TRUE(f.store.writes.empty());
}

}  // namespace
}  // namespace zuk::admin::test

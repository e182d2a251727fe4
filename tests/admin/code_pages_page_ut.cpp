// The Code Pages page as the model holds it: the lists from the string table, the selection of
// stored values, the enabling of the bidirectional options, the single-byte/double-byte check,
// the writes (and what they leave stored), and the two pages' writes side by side.
#include <gtest/gtest.h>

#include "admin/code_pages_page.h"
#include "admin/general_page.h"
#include "admin/sheet.h"
#include "admin_test_support.h"

namespace zuk::admin::test {
namespace {

// Checks CodePagesPage without a window, against a store and a message sink whose contents the
// tests can read directly. The list tests ask BuildLists and TableText for their texts. The
// parameterized tests build an OpenedPage, which reads and opens the page on stored values, then
// apply the changes of a user, run Exchange and, for the writing cases, go on to Write once
// Exchange has passed. The last test leaves these steps to a Sheet that holds a General page as
// well, so that the failure of one page can be seen beside the success of the other.
constexpr Language kAllLanguages[] = {Language::kEnglish, Language::kJapanese,
                                      Language::kSimplifiedChinese, Language::kTraditionalChinese};

// An item counts once however often it holds the part, because the comparison is evaluated first
// and adds 0 or 1. A result of 0 therefore proves that no item holds the part.
size_t CountHolding(const std::vector<std::string>& items, const std::string& part) {
  size_t n = 0;
  for (const std::string& i : items) n += i.find(part) != std::string::npos;
  return n;
}

// The server counts support each other: 53 single-byte and 10 double-byte items make up the 63. A
// converter added to or taken from the string table needs its list count and its class count
// changed together, and the same numbers must hold in each of the four languages.
TEST(CodePageLists, TheTableGivesEachListItsEntriesSorted) {
  for (Language l : kAllLanguages) {
    const CodePageLists lists = BuildLists(l);
    EXPECT_EQ(lists.server.size(), 63u);
    EXPECT_EQ(CountHolding(lists.server, " - SBCS ("), 53u);
    EXPECT_EQ(CountHolding(lists.server, " - DBCS ("), 10u);
    EXPECT_EQ(lists.windows.size(), 93u);
    // The option lists are compared whole and in order. Their first items matter further down,
    // where a test selects the front item of each list and expects LOGICAL and OFF to be stored.
    EXPECT_EQ(lists.presentation, (std::vector<std::string>{"LOGICAL", "VISUAL", "VISUALTLTR"}));
    EXPECT_EQ(lists.orientation, (std::vector<std::string>{"DLTR", "DRTL", "LTR", "RTL"}));
    EXPECT_EQ(lists.swapping, (std::vector<std::string>{"OFF", "ON"}));
    EXPECT_EQ(lists.shaping, lists.swapping);
    for (const auto* list : {&lists.server, &lists.windows}) {
      EXPECT_EQ(CountHolding(*list, "DELETED CONVERTER"), 0u);
      EXPECT_EQ(CountHolding(*list, "Lumivane"), 0u);
      // Comparing neighbours is enough to find a duplicate only because the list is sorted, which
      // puts equal items next to each other. The loop starts at 1 so that the first item has no
      // neighbour to be compared with.
      for (size_t i = 1; i < list->size(); ++i) {
        EXPECT_NE((*list)[i - 1], (*list)[i]);
      }
      for (const std::string& item : *list) {
        EXPECT_NE(item.find(" - "), std::string::npos) << item;
        EXPECT_EQ(item.back(), ')') << item;
      }
    }
    EXPECT_EQ(CountHolding(lists.windows, " - ISO_2022 ("), 2u);
    EXPECT_EQ(CountHolding(lists.windows, " - ISCII ("), 1u);
    EXPECT_EQ(CountHolding(lists.windows, " - MBCS ("), 1u);
    // rfind with position 0 can match only at the very start, so it serves as a starts-with test.
    // The order is by character and not by number: ibm-1025 comes before ibm-37 because '1' sorts
    // below '3'.
    EXPECT_EQ(lists.server.front().rfind("ibm-1025_P100-1995 - SBCS (", 0), 0u) << "sorted";
  }
  // Entry 193 is in the table but must not reach a list, as the count of 0 above demands. The
  // other texts show the digits that the table puts before an item: entry 256 is "61 LOGICAL"
  // while the list holds "LOGICAL", so the part up to the first blank is dropped when the lists
  // are built.
  EXPECT_EQ(TableText(Language::kEnglish, 193), "DELETED CONVERTER, don't remove this entry");
  EXPECT_EQ(TableText(Language::kEnglish, 256), "61 LOGICAL");
  EXPECT_EQ(TableText(Language::kEnglish, 112).rfind("1100 ibm-37_P100-1995,swaplfnl - SBCS (", 0), 0u);
  EXPECT_EQ(TableText(Language::kEnglish, 277).rfind("1100 ibm-4517_P100-2005 - SBCS (", 0), 0u);
  EXPECT_EQ(TableText(Language::kEnglish, 229).rfind("1301 ibm-930_P120-1999 - DBCS (", 0), 0u);
  EXPECT_EQ(TableText(Language::kEnglish, 163).rfind("2100 ibm-437_P100-1995 - SBCS (", 0), 0u);
  EXPECT_EQ(TableText(Language::kEnglish, 285).rfind("5409 ISO_2022,locale=ko,version=1 - ISO_2022 (", 0), 0u);
  // Entry 285 still has a text and 286 has none. The missing entry is reported as a null pointer
  // and not as an empty string, so a caller of TableString has to test for it.
  EXPECT_EQ(TableString(Language::kEnglish, 286), nullptr);
}

// Whole texts are compared, so the digits, the converter name with its comma option and the class
// word are shown to be the same in the three languages. Only the words in parentheses change. A
// text stored under one language can select its item under another because the name stays the
// same.
TEST(CodePageLists, DescriptionsAreTranslatedAndTheNamesAreNot) {
  const std::string en = TableText(Language::kEnglish, 112);
  const std::string ja = TableText(Language::kJapanese, 112);
  const std::string tw = TableText(Language::kTraditionalChinese, 112);
  EXPECT_EQ(en, "1100 ibm-37_P100-1995,swaplfnl - SBCS (EBCDIC US, Canada)");
  EXPECT_EQ(ja, "1100 ibm-37_P100-1995,swaplfnl - SBCS (EBCDIC 米国、カナダ)");
  EXPECT_EQ(tw, "1100 ibm-37_P100-1995,swaplfnl - SBCS (EBCDIC 美國、加拿大)");
}

// A page read from the stored values and opened.
struct OpenedPage {
  // The store must be filled before Read, and Read must come before Open, because Open already
  // checks the stored pair and may show a conflict. That message stays in messages, so a test that
  // looks only at Exchange clears it first.
  explicit OpenedPage(const std::map<std::string, std::string>& stored) {
    store.stored = stored;
    page.Read(store);
    page.Open(messages);
  }
  MemoryStore store;
  CodePagesPage page{Language::kEnglish};
  KeptMessages messages;
};

// The page opened on stored values, with the changes a user then makes.
struct PageCase {
  // Becomes the last part of the GoogleTest test name, so it has to be unique within the suite and
  // may hold only letters and digits here.
  const char* name;
  std::map<std::string, std::string> stored;
  // Applied in the order given. An entry for kConversionCheck carries "on" or "off" instead of the
  // start of an item.
  std::vector<std::pair<int, std::string>> changes;  // list id and the item's first word
  std::array<bool, 6> enabled;                        // kCodePageLists order
  bool passes;                                        // the exchange on OK
  // True where the stored pair alone makes Open show the conflict. The default lets the other rows
  // leave it out.
  bool conflictOnOpen = false;
};

// GoogleTest finds this overload through the namespace of PageCase, so it has to stay in the same
// namespace as the type. A failure then prints the case name and not the bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class CodePagesRules : public ::testing::TestWithParam<PageCase> {};

// Returns the first item, in list order, that starts with the prefix, so "ibm-37_P100" gives the
// whole text of ibm-37_P100-1995,swaplfnl. A prefix without a match gives a text that names it,
// which equals no item. Prefixes should run far enough to exclude a longer number: the underscore
// in "ibm-37_" does that.
std::string ItemFor(const CodePagesPage& page, int id, const std::string& prefix) {
  for (const std::string& item : page.Items(id)) {
    if (item.rfind(prefix, 0) == 0) return item;
  }
  return "(no item " + prefix + ")";
}

TEST_P(CodePagesRules, EnablingAndTheClassCheck) {
  const PageCase& c = GetParam();
  OpenedPage opened(c.stored);
  CodePagesPage& page = opened.page;
  KeptMessages& messages = opened.messages;
  EXPECT_EQ(messages.shown.size(), c.conflictOnOpen ? 1u : 0u);
  // Each change is applied to the page as it stands after the one before, so LOGICAL followed by
  // VISUALTLTR tests the way back as well. The check box has no items to search and takes its text
  // as it is.
  for (const auto& [id, prefix] : c.changes) {
    if (id == kConversionCheck) page.Change(id, prefix);
    else page.Change(id, ItemFor(page, id, prefix));
  }
  for (size_t i = 0; i < kCodePageLists.size(); ++i) {
    EXPECT_EQ(page.Enabled(kCodePageLists[i]), c.enabled[i]) << "list " << kCodePageLists[i];
  }
  // A conflict shown by Open would otherwise be added to the one from Exchange. For
  // MixedPairStoredWhole each step shows one message, and the count of 1 below is meant for
  // Exchange alone.
  messages.shown.clear();
  EXPECT_EQ(page.Exchange(messages), c.passes);
  if (!c.passes) {
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].id, kConverterConflictId);
    EXPECT_EQ(messages.shown[0].titleId, kConverterErrorTitleId);
    EXPECT_EQ(messages.shown[0].text, "Code page converter conflict detected. Both converters must be "
                                      "classified as SBCS or DBCS.");
  }
}

const std::map<std::string, std::string> kOn = {{"USE ICU", "Y"}};

// The rows move one condition at a time. The Arabic pair enables all six lists, LOGICAL turns off
// the fourth and fifth but leaves the sixth, and the Hebrew pair lacks only the sixth. ISO_2022
// belongs to neither of the two classes and passes beside either. The two stored mixed pairs are
// both refused by Exchange, but only the whole item texts, which carry the class words, give a
// message on opening; the bare names do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePagesRules,
    ::testing::Values(
        PageCase{"NoUseIcu", {}, {}, {false, false, false, false, false, false}, true},
        PageCase{"NoUseIcuStoredOptions", {{"TEXT PRESENTATION", "VISUAL"}, {"USE ICU", "N"}}, {},
                 {false, false, false, false, false, false}, true},
        PageCase{"ArabicPair", kOn, {{kWindowsList, "ibm-1256_P110-1997"}, {kServerList, "ibm-420_X120-1999"}},
                 {true, true, true, true, true, true}, true},
        PageCase{"ArabicPairLogical", kOn,
                 {{kWindowsList, "ibm-1256_P110-1997"}, {kServerList, "ibm-420_X120-1999"},
                  {kPresentationList, "LOGICAL"}},
                 {true, true, true, false, false, true}, true},
        PageCase{"ArabicPairVisualAgain", kOn,
                 {{kWindowsList, "ibm-1256_P110-1997"}, {kServerList, "ibm-420_X120-1999"},
                  {kPresentationList, "LOGICAL"}, {kPresentationList, "VISUALTLTR"}},
                 {true, true, true, true, true, true}, true},
        PageCase{"HebrewPair", kOn, {{kWindowsList, "ibm-1255_P100-1995"}, {kServerList, "ibm-424_P100-1995"}},
                 {true, true, true, true, true, false}, true},
        PageCase{"ConversionSwitchedOff", kOn,
                 {{kWindowsList, "ibm-1255_P100-1995"}, {kServerList, "ibm-424_P100-1995"},
                  {kConversionCheck, "off"}},
                 {false, false, false, false, false, false}, true},
        PageCase{"NotBidirectional", kOn, {{kWindowsList, "ibm-1252_P100-2000"}, {kServerList, "ibm-37_P100"}},
                 {true, true, false, false, false, false}, true},
        PageCase{"MixedPair", kOn, {{kWindowsList, "ibm-1252_P100-2000"}, {kServerList, "ibm-930_P120-1999"}},
                 {true, true, false, false, false, false}, false},
        PageCase{"DoubleByteWindowsSingleByteServer", kOn,
                 {{kWindowsList, "ibm-943_P15A-2003"}, {kServerList, "ibm-37_P100"}},
                 {true, true, false, false, false, false}, false},
        PageCase{"Iso2022PassesWithAnyServer", kOn,
                 {{kWindowsList, "ISO_2022,locale=ja"}, {kServerList, "ibm-37_P100"}},
                 {true, true, false, false, false, false}, true},
        PageCase{"Iso2022PassesWithDoubleByte", kOn,
                 {{kWindowsList, "ISO_2022,locale=ja"}, {kServerList, "ibm-930_P120"}},
                 {true, true, false, false, false, false}, true},
        PageCase{"MixedPairStored",
                 {{"USE ICU", "y"}, {"LOCAL CODEPAGE", "ibm-1252_P100-2000"}, {"SERVER CODEPAGE", "ibm-930_P120-1999"}},
                 {}, {true, true, false, false, false, false}, false, false},
        PageCase{"MixedPairStoredWhole",
                 {{"USE ICU", "Y"},
                  {"LOCAL CODEPAGE", "ibm-1252_P100-2000 - SBCS (Windows Latin-1, Western Europe)"},
                  {"SERVER CODEPAGE", "ibm-930_P120-1999 - DBCS (EBCDIC Japanese Katakana-Kanji)"}},
                 {}, {true, true, false, false, false, false}, false, true},
        // A stored bidirectional pair that no item matches still enables its options: it stays stored.
        PageCase{"StoredBareBidirectionalPair",
                 {{"USE ICU", "Y"}, {"LOCAL CODEPAGE", "IBM-1256"}, {"SERVER CODEPAGE", "IBM-420"}},
                 {}, {true, true, true, true, true, true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
  const char* name;
  std::map<std::string, std::string> stored;
  std::vector<std::pair<int, std::string>> changes;
  std::map<int, std::string> shown;            // list id -> the selection's first word ("" none)
  // Compared by count and position, so an empty list states that "USE ICU" was the only value
  // written.
  std::vector<NamedValue> writes;              // after "USE ICU"
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class CodePagesWrites : public ::testing::TestWithParam<WriteCase> {};

// Without a blank find gives npos, and substr then returns the whole string, so "ON" and the empty
// text of a list without a selection come back unchanged. Comma options belong to the first word.
std::string FirstWordOf(const std::string& s) { return s.substr(0, s.find(' ')); }

// No case here stores "USE ICU", so conversion is off and the lists are disabled, yet selected
// items are written all the same. What is written depends on the selection and not on whether the
// list is enabled.
TEST_P(CodePagesWrites, SelectionOfStoredValuesAndWhatOkWrites) {
  const WriteCase& c = GetParam();
  OpenedPage opened(c.stored);
  CodePagesPage& page = opened.page;
  KeptMessages& messages = opened.messages;
  MemoryStore& store = opened.store;
  for (const auto& [id, prefix] : c.changes) page.Change(id, ItemFor(page, id, prefix));
  for (const auto& [id, word] : c.shown) EXPECT_EQ(FirstWordOf(page.Text(id)), word) << id;
  messages.shown.clear();  // a stored pair is checked when the page opens, before the lists hold items
  ASSERT_TRUE(page.Exchange(messages));
  page.Write(store, messages);
  EXPECT_TRUE(messages.shown.empty());
  ASSERT_FALSE(store.writes.empty());
  EXPECT_EQ(store.writes[0].name, "USE ICU");
  // Skipping the first element needs a non-empty vector, which the assertion above guarantees. In
  // the same way the sizes must be equal before the loop may index both vectors.
  std::vector<NamedValue> rest(store.writes.begin() + 1, store.writes.end());
  ASSERT_EQ(rest.size(), c.writes.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(rest[i].name, c.writes[i].name);
    EXPECT_EQ(rest[i].text, c.writes[i].text);
  }
}

const std::string kLatin1Item = "ibm-1252_P100-2000 - SBCS (Windows Latin-1, Western Europe)";
// This is table entry 112 without its leading digits. The writes are compared with the full text,
// so a new wording of the English description has to be repeated here.
const std::string kEbcdic37Item = "ibm-37_P100-1995,swaplfnl - SBCS (EBCDIC US, Canada)";

// Converter names match without regard to case and only as a whole first word:
// "IBM-37_P100-1995,SWAPLFNL" finds its item, while "ibm-125" does not find ibm-1252_P100-2000.
// Option words must match exactly, so "logical" selects nothing and is not written. In
// ClientWithoutServerStays the name does have an item, but without a stored server it is not
// selected.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePagesWrites,
    ::testing::Values(
        // Nothing stored, nothing chosen: only "USE ICU".
        WriteCase{"Empty", {}, {}, {{kWindowsList, ""}, {kServerList, ""}}, {}},
        // A bare stored name selects its item; OK writes the whole item text.
        WriteCase{"BareNameSelectsItsItem",
                  {{"LOCAL CODEPAGE", "ibm-1252_P100-2000"}, {"SERVER CODEPAGE", "ibm-37_P100-1995,swaplfnl"}},
                  {}, {{kWindowsList, "ibm-1252_P100-2000"}, {kServerList, "ibm-37_P100-1995,swaplfnl"}},
                  {{"LOCAL CODEPAGE", kLatin1Item}, {"SERVER CODEPAGE", kEbcdic37Item}}},
        // A whole item text in another language selects the item of this one.
        WriteCase{"ItemTextOfAnotherLanguage",
                  {{"LOCAL CODEPAGE", "ibm-1252_P100-2000 - SBCS (Windows Latin-1、西欧)"},
                   {"SERVER CODEPAGE", "IBM-37_P100-1995,SWAPLFNL"}},
                  {}, {{kWindowsList, "ibm-1252_P100-2000"}, {kServerList, "ibm-37_P100-1995,swaplfnl"}},
                  {{"LOCAL CODEPAGE", kLatin1Item}, {"SERVER CODEPAGE", kEbcdic37Item}}},
        // Values no item matches, or a client without a server, are left as they are stored.
        WriteCase{"IbmDash37StaysStored",
                  {{"SERVER CODEPAGE", "IBM-37"}, {"LOCAL CODEPAGE", "IBM-1252"}},
                  {}, {{kWindowsList, ""}, {kServerList, ""}}, {}},
        WriteCase{"ClientWithoutServerStays", {{"LOCAL CODEPAGE", "ibm-1252_P100-2000"}},
                  {}, {{kWindowsList, ""}}, {}},
        WriteCase{"AShorterNameSelectsNoOtherConverter",
                  {{"LOCAL CODEPAGE", "ibm-125"}, {"SERVER CODEPAGE", "ibm-37"}},
                  {}, {{kWindowsList, ""}, {kServerList, ""}}, {}},
        WriteCase{"OptionWordsThatAreNoItemStay",
                  {{"TEXT PRESENTATION", "logical"}, {"SHAPING", "ON"}, {"TEXT ORIENTATION", "RTL"}},
                  {}, {{kPresentationList, ""}, {kShapingList, "ON"}, {kOrientationList, "RTL"}},
                  {{"TEXT ORIENTATION", "RTL"}, {"SHAPING", "ON"}}},
        // A list the user chose in is written; the others keep what is stored.
        WriteCase{"ChosenListsOnly",
                  {{"LOCAL CODEPAGE", "IBM-1252"}, {"SHAPING", "on"}},
                  {{kServerList, "ibm-37_P100"}},
                  {{kWindowsList, ""}, {kServerList, "ibm-37_P100-1995,swaplfnl"}},
                  {{"SERVER CODEPAGE", kEbcdic37Item}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodePagesWrites, ConversionWrittenAsYOrNAndTheOrderOfTheValues) {
  MemoryStore store;
  CodePagesPage page(Language::kEnglish);
  page.Read(store);
  KeptMessages messages;
  page.Open(messages);
  page.Change(kConversionCheck, "on");
  for (int id : kCodePageLists) page.Change(id, page.Items(id).front());
  // The front items chosen by the loop need not be of one class, and Exchange refuses a mixed
  // pair. Both converters are therefore set to single-byte ones before it runs.
  page.Change(kServerList, ItemFor(page, kServerList, "ibm-1025"));
  page.Change(kWindowsList, ItemFor(page, kWindowsList, "ibm-1252"));
  ASSERT_TRUE(page.Exchange(messages));
  page.Write(store, messages);
  // This pair is not bidirectional, so the four option lists are disabled, and their selected
  // items are written nonetheless. The order is fixed by the page and does not follow the order of
  // the changes.
  EXPECT_EQ(store.WrittenNames(),
            (std::vector<std::string>{"USE ICU", "LOCAL CODEPAGE", "SERVER CODEPAGE", "TEXT PRESENTATION",
                                      "TEXT ORIENTATION", "SYMMETRIC SWAPPING", "SHAPING"}));
  EXPECT_EQ(store.stored["USE ICU"], "Y");
  EXPECT_EQ(store.stored["TEXT PRESENTATION"], "LOGICAL");
  EXPECT_EQ(store.stored["SHAPING"], "OFF");
}

// Both pages on one sheet: a failed write of either page lets the other write its values.
TEST(CodePagesWrites, AFailedWriteOfEitherPageLetsTheOtherWrite) {
  // The three names fail at different places: the first value of the General page, the first of
  // the Code Pages page, and its second.
  for (const char* failing : {"FETCH BUFFER SIZE", "USE ICU", "LOCAL CODEPAGE"}) {
    MemoryStore store;
    store.failName = failing;
    KeptMessages messages;
    GeneralPage general(Language::kEnglish);
    CodePagesPage codePages(Language::kEnglish);
    Sheet sheet(store, messages, Language::kEnglish, {&general, &codePages});
    ASSERT_TRUE(sheet.Start());
    sheet.Show(0);
    // Both pages must have been opened, because a page that was never shown writes nothing and the
    // test would then prove nothing about it.
    ASSERT_TRUE(sheet.Switch(1));
    codePages.Change(kWindowsList, ItemFor(codePages, kWindowsList, "ibm-1252"));
    codePages.Change(kServerList, ItemFor(codePages, kServerList, "ibm-37_"));
    ASSERT_TRUE(sheet.Ok());
    // VERSION is the last value of the General page and SERVER CODEPAGE comes after both failing
    // names of the other page. Their presence or absence therefore tells whether that page got
    // past the failure.
    const bool generalFailed = std::string(failing) == "FETCH BUFFER SIZE";
    EXPECT_EQ(store.stored.count("VERSION"), generalFailed ? 0u : 1u) << failing;
    EXPECT_EQ(store.stored.count("SERVER CODEPAGE"), generalFailed ? 1u : 0u)
        << failing << ": a failed write stops its own page only";
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].id, kRegistryErrorId);
    // The full stop is part of the searched text, so the message must end the setting name there
    // and cannot pass with a longer name that merely starts the same way.
    EXPECT_NE(messages.shown[0].text.find(std::string("setting ") + failing + "."), std::string::npos)
        << messages.shown[0].text;
  }
}

}  // namespace
}  // namespace zuk::admin::test

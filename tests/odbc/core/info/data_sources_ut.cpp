// SQLDataSources over the data sources the configuration publishes: order, the "*" mark of the
// default one, the cursor, truncation, and buffers that receive nothing.
#include <cstring>
#include <string>

#include "core/core_fixture.h"
#include "odbc/handles/process_state.h"

namespace zuk::odbc::test {
namespace {

// Publishes a small fixed table of data sources before each test and walks it through
// SQLDataSources. SetUp fills the table and names the default, while Next makes one call and
// returns its code, both texts and both reported lengths. The driver keeps the list position
// between calls, so the order of Next calls within a test matters.
class DataSources : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    DSE entries[4] = {};
    Fill(entries[0], "SAMPLE", "tcp/dbhost/5000");
    Fill(entries[1], "OTHER", "tcp/other/6000 CCSID 500");
    Fill(entries[2], "", "");
    // Must come after Fill, which sets number1 to 2. The filled entry behind this one proves that
    // a free entry stops the listing instead of being skipped.
    entries[2].number1 = ZUK_SIE_FREE;
    Fill(entries[3], "AFTERFREE", "never listed");
    // The default is given in lower case but the entry is SAMPLE, so the expected mark relies on a
    // match that ignores case.
    PublishDataSources(entries, 4, "sample");
  }
  static void Fill(DSE& e, const char* name, const char* value) {
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.value, sizeof e.value, "%s", value);
    e.number1 = 2;
  }

  struct Entry {
    SQLRETURN rc;
    std::string name, description;
    SQLSMALLINT nameLength = -1, descriptionLength = -1;
  };
  // The lengths go to the driver unchanged while both arrays hold 64 bytes, so a caller must not
  // pass more than 64.
  Entry Next(SQLUSMALLINT direction, SQLSMALLINT nameBuffer = 64, SQLSMALLINT descBuffer = 64) {
    Entry e;
    char name[64];
    char desc[64];
    // The fill makes an untouched buffer recognisable. Such a buffer has no NUL, which is why the
    // texts are measured with strnlen.
    std::memset(name, '#', sizeof name);
    std::memset(desc, '#', sizeof desc);
    e.rc = SQLDataSources(env_, direction, reinterpret_cast<SQLCHAR*>(name), nameBuffer, &e.nameLength,
                          reinterpret_cast<SQLCHAR*>(desc), descBuffer, &e.descriptionLength);
    e.name.assign(name, strnlen(name, sizeof name));
    e.description.assign(desc, strnlen(desc, sizeof desc));
    return e;
  }
};

TEST_F(DataSources, ListsTheEntriesInOrderAndMarksTheDefault) {
  Entry first = Next(SQL_FETCH_FIRST);
  EXPECT_EQ(first.rc, SQL_SUCCESS);
  EXPECT_EQ(first.name, "SAMPLE");
  EXPECT_EQ(first.description, "*tcp/dbhost/5000");
  EXPECT_EQ(first.nameLength, 6);
  EXPECT_EQ(first.descriptionLength, 15);  // the value text, without its mark
  Entry second = Next(SQL_FETCH_NEXT);
  EXPECT_EQ(second.rc, SQL_SUCCESS);
  EXPECT_EQ(second.name, "OTHER");
  EXPECT_EQ(second.description, "tcp/other/6000 CCSID 500");
  EXPECT_EQ(Next(SQL_FETCH_NEXT).rc, SQL_NO_DATA);  // a free entry ends the list
  EXPECT_EQ(Next(SQL_FETCH_NEXT).name, "SAMPLE");   // and the cursor starts again
  EXPECT_EQ(Next(SQL_FETCH_FIRST).name, "SAMPLE");
}

TEST_F(DataSources, CutNamesAndDescriptionsAreReportedAndTheCursorMovesOn) {
  // The NUL takes one byte of each buffer: 4 leaves "SAM" and 6 leaves "*tcp/". Each cut text adds
  // its own 01004 record.
  Entry cut = Next(SQL_FETCH_FIRST, 4, 6);
  EXPECT_EQ(cut.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cut.name, "SAM");
  EXPECT_EQ(cut.description, "*tcp/");
  EXPECT_EQ(cut.nameLength, 6);
  EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, env_, 1).state, "01004");
  EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, env_, 2).state, "01004");
  EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, env_, 1).native, 0x560010);
  // The mark needs room although the reported length omits it: 1 + 15 + 1 for the NUL is 17, so 16
  // already cuts.
  Entry exact = Next(SQL_FETCH_FIRST, 7, 17);
  EXPECT_EQ(exact.rc, SQL_SUCCESS);
  EXPECT_EQ(exact.description, "*tcp/dbhost/5000");
  EXPECT_EQ(Next(SQL_FETCH_FIRST, 7, 16).rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Next(SQL_FETCH_NEXT).name, "OTHER");
}

TEST_F(DataSources, ZeroLengthsAndNullBuffersReceiveNothing) {
  Entry none = Next(SQL_FETCH_FIRST, 0, 0);
  EXPECT_EQ(none.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(none.name, std::string(64, '#'));
  EXPECT_EQ(none.description, std::string(64, '#'));
  EXPECT_EQ(none.nameLength, 6);
  EXPECT_EQ(DiagCount(SQL_HANDLE_ENV, env_), 2);
  SQLSMALLINT nameLength = 0;
  EXPECT_EQ(SQLDataSources(env_, SQL_FETCH_FIRST, nullptr, 10, &nameLength, nullptr, 10, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(nameLength, 6);
}

TEST_F(DataSources, BadLengthsAndDirectionsLeaveTheCursor) {
  // Leaves OTHER as the next entry; the last check finds it still next after both failed calls.
  Next(SQL_FETCH_FIRST);
  EXPECT_EQ(Next(SQL_FETCH_NEXT, -1).rc, SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(d.state, "HY090");
  EXPECT_EQ(d.native, 0x560074);
  EXPECT_EQ(Next(SQL_FETCH_LAST).rc, SQL_ERROR);
  d = DiagRec(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(d.state, "HY103");
  EXPECT_EQ(d.native, 0x560089);
  EXPECT_EQ(Next(SQL_FETCH_NEXT).name, "OTHER");
}

TEST(NoDataSources, AProcessWithoutConfiguredDataSourcesHasNone) {
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  // The end of the list is reported as such even with null buffers and zero lengths, not as a
  // truncation.
  EXPECT_EQ(SQLDataSources(env, SQL_FETCH_FIRST, nullptr, 0, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  SQLFreeEnv(env);
}

}  // namespace
}  // namespace zuk::odbc::test

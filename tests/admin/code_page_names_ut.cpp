// Every converter name the Code Pages page offers, opened through the library's converter
// opening with the ICU that is installed: the library takes a stored text up to its first
// blank, so the name before " - " is what it opens.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "admin/code_pages_page.h"
#include "zuk_codepage.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace zuk::admin {
namespace {

// Names that Debian's ICU does not know: they stay in the lists as the table gives them, and
// a connection with one of them fails to open its converters.
const std::set<std::string> kUnknownToIcu = {
    "ibm-1364_P110-1997", "ibm-1375_P100-2003", "ibm-33722_P12A-1999", "ibm-367_P100-1995",
    "ibm-9005_X100-2005", "ibm-954_P101-2000",  "ibm-970_P110-1995"};

class ConverterNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    pool_ = ZukControlPool();
    ASSERT_NE(nullptr, pool_);
    usTraceLevel = 20;  // no log line for the names that fail
  }
  void TearDown() override {
    while (CTABLE != nullptr) VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }
  bool Opens(const std::string& server, const std::string& client) {
    NlsHandle* h = VHNLSInit(&st_, server.c_str(), client.c_str(), 0, 0, 0, 0, pool_);
    if (h == nullptr) return false;
    VHNLSTerm(&st_, h);
    return true;
  }

  StatusBlock st_{};
  PoolHeader* pool_ = nullptr;
};

TEST_F(ConverterNames, EveryNameOfTheListsOpensWithTheInstalledIcu) {
  const CodePageLists lists = BuildLists(Language::kEnglish);
  std::set<std::string> failed;
  for (const std::string& item : lists.server) {
    const std::string name = item.substr(0, item.find(' '));
    if (!Opens(name, "UTF-8")) failed.insert(name);
  }
  for (const std::string& item : lists.windows) {
    const std::string name = item.substr(0, item.find(' '));
    if (!Opens("IBM-037", name)) failed.insert(name);
  }
  EXPECT_EQ(failed, kUnknownToIcu);
}

}  // namespace
}  // namespace zuk::admin

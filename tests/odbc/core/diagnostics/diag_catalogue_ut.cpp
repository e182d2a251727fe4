// Diagnostic texts with a message catalogue: the severity words, the native code's message
// with the record's tokens, the fallback text of codes without a message, and the data
// server's form with the message that explains its SQLCODE. Each test writes its own
// catalogue file and initialises the process again with "NL CAT" naming its directory.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "odbc/api/api_ids.h"
#include "odbc/diagnostics/diag_records.h"

namespace zuk::odbc::test {
namespace {

namespace fs = std::filesystem;

// Writes a catalogue file: groups, their message tables, then the texts.
void WriteCatalogue(const fs::path& file, const std::map<uint32_t, std::string>& texts) {
  uint32_t groups = texts.empty() ? 1 : (texts.rbegin()->first >> 16) + 1;
  std::map<uint32_t, std::map<uint32_t, std::string>> byGroup;
  for (const auto& [number, text] : texts) byGroup[number >> 16][number & 0xFFFF] = text;
  std::vector<uint64_t> words(1 + 2 * groups, 0);
  std::vector<uint8_t> tail;
  uint64_t base = 8 * words.size();
  words[0] = groups;
  auto put = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) tail.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const auto& [group, messages] : byGroup) {
    uint32_t count = messages.rbegin()->first + 1;
    uint64_t table = base + tail.size();
    words[1 + 2 * group] = table;
    words[2 + 2 * group] = count;
    tail.resize(tail.size() + 8 * count, 0);
    for (const auto& [index, text] : messages) {
      uint64_t at = base + tail.size();
      for (int i = 0; i < 8; ++i) tail[table - base + 8 * index + i] = static_cast<uint8_t>(at >> (8 * i));
      put(text.size());
      tail.insert(tail.end(), text.begin(), text.end());
    }
  }
  if (words[1] == 0) words[1] = base + tail.size();  // group 0's table offset is the check word
  std::ofstream out(file, std::ios::binary);
  for (uint64_t w : words) {
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>(w >> (8 * i)));
  }
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
}

class WithCatalogue : public CoreFixture {
 protected:
  void Load(const std::map<uint32_t, std::string>& texts) {
    dir_ = fs::temp_directory_path() / ("zuk_odbc_cat_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    WriteCatalogue(dir_ / "zukmsg_us_EN.cat", texts);
    // The last environment freed takes the catalogue with the control table; the next one
    // loads the catalogue its configuration names.
    if (dbc_ != nullptr) DbcRecord()->h.state = 1;
    Reinitialise(TestConfigText("NL CAT = " + dir_.string() + "\n"));
  }
  void TearDown() override {
    CoreFixture::TearDown();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

const std::map<uint32_t, std::string> kTexts = {
    {0x204, "%1$s is not a defined object."},
    {0x560000, "Error"},
    {0x560018, "The connection %1$s is not open."},
    {0x560030, "Data server error, SQLCODE"},
    {0x560032, "No message text is available for this code."},
    {0x560500, "Information"},
    {0x560600, "Warning"},
};

TEST_F(WithCatalogue, TheDriverFormTakesSeverityWordsAndMessages) {
  Load(kTexts);
  HandleHeader* h = Dbc();
  h->apiId = kApiGetInfo;
  const std::string prefix = "[Lumi Vantrel][ODBC/CLI Driver] SQLGetInfo - ";
  const char tokens[] = "DBC1";
  struct Case {
    uint32_t native;
    char severity;
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {0x560018, 0, nullptr, prefix + "Error x00560018. The connection DBC1 is not open."},
      {0x560018, 'W', "(more)", prefix + "Warning x00560018. The connection DBC1 is not open. (more)"},
      {0x560018, 'I', nullptr, prefix + "Information x00560018. The connection DBC1 is not open."},
      {0x5600FF, 0, nullptr, prefix + "Error x005600FF. No message text is available for this code."},
      {0, 'W', "never", prefix + "Warning x00000000. "},
  };
  for (const Case& c : cases) {
    ClearDiags(h);
    DiagRecord* r = PostServerDiag(h, SqlState::kHY000, -1, c.native, c.text, -1, sizeof tokens, tokens);
    ASSERT_NE(r, nullptr);
    r->serverFlag = 0;
    r->severityLetter = c.severity;
    EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).text, c.expected);
  }
}

TEST_F(WithCatalogue, WithoutTheFallbackTextTheLookUpFailureIsSaid) {
  std::map<uint32_t, std::string> texts = kTexts;
  texts.erase(0x560032);
  Load(texts);
  Dbc()->apiId = kApiGetInfo;
  PostDiag(Dbc(), SqlState::kHY000, -1, 0x5600FF);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).text,
            "[Lumi Vantrel][ODBC/CLI Driver] SQLGetInfo - Error x005600FF. Message look-up failed.");
}

TEST_F(WithCatalogue, TheServerFormExplainsKnownSqlcodes) {
  Load(kTexts);
  HandleHeader* h = Dbc();
  h->apiId = kApiConnect;
  const char tokens[] = "SYSQOR.T1";
  const std::string prefix =
      "[Lumi Vantrel][ODBC/CLI Driver][Data Server] SQLConnect - Data server error, SQLCODE ";
  DbcRecord()->lastSqlca.sqlcode = -204;
  PostServerDiag(h, SqlState::kHY000, -1, kNativeServerError, nullptr, -1, sizeof tokens, tokens);
  Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "42S02");
  EXPECT_EQ(d.text, prefix + "-204. SYSQOR.T1 is not a defined object.");
  ClearDiags(h);
  DbcRecord()->lastSqlca.sqlcode = -911;  // not one of the explained codes
  PostServerDiag(h, SqlState::kHY000, -1, kNativeServerError, nullptr, -1, sizeof tokens, tokens);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).text, prefix + "-911. ");
}

}  // namespace
}  // namespace zuk::odbc::test

// Texts on their way through the server: for every SQLCODE the message catalogue explains, an
// outcome the server sends carries at least as many tokens as the catalogue's text names, so
// that the driver leaves no placeholder in what it composes; tokens that do not fit the SQLCA
// together are cut, none left out; the EBCDIC new line arrives as a line feed; the record
// file's strings stay UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "code_page.h"
#include "recorder.h"
#include "server_fixture.h"
#include "sql_errors.h"
#include "wire_reply.h"
#include "zuk_cvt.h"
#include "zuk_sqlcodec.h"

namespace dlg {
namespace {

struct Explained {
  int32_t sqlcode;
  size_t tokens;  // the highest %N$s of the text
  std::string text;
};

// The catalogue's SQLCODE messages: ids whose hexadecimal digits are the code's decimal ones.
std::vector<Explained> CatalogueSqlcodes() {
  const auto file = std::filesystem::path(__FILE__).parent_path() / "../../foundation/catalogue/zukmsg_us_EN.txt";
  std::ifstream in(file);
  std::vector<Explained> out;
  const std::regex entry("^0x([0-9]{8}) [A-Z] (.*)$");
  const std::regex marker("%([0-9]+)\\$s");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    const long id = std::stol(m[1].str());
    if (id == 0 || id > 9999) continue;
    Explained e{static_cast<int32_t>(-id), 0, m[2].str()};
    const std::string text = e.text;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator(); ++it)
      e.tokens = std::max<size_t>(e.tokens, std::stoul((*it)[1].str()));
    out.push_back(e);
  }
  return out;
}

using ServerTexts = ControlTableTest;

TEST(Tokens, EveryExplainedSqlcodeGetsTheTokensItsTextNames) {
  const std::vector<Explained> codes = CatalogueSqlcodes();
  ASSERT_GT(codes.size(), 50u);
  for (const Explained& e : codes) {
    for (size_t given = 0; given <= 1; ++given) {
      zds::Outcome o = zds::Fail(e.sqlcode, std::vector<std::string>(given, "GIVEN"));
      o.more.push_back(zds::Message{e.sqlcode, 'E', {}});
      zds::CompleteTokens(o, "alice");
      EXPECT_GE(o.tokens.size(), e.tokens) << e.sqlcode << " " << e.text;
      EXPECT_GE(o.more[0].tokens.size(), e.tokens) << e.sqlcode << " " << e.text;
      if (given == 1 && e.tokens > 0) {
        EXPECT_NE(std::find(o.tokens.begin(), o.tokens.end(), "GIVEN"), o.tokens.end()) << e.sqlcode;
      }
    }
  }
  zds::Outcome refused = zds::Fail(-551, {"attempt to write a readonly database"});
  zds::CompleteTokens(refused, "alice");
  EXPECT_EQ(refused.tokens,
            (std::vector<std::string>{"alice", "attempt to write a readonly database", "this object"}));
}

TEST_F(ServerTexts, TokensTooLongTogetherAreCutSoThatEveryOneArrives) {
  zds::CodePage cp(37);
  ASSERT_TRUE(cp.ok());
  const int32_t errd[6] = {};
  const char warn[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  const std::vector<std::string> tokens = {std::string(60, 'A'), "B", std::string(40, 'C')};
  const zds::Bytes ca = zds::EncodeSqlca(-104, tokens, errd, warn, cp);
  SQLCA sqlca;
  std::memcpy(&sqlca, ca.data(), sizeof sqlca);
  const uint8_t* area = ca.data() + offsetof(SQLCA, sqlerrmc);
  // Three zero-terminated tokens within the 70 bytes, each of its own letter.
  std::vector<std::string> found;
  std::string piece;
  for (size_t i = 0; i < 70 && found.size() < 3; ++i) {
    if (area[i] == 0) {
      found.push_back(cp.toUtf8(piece));
      piece.clear();
    } else {
      piece += static_cast<char>(area[i]);
    }
  }
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1], "B");
  EXPECT_FALSE(found[0].empty());
  EXPECT_FALSE(found[2].empty());
  EXPECT_EQ(found[0].find_first_not_of('A'), std::string::npos);
  EXPECT_EQ(found[2].find_first_not_of('C'), std::string::npos);
}

TEST_F(ServerTexts, TheEbcdicNewLineArrivesAsALineFeed) {
  for (const uint32_t ccsid : {37u, 1047u, 939u}) {
    zds::CodePage cp(ccsid);
    ASSERT_TRUE(cp.ok()) << ccsid;
    // 0x15 (NEL) and 0x25 (LF) alike; other characters as they are.
    EXPECT_EQ(cp.toUtf8("\x81\x15\x82\x25\x83\x15"), "a\nb\nc\n") << ccsid;
    EXPECT_EQ(cp.toUtf8("\x81\x82"), "ab") << ccsid;
  }
}

TEST(Tokens, RecordStringsStayUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},          // well formed: as it is
      {"a\xE9z", "\"a\\u00e9z\""},                  // a lone Latin-1 byte
      {"\xFF\xFE", "\"\\u00ff\\u00fe\""},           // never UTF-8
      {"\xC3", "\"\\u00c3\""},                      // cut short
      {"\xE0\x80\x80", "\"\\u00e0\\u0080\\u0080\""},  // an overlong form
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // beyond the BMP
  };
  for (const Case& c : cases) EXPECT_EQ(zds::JsonLine::Quote(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace dlg

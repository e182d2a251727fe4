// Every status code and message id that the sources of the system post or print has a text:
// the test reads the source tree as it stands (so codes that later code adds are covered
// without a list to keep) and looks each one up in the catalogue file the build compiled, or
// among the built-in texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/catalogue_image.h"
#include "zuk_status.h"

namespace cat = zuk::catalogue;
namespace fs = std::filesystem;

namespace {

// Components whose reasons are catalogue messages (component 1's only codes are written as
// 0x1000E and 0x10002; its other five-digit values are sizes, so it is left to the source).
const std::set<uint32_t> kComponents = {0x02, 0x05, 0x0C, 0x2F, 0x45, 0x48, 0x4D, 0x50, 0x56,
                                        0x57, 0x5E, 0x65, 0x66, 0x69, 0x6F, 0x92, 0x93};
// Components whose codes are also written with five hexadecimal digits (0x20007, 0x50002).
const std::set<uint32_t> kShortComponents = {0x02, 0x05};

const char* const kFolders[] = {"platform", "foundation", "messaging", "server", "cdc",
                                "odbc",     "logger",     "peers",     "include"};

struct Found {
  std::map<uint32_t, std::string> codes;  // code -> first place seen
  std::map<std::string, std::string> ids;
};

// A number as C writes it (decimal or 0x hexadecimal); false when it does not fit 64 bits.
bool Number(const std::string& token, uint32_t* out) {
  try {
    *out = static_cast<uint32_t>(std::stoull(token, nullptr, 0));
    return true;
  } catch (...) {
    return false;
  }
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

void AddCode(Found& f, uint32_t code, const std::string& where) {
  if ((code & 0xFFFFu) == 0 || kComponents.count(code >> 16) == 0) return;
  // Component 0x2F carries a negative SQLCODE in its low half (0x2FFD56 is SQLCODE -682):
  // the SQL message of the reply tells it, and a catalogue text per SQLCODE would make the
  // catalogue's reason table of that component 64K entries long.
  if ((code >> 16) == ZUK_COMP_SQL && (code & 0x8000u) != 0) return;
  f.codes.emplace(code, where);
}

// Hexadecimal literals of the shapes codes are written in: 0x00CCRRRR, 0xCCRRRR and, for the
// short components, 0xCRRRR.
void ScanLiterals(const std::string& text, const std::string& where, Found& f) {
  for (size_t i = 0; (i = text.find("0x", i)) != std::string::npos; i += 2) {
    if (i > 0 && IsWord(text[i - 1])) continue;
    size_t j = i + 2;
    while (j < text.size() && IsHex(text[j])) ++j;
    const std::string digits = text.substr(i + 2, j - i - 2);
    const uint32_t value = digits.empty() || digits.size() > 8 ? 0 : static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    if (digits.size() == 8 && digits.compare(0, 2, "00") == 0) AddCode(f, value, where);
    if (digits.size() == 6) AddCode(f, value, where);
    if (digits.size() == 5 && kShortComponents.count(value >> 16) != 0) AddCode(f, value, where);
  }
}

// ZUK_SPCRC(component, reason) with names resolved through the #defines and enumerators of
// the tree.
void ScanSpcrc(const std::string& text, const std::string& where,
               const std::map<std::string, uint32_t>& symbols, Found& f) {
  static const std::regex call(R"(ZUK_SPCRC\(\s*(\w+)\s*,\s*(\w+)\s*\))");
  auto resolve = [&](const std::string& token, uint32_t* out) {
    if (token.empty()) return false;
    if (std::isdigit(static_cast<unsigned char>(token[0]))) return Number(token, out);
    auto it = symbols.find(token);
    if (it == symbols.end()) return false;
    *out = it->second;
    return true;
  };
  for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) {
    uint32_t component = 0;
    uint32_t reason = 0;
    std::string r = (*m)[2];
    while (!r.empty() && (r.back() == 'u' || r.back() == 'U')) r.pop_back();
    if (resolve((*m)[1], &component) && resolve(r, &reason)) AddCode(f, component << 16 | reason, where);
  }
}

// Message ids in texts: "ZUK" with five digits and a letter, or "%sB" with three or four
// digits and a letter, printed behind the product prefix "ZUK".
void ScanIds(const std::string& text, const std::string& where, Found& f) {
  static const std::regex id(R"(ZUK[0-9]{5}[IWE]|%sB[0-9]{3,4}[IWE])");
  for (std::sregex_iterator m(text.begin(), text.end(), id), end; m != end; ++m) {
    std::string s = (*m)[0];
    if (s.compare(0, 2, "%s") == 0) s = "ZUK" + s.substr(2);
    f.ids.emplace(s, where);
  }
}

std::vector<fs::path> Sources() {
  std::vector<fs::path> out;
  for (const char* folder : kFolders) {
    const fs::path root = fs::path(ZUK_SOURCE_DIR) / folder;
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".c")) out.push_back(e.path());
    }
  }
  return out;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Found ScanTree() {
  std::map<std::string, std::string> texts;
  for (const fs::path& p : Sources()) texts[fs::relative(p, ZUK_SOURCE_DIR).string()] = Read(p);
  std::map<std::string, uint32_t> symbols;
  static const std::regex define(R"(#define\s+(\w+)\s+\(?(0x[0-9A-Fa-f]+|[0-9]+)[uU]?\)?\s)");
  static const std::regex enumerator(R"((\w+)\s*=\s*(0x[0-9A-Fa-f]+|[0-9]+)[uU]?\s*[,}])");
  for (const auto& [name, text] : texts) {
    for (const std::regex* r : {&define, &enumerator}) {
      for (std::sregex_iterator m(text.begin(), text.end(), *r), end; m != end; ++m) {
        uint32_t value = 0;
        if (Number((*m)[2], &value)) symbols.emplace((*m)[1], value);
      }
    }
  }
  Found f;
  for (const auto& [name, text] : texts) {
    ScanLiterals(text, name, f);
    ScanSpcrc(text, name, symbols, f);
    ScanIds(text, name, f);
  }
  return f;
}

std::vector<uint8_t> ShippedCatalogue() {
  std::ifstream in(ZUK_NLS_DIR "/zukmsg_us_EN.cat", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CatalogueCoverage, EveryPostedCodeAndPrintedIdHasAText) {
  const Found found = ScanTree();
  // The scan sees codes in each form they are written in.
  EXPECT_TRUE(found.codes.count(0x0066000Bu)) << "a 0x00CCRRRR literal";
  EXPECT_TRUE(found.codes.count(0x0065000Eu)) << "the trace filter's code";
  EXPECT_TRUE(found.codes.count(0x0002000Eu)) << "ZUK_SPCRC with a named reason";
  EXPECT_TRUE(found.ids.count("ZUKB500E")) << "an id behind its prefix";

  const std::vector<uint8_t> image = ShippedCatalogue();
  const cat::ImageView view{image.data(), image.size()};
  uint64_t groups = 0;
  ASSERT_TRUE(cat::HeaderGroups(view, &groups)) << "the build's catalogue file";

  std::vector<std::string> missing;
  for (const auto& [code, where] : found.codes) {
    std::string_view text;
    if (cat::FindMessage(view, code, &text) == cat::Lookup::kFound) continue;
    if (cat::BuiltinText(code) != nullptr) continue;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    missing.push_back(std::string(hex) + " (" + where + ")");
  }
  std::set<std::string> idsInCatalogue;
  cat::ForEachMessage(view, [&](uint32_t, std::string_view text) {
    const size_t blank = text.find(' ');
    idsInCatalogue.insert(std::string(text.substr(0, blank)));
  });
  for (const auto& [id, where] : found.ids) {
    if (idsInCatalogue.count(id) == 0) missing.push_back(id + " (" + where + ")");
  }
  std::string list;
  for (const std::string& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "texts missing from foundation/catalogue/zukmsg_us_EN.txt:" << list;
}

}  // namespace

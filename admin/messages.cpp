// The string table of the settings utility and its language. The texts of the sheet and its
// messages are here; the list entries of the Code Pages page come from list_entries.cpp.
#include "admin/messages.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "admin/list_entries.h"

namespace zuk::admin {

namespace {

// One language's row of kTexts, filled by position, so the order of the fields must match the
// order of the strings in every row. A number beside a field is the id BuildTable files it under;
// rangePrompt has none and is reached through Own.
struct Texts {
  const char* caption;        // 111
  const char* registryTitle;  // 271
  const char* registryError;  // 272
  const char* keyMissing;     // 273
  const char* conflict;       // 274
  const char* conflictTitle;  // 275
  const char* rangePrompt;    // the program's own
};

// Indexed by Language. The translations keep the placeholders in the English order.
constexpr Texts kTexts[] = {
    {"Lumivane Vantrel ODBC Administrator",
     "Lumivane Vantrel ODBC Administrator - Registry Error",
     "Error updating the Registry. Error code is %ld for setting %s.",
     "Key '%s' was not found in Registry. The ODBC Driver was not properly installed.",
     "Code page converter conflict detected. Both converters must be classified as SBCS or DBCS.",
     "Lumivane Vantrel ODBC Administrator - Code Page Converter Error",
     "Enter a whole number from %ld to %ld."},
    {"Lumivane Vantrel ODBC アドミニストレーター",
     "Lumivane Vantrel ODBC アドミニストレーター - レジストリ エラー",
     "レジストリの更新中にエラーが発生しました。エラー コード %ld (設定 %s)。",
     "キー '%s' がレジストリに見つかりませんでした。ODBC ドライバーが正しくインストールされていません。",
     "コード ページ コンバーターの競合が検出されました。両方のコンバーターが SBCS または DBCS の"
     "同じ分類である必要があります。",
     "Lumivane Vantrel ODBC アドミニストレーター - コード ページ コンバーター エラー",
     "%ld から %ld までの整数を入力してください。"},
    {"Lumivane Vantrel ODBC 管理程序",
     "Lumivane Vantrel ODBC 管理程序 - 注册表错误",
     "更新注册表时出错。错误代码为 %ld，设置为 %s。",
     "在注册表中找不到键 '%s'。ODBC 驱动程序未正确安装。",
     "检测到代码页转换器冲突。两个转换器必须同为 SBCS 或同为 DBCS。",
     "Lumivane Vantrel ODBC 管理程序 - 代码页转换器错误",
     "请输入 %ld 到 %ld 之间的整数。"},
    {"Lumivane Vantrel ODBC 管理程式",
     "Lumivane Vantrel ODBC 管理程式 - 登錄錯誤",
     "更新登錄時發生錯誤。錯誤碼為 %ld，設定為 %s。",
     "在登錄中找不到機碼 '%s'。ODBC 驅動程式未正確安裝。",
     "偵測到字碼頁轉換器衝突。兩個轉換器必須同為 SBCS 或同為 DBCS。",
     "Lumivane Vantrel ODBC 管理程式 - 字碼頁轉換器錯誤",
     "請輸入 %ld 到 %ld 之間的整數。"},
};

// The enum's value is the row index and is not range-checked, so a new Language needs its row at
// the same position in kTexts and its entry in Table.
const Texts& TextsOf(Language language) { return kTexts[static_cast<int>(language)]; }

std::map<int, std::string> BuildTable(Language language) {
  const Texts& t = TextsOf(language);
  std::map<int, std::string> table = {
      {kCaptionId, t.caption},        {kRegistryErrorTitleId, t.registryTitle},
      {kRegistryErrorId, t.registryError}, {kKeyMissingId, t.keyMissing},
      {kConverterConflictId, t.conflict},  {kConverterErrorTitleId, t.conflictTitle},
  };
  // The list entries join the sheet's own texts in one map, so TableString finds both kinds by id
  // alone.
  AddListEntries(language, table);
  return table;
}

const std::map<int, std::string>& Table(Language language) {
  // All four tables are built once, on the first call, and stay const afterwards. That is why
  // TableString can hand out pointers into them. Their order has to follow the enum.
  static const std::map<int, std::string> tables[] = {
      BuildTable(Language::kEnglish), BuildTable(Language::kJapanese),
      BuildTable(Language::kSimplifiedChinese), BuildTable(Language::kTraditionalChinese)};
  return tables[static_cast<int>(language)];
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative value other than
  // EOF, which a byte above 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* value = nullptr;
  for (const char* v : {lcAll, lcMessages, lang}) {
    // An empty variable counts as unset: with LC_ALL="" and LANG="ja_JP.UTF-8" the loop goes on to
    // LANG and the result is Japanese.
    if (v != nullptr && v[0] != '\0') {
      value = v;
      break;
    }
  }
  if (value == nullptr) return Language::kEnglish;
  const std::string name = Lower(value);
  // Cuts off the encoding and the modifier: "zh_TW.UTF-8" is lowered to "zh_tw.utf-8", base
  // becomes "zh_tw", language "zh" and country "tw". Without "." or "@" the search gives npos and
  // substr keeps the whole name.
  const std::string base = name.substr(0, name.find_first_of(".@"));
  const std::string language = base.substr(0, base.find('_'));
  if (language == "ja") return Language::kJapanese;
  if (language != "zh") return Language::kEnglish;
  const std::string country = base.find('_') == std::string::npos ? "" : base.substr(base.find('_') + 1);
  // Searched in the whole name, because the script may stand before the country: "zh_Hant_TW"
  // gives the country "hant_tw", which equals none of the codes below.
  const bool hant = name.find("hant") != std::string::npos;
  if (hant || country == "tw" || country == "hk" || country == "mo") return Language::kTraditionalChinese;
  return Language::kSimplifiedChinese;
}

Language LanguageFromEnvironment() {
  return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

// The pointer refers into the static table; the caller must not free it.
const std::string* TableString(Language language, int id) {
  const auto& table = Table(language);
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

std::string TableText(Language language, int id) {
  const std::string* s = TableString(language, id);
  return s == nullptr ? std::string() : *s;
}

std::string Own(Language language, OwnText which) {
  switch (which) {
    case OwnText::kRangePrompt:
      return TextsOf(language).rangePrompt;
  }
  return {};
}

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    std::string_view rest = pattern.substr(i + 1);
    size_t skip = 0;
    if (rest.starts_with("%")) {
      out.push_back('%');
      ++i;
      continue;
    }
    if (rest.starts_with("ld")) skip = 2;
    else if (rest.starts_with("s") || rest.starts_with("u")) skip = 1;
    // An unknown placeholder is not an error: the percent sign is kept, no argument is used up,
    // and the characters after it are copied by the next passes.
    if (skip == 0) {
      out.push_back('%');
      continue;
    }
    // Arguments are already text, so only their order counts, not whether the pattern says "%s" or
    // "%ld". With too few, the placeholder is replaced by nothing; extra ones are ignored.
    if (next != args.end()) out += (next++)->text;
    // For "%ld" at position 5, i moves to 7, the "d", and the loop's own increment goes on to 8.
    i += skip;
  }
  return out;
}

}  // namespace zuk::admin

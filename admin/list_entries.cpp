// The list entries of the string table: each is a code, a blank and the item text that a list
// of the Code Pages page shows and stores. The code's first character chooses the list: 1 the
// server converters, 2, 4 and 5 the Windows converters, 6 text presentation, 7 text
// orientation, 8 symmetric swapping and shaping. A converter's item text is its ICU name,
// " - ", its class and a description in parentheses; the descriptions are translated, the
// names, classes and option words are not.
#include "admin/list_entries.h"

#include <array>
#include <vector>

namespace zuk::admin {

namespace {

// A phrase in English, Japanese, Simplified Chinese and Traditional Chinese.
using Phrase = std::array<const char*, 4>;

// Each value is the row of its phrase in kPhrases, so a new name must go in at the same position
// in both. kNone has to stay 0, matching the empty first row, and kCount has to stay last because
// it sizes the table.
enum P {
  kNone, kUsCanada, kGermany, kDenmark, kFinland, kItaly, kSpain, kUnitedKingdom, kKatakana,
  kFrance, kArabic, kHebrew, kInternational, kThai, kLatin2, kIcelandic, kGreek, kCyrillic,
  kTurkish, kLatin1, kFarsi, kBaltic, kEstonian, kUkrainian, kVietnamese, kLao, kDevanagari,
  kJapaneseLatin, kKatakanaKanji, kLatinKanji, kKorean, kSimplifiedChinese, kTraditionalChinese,
  kJapanese, kUnitedStates, kPortuguese, kCanadianFrench, kNordic, kRussian, kUrdu, kBelarusian,
  kIndianScripts, kHongKong, kLatin3, kLatin4, kLatin9, kWestern, kPostScript, kEnglish,
  // qualifiers
  kEuro, kOld, kExtended, kVariant, kCount
};

// The size is fixed by kCount. One row too many does not compile, but a missing row does: the rows
// after it shift, giving wrong descriptions, and the last one is left with null pointers, which
// Entry must not append to a string.
constexpr Phrase kPhrases[kCount] = {
    Phrase{"", "", "", ""},
    {"US, Canada", "米国、カナダ", "美国、加拿大", "美國、加拿大"},
    {"Germany, Austria", "ドイツ、オーストリア", "德国、奥地利", "德國、奧地利"},
    {"Denmark, Norway", "デンマーク、ノルウェー", "丹麦、挪威", "丹麥、挪威"},
    {"Finland, Sweden", "フィンランド、スウェーデン", "芬兰、瑞典", "芬蘭、瑞典"},
    {"Italy", "イタリア", "意大利", "義大利"},
    {"Spain, Latin America", "スペイン、中南米", "西班牙、拉丁美洲", "西班牙、拉丁美洲"},
    {"United Kingdom", "英国", "英国", "英國"},
    {"Japanese Katakana", "日本語カタカナ", "日语片假名", "日文片假名"},
    {"France", "フランス", "法国", "法國"},
    {"Arabic", "アラビア語", "阿拉伯语", "阿拉伯文"},
    {"Hebrew", "ヘブライ語", "希伯来语", "希伯來文"},
    {"International", "インターナショナル", "国际", "國際"},
    {"Thai", "タイ語", "泰语", "泰文"},
    {"Latin-2, Central Europe", "Latin-2、中欧", "Latin-2，中欧", "Latin-2，中歐"},
    {"Icelandic", "アイスランド語", "冰岛语", "冰島文"},
    {"Greek", "ギリシャ語", "希腊语", "希臘文"},
    {"Cyrillic", "キリル文字", "西里尔文", "斯拉夫文"},
    {"Turkish", "トルコ語", "土耳其语", "土耳其文"},
    {"Latin-1, Western Europe", "Latin-1、西欧", "Latin-1，西欧", "Latin-1，西歐"},
    {"Farsi", "ペルシャ語", "波斯语", "波斯文"},
    {"Baltic", "バルト諸語", "波罗的海语言", "波羅的海語言"},
    {"Estonian", "エストニア語", "爱沙尼亚语", "愛沙尼亞文"},
    {"Ukrainian", "ウクライナ語", "乌克兰语", "烏克蘭文"},
    {"Vietnamese", "ベトナム語", "越南语", "越南文"},
    {"Lao", "ラオ語", "老挝语", "寮文"},
    {"Devanagari", "デーバナーガリー文字", "天城文", "天城文"},
    {"Japanese Latin", "日本語英数字", "日语拉丁字母", "日文拉丁字母"},
    {"Japanese Katakana-Kanji", "日本語カタカナ漢字", "日语片假名汉字", "日文片假名漢字"},
    {"Japanese Latin-Kanji", "日本語英数字漢字", "日语拉丁字母汉字", "日文拉丁字母漢字"},
    {"Korean", "韓国語", "韩语", "韓文"},
    {"Simplified Chinese", "簡体字中国語", "简体中文", "簡體中文"},
    {"Traditional Chinese", "繁体字中国語", "繁体中文", "繁體中文"},
    {"Japanese", "日本語", "日语", "日文"},
    {"United States", "米国", "美国", "美國"},
    {"Portuguese", "ポルトガル語", "葡萄牙语", "葡萄牙文"},
    {"Canadian French", "カナダ フランス語", "加拿大法语", "加拿大法文"},
    {"Nordic", "北欧", "北欧", "北歐"},
    {"Russian", "ロシア語", "俄语", "俄文"},
    {"Urdu", "ウルドゥー語", "乌尔都语", "烏都文"},
    {"Belarusian", "ベラルーシ語", "白俄罗斯语", "白俄羅斯文"},
    {"Indian scripts", "インドの文字", "印度文字", "印度文字"},
    {"Hong Kong", "香港", "香港", "香港"},
    {"Latin-3, Southern Europe", "Latin-3、南欧", "Latin-3，南欧", "Latin-3，南歐"},
    {"Latin-4, Northern Europe", "Latin-4、北欧", "Latin-4，北欧", "Latin-4，北歐"},
    {"Latin-9, Western Europe", "Latin-9、西欧", "Latin-9，西欧", "Latin-9，西歐"},
    {"Western Europe", "西欧", "西欧", "西歐"},
    {"PostScript standard", "PostScript 標準", "PostScript 标准", "PostScript 標準"},
    {"English", "英語", "英语", "英文"},
    {"euro", "ユーロ", "欧元", "歐元"},
    {"old code", "旧コード", "旧代码", "舊代碼"},
    {"extended", "拡張", "扩展", "擴充"},
    {"variant", "別版", "变体", "變體"},
};

// How the phrases of one description are joined in each language.
constexpr std::array<const char*, 4> kJoin = {", ", "、", "，", "，"};

// The rows below fill the members by position, so their order matters. The last two may be left
// out; a row with a year but no qualifier has to spell out kNone between them, as the one for
// ibm-9067 does. The pointers refer to string literals, so nothing here is owned or freed.
struct Converter {
  // BuildLists looks only at the first character and cuts the code off up to the blank, so the
  // other digits do not reach a list or a stored value.
  const char* code;
  // Must not contain a blank, because the Code Pages page takes the first word of an item as its
  // name; commas are fine, as in "ibm-37_P100-1995,swaplfnl". Changing a name means that a value
  // stored under the old one no longer selects the item.
  const char* name;
  // ClassesAgree looks for SBCS and DBCS here. The other classes in these tables, ISCII, MBCS and
  // ISO_2022, let a Windows converter go with any server converter.
  const char* cls;
  const char* tag;  // kept as it is in every language (EBCDIC, PC, Windows, ISO 8859-5, ...)
  P region;
  // Any phrase may serve, not only those listed as qualifiers: the ISCII row uses kDevanagari.
  P qualifier = kNone;
  const char* year = nullptr;  // a year that tells a later table from an earlier one
};

// The server converters, single-byte (code 1100) then double-byte (code 1301).
const Converter kServerSingle[] = {
    {"1100", "ibm-37_P100-1995,swaplfnl", "SBCS", "EBCDIC", kUsCanada},
    {"1100", "ibm-273_P100-1995", "SBCS", "EBCDIC", kGermany},
    {"1100", "ibm-277_P100-1995", "SBCS", "EBCDIC", kDenmark},
    {"1100", "ibm-278_P100-1995", "SBCS", "EBCDIC", kFinland},
    {"1100", "ibm-280_P100-1995", "SBCS", "EBCDIC", kItaly},
    {"1100", "ibm-284_P100-1995", "SBCS", "EBCDIC", kSpain},
    {"1100", "ibm-285_P100-1995", "SBCS", "EBCDIC", kUnitedKingdom},
    {"1100", "ibm-290_P100-1995", "SBCS", "EBCDIC", kKatakana},
    {"1100", "ibm-297_P100-1995", "SBCS", "EBCDIC", kFrance},
    {"1100", "ibm-420_X120-1999", "SBCS", "EBCDIC", kArabic},
    {"1100", "ibm-424_P100-1995", "SBCS", "EBCDIC", kHebrew},
    {"1100", "ibm-500_P100-1995", "SBCS", "EBCDIC", kInternational},
    {"1100", "ibm-803_P100-1999", "SBCS", "EBCDIC", kHebrew, kOld},
    {"1100", "ibm-838_P100-1995", "SBCS", "EBCDIC", kThai},
    {"1100", "ibm-870_P100-1995", "SBCS", "EBCDIC", kLatin2},
    {"1100", "ibm-871_P100-1995", "SBCS", "EBCDIC", kIcelandic},
    {"1100", "ibm-875_P100-1995", "SBCS", "EBCDIC", kGreek},
    {"1100", "ibm-1025_P100-1995", "SBCS", "EBCDIC", kCyrillic},
    {"1100", "ibm-1026_P100-1995", "SBCS", "EBCDIC", kTurkish},
    {"1100", "ibm-1047_P100-1995,swaplfnl", "SBCS", "EBCDIC", kLatin1},
    {"1100", "ibm-1097_P100-1995", "SBCS", "EBCDIC", kFarsi},
    {"1100", "ibm-1112_P100-1995", "SBCS", "EBCDIC", kBaltic},
    {"1100", "ibm-1122_P100-1999", "SBCS", "EBCDIC", kEstonian},
    {"1100", "ibm-1123_P100-1995", "SBCS", "EBCDIC", kUkrainian},
    {"1100", "ibm-1130_P100-1997", "SBCS", "EBCDIC", kVietnamese},
    {"1100", "ibm-1132_P100-1998", "SBCS", "EBCDIC", kLao},
    {"1100", "ibm-1137_P100-1999", "SBCS", "EBCDIC", kDevanagari},
    {"1100", "ibm-1140_P100-1997,swaplfnl", "SBCS", "EBCDIC", kUsCanada, kEuro},
    {"1100", "ibm-1141_P100-1997", "SBCS", "EBCDIC", kGermany, kEuro},
    {"1100", "ibm-1142_P100-1997,swaplfnl", "SBCS", "EBCDIC", kDenmark, kEuro},
    {"1100", "ibm-1143_P100-1997,swaplfnl", "SBCS", "EBCDIC", kFinland, kEuro},
    {"1100", "ibm-1144_P100-1997,swaplfnl", "SBCS", "EBCDIC", kItaly, kEuro},
    {"1100", "ibm-1145_P100-1997,swaplfnl", "SBCS", "EBCDIC", kSpain, kEuro},
    {"1100", "ibm-1146_P100-1997,swaplfnl", "SBCS", "EBCDIC", kUnitedKingdom, kEuro},
    {"1100", "ibm-1147_P100-1997,swaplfnl", "SBCS", "EBCDIC", kFrance, kEuro},
    {"1100", "ibm-1148_P100-1997,swaplfnl", "SBCS", "EBCDIC", kInternational, kEuro},
    {"1100", "ibm-1149_P100-1997,swaplfnl", "SBCS", "EBCDIC", kIcelandic, kEuro},
    {"1100", "ibm-1153_P100-1999,swaplfnl", "SBCS", "EBCDIC", kLatin2, kEuro},
    {"1100", "ibm-1154_P100-1999", "SBCS", "EBCDIC", kCyrillic, kEuro},
    {"1100", "ibm-1155_P100-1999", "SBCS", "EBCDIC", kTurkish, kEuro},
    {"1100", "ibm-1156_P100-1999", "SBCS", "EBCDIC", kBaltic, kEuro},
    {"1100", "ibm-1157_P100-1999", "SBCS", "EBCDIC", kEstonian, kEuro},
    {"1100", "ibm-1158_P100-1999", "SBCS", "EBCDIC", kUkrainian, kEuro},
    {"1100", "ibm-1160_P100-1999", "SBCS", "EBCDIC", kThai, kEuro},
    {"1100", "ibm-1164_P100-1999", "SBCS", "EBCDIC", kVietnamese, kEuro},
    {"1100", "ibm-4899_P100-1998", "SBCS", "EBCDIC", kHebrew, kEuro},
    {"1100", "ibm-4971_P100-1999", "SBCS", "EBCDIC", kGreek, kEuro},
    {"1100", "ibm-5123_P100-1999", "SBCS", "EBCDIC", kJapaneseLatin, kEuro},
    {"1100", "ibm-8482_P100-1999", "SBCS", "EBCDIC", kKatakana, kEuro},
    {"1100", "ibm-12712_P100-1998,swaplfnl", "SBCS", "EBCDIC", kHebrew, kExtended},
    {"1100", "ibm-16804_X110-1999,swaplfnl", "SBCS", "EBCDIC", kArabic, kEuro},
    // ids 277 and 278
    {"1100", "ibm-4517_P100-2005", "SBCS", "EBCDIC", kArabic, kExtended},
    {"1100", "ibm-9067_X100-2005", "SBCS", "EBCDIC", kGreek, kNone, "2005"},
};

// A row's position decides its id: the ten rows take 229 to 238. An eleventh would get 239, which
// WindowsIds also hands out, and the Windows converter, written later, would replace it.
const Converter kServerDouble[] = {
    {"1301", "ibm-930_P120-1999", "DBCS", "EBCDIC", kKatakanaKanji},
    {"1301", "ibm-933_P110-1995", "DBCS", "EBCDIC", kKorean},
    {"1301", "ibm-935_P110-1999", "DBCS", "EBCDIC", kSimplifiedChinese},
    {"1301", "ibm-937_P110-1999", "DBCS", "EBCDIC", kTraditionalChinese},
    {"1301", "ibm-939_P120-1999", "DBCS", "EBCDIC", kLatinKanji},
    {"1301", "ibm-1364_P110-1997", "DBCS", "EBCDIC", kKorean, kExtended},
    {"1301", "ibm-1371_P100-1999", "DBCS", "EBCDIC", kTraditionalChinese, kEuro},
    {"1301", "ibm-1388_P103-2001", "DBCS", "EBCDIC", kSimplifiedChinese, kExtended},
    {"1301", "ibm-1390", "DBCS", "EBCDIC", kKatakanaKanji, kEuro},
    {"1301", "ibm-1399", "DBCS", "EBCDIC", kLatinKanji, kEuro},
};

// The Windows converters in table order.
const Converter kWindows[] = {
    {"2100", "ibm-437_P100-1995", "SBCS", "PC", kUnitedStates},
    {"2100", "ibm-850_P100-1995", "SBCS", "PC", kLatin1},
    {"2100", "ibm-851_P100-1995", "SBCS", "PC", kGreek, kOld},
    {"2100", "ibm-852_P100-1995", "SBCS", "PC", kLatin2},
    {"2100", "ibm-855_P100-1995", "SBCS", "PC", kCyrillic},
    {"2100", "ibm-856_P100-1995", "SBCS", "PC", kHebrew},
    {"2100", "ibm-857_P100-1995", "SBCS", "PC", kTurkish},
    {"2100", "ibm-858_P100-1997", "SBCS", "PC", kLatin1, kEuro},
    {"2100", "ibm-860_P100-1995", "SBCS", "PC", kPortuguese},
    {"2100", "ibm-861_P100-1995", "SBCS", "PC", kIcelandic},
    {"2100", "ibm-862_P100-1995", "SBCS", "PC", kHebrew, kVariant},
    {"2100", "ibm-863_P100-1995", "SBCS", "PC", kCanadianFrench},
    {"2100", "ibm-864_X110-1999", "SBCS", "PC", kArabic},
    {"2100", "ibm-865_P100-1995", "SBCS", "PC", kNordic},
    {"2100", "ibm-866_P100-1995", "SBCS", "PC", kRussian},
    {"2100", "ibm-867_P100-1998", "SBCS", "PC", kHebrew, kEuro},
    {"2100", "ibm-868_P100-1995", "SBCS", "PC", kUrdu},
    {"2100", "ibm-869_P100-1995", "SBCS", "PC", kGreek},
    {"2100", "ibm-874_P100-1995", "SBCS", "PC", kThai},
    {"2100", "ibm-1098_P100-1995", "SBCS", "PC", kFarsi},
    {"2100", "ibm-1125_P100-1997", "SBCS", "PC", kUkrainian},
    {"2100", "ibm-1131_P100-1997", "SBCS", "PC", kBelarusian},
    {"2100", "ibm-737_P100-1997", "SBCS", "PC", kGreek, kVariant},
    {"2100", "ibm-775_P100-1996", "SBCS", "PC", kBaltic},
    {"2100", "ibm-720_P100-1997", "SBCS", "PC", kArabic, kVariant},
    {"2100", "ISCII,version=0", "ISCII", "ISCII", kIndianScripts, kDevanagari},
    {"2300", "ibm-942_P12A-1999", "DBCS", "PC", kJapanese},
    {"2300", "ibm-943_P15A-2003", "DBCS", "Shift-JIS", kJapanese},
    {"2300", "ibm-943_P130-1999", "DBCS", "Shift-JIS", kJapanese, kVariant},
    {"2300", "ibm-949_P110-1999", "DBCS", "PC", kKorean},
    {"2300", "ibm-949_P11A-1999", "DBCS", "PC", kKorean, kVariant},
    {"2300", "ibm-950_P110-1999", "DBCS", "Big5", kTraditionalChinese},
    {"2300", "ibm-1363_P11B-1998", "DBCS", "Windows", kKorean},
    {"2300", "ibm-1363_P110-1997", "DBCS", "Windows", kKorean, kVariant},
    {"2300", "ibm-1386_P100-2001", "DBCS", "GBK", kSimplifiedChinese},
    {"2305", "ibm-1375_P100-2003", "DBCS", "Big5-HKSCS", kHongKong},
    {"2305", "ibm-5471_P100-2006", "MBCS", "Big5-HKSCS", kHongKong, kExtended},
    {"4100", "ibm-813_P100-1995", "SBCS", "ISO 8859-7", kGreek},
    {"4100", "ISO-8859-1", "SBCS", "ISO 8859-1", kLatin1},
    {"4100", "ibm-901_P100-1999", "SBCS", "ISO 8859-13", kBaltic, kEuro},
    {"4100", "ibm-902_P100-1999", "SBCS", "ISO 8859", kEstonian, kEuro},
    {"4100", "ibm-912_P100-1995", "SBCS", "ISO 8859-2", kLatin2},
    {"4100", "ibm-913_P100-2000", "SBCS", "ISO 8859-3", kLatin3},
    {"4100", "ibm-914_P100-1995", "SBCS", "ISO 8859-4", kLatin4},
    {"4100", "ibm-915_P100-1995", "SBCS", "ISO 8859-5", kCyrillic},
    {"4100", "ibm-916_P100-1995", "SBCS", "ISO 8859-8", kHebrew},
    {"4100", "ibm-920_P100-1995", "SBCS", "ISO 8859-9", kTurkish},
    {"4100", "ibm-921_P100-1995", "SBCS", "ISO 8859-13", kBaltic},
    {"4100", "ibm-922_P100-1999", "SBCS", "ISO 8859", kEstonian},
    {"4100", "ibm-923_P100-1998", "SBCS", "ISO 8859-15", kLatin9},
    {"4100", "ibm-1006_P100-1995", "SBCS", "ISO", kUrdu},
    {"4100", "ibm-1051_P100-1995", "SBCS", "HP Roman-8", kWestern},
    {"4100", "ibm-1089_P100-1995", "SBCS", "ISO 8859-6", kArabic},
    {"4100", "ibm-1124_P100-1996", "SBCS", "ISO", kUkrainian},
    {"4100", "ibm-1129_P100-1997", "SBCS", "ISO", kVietnamese},
    {"4100", "ibm-1133_P100-1997", "SBCS", "ISO", kLao},
    {"4100", "ibm-1276_P100-1995", "SBCS", "Adobe", kPostScript},
    {"4100", "ibm-4909_P100-1999", "SBCS", "ISO 8859-7", kGreek, kEuro},
    {"4100", "ibm-9005_X100-2005", "SBCS", "ISO 8859-7", kGreek, kNone, "2005"},
    {"4100", "ibm-5012_P100-1999", "SBCS", "ISO 8859-8", kHebrew, kEuro},
    {"4105", "ibm-878_P100-1996", "SBCS", "KOI8-R", kRussian},
    {"4105", "ibm-1162_P100-1999", "SBCS", "Windows", kThai},
    {"4105", "ibm-1250_P100-1995", "SBCS", "Windows", kLatin2},
    {"4105", "ibm-1251_P100-1995", "SBCS", "Windows", kCyrillic},
    {"4105", "ibm-1252_P100-2000", "SBCS", "Windows", kLatin1},
    {"4105", "ibm-1253_P100-1995", "SBCS", "Windows", kGreek},
    {"4105", "ibm-1254_P100-1995", "SBCS", "Windows", kTurkish},
    {"4105", "ibm-1255_P100-1995", "SBCS", "Windows", kHebrew},
    {"4105", "ibm-1256_P110-1997", "SBCS", "Windows", kArabic},
    {"4105", "ibm-1257_P100-1995", "SBCS", "Windows", kBaltic},
    {"4105", "ibm-1258_P100-1997", "SBCS", "Windows", kVietnamese},
    {"4105", "ibm-5346_P100-1998", "SBCS", "Windows", kLatin2, kEuro},
    {"4105", "ibm-5347_P100-1998", "SBCS", "Windows", kCyrillic, kEuro},
    {"4105", "ibm-5348_P100-1997", "SBCS", "Windows", kLatin1, kEuro},
    {"4105", "ibm-5349_P100-1998", "SBCS", "Windows", kGreek, kEuro},
    {"4105", "ibm-5350_P100-1998", "SBCS", "Windows", kTurkish, kEuro},
    {"4105", "ibm-5351_P100-1998", "SBCS", "Windows", kHebrew, kEuro},
    {"4105", "ibm-5352_P100-1998", "SBCS", "Windows", kArabic, kEuro},
    {"4105", "ibm-5353_P100-1998", "SBCS", "Windows", kBaltic, kEuro},
    {"4105", "ibm-5354_P100-1998", "SBCS", "Windows", kVietnamese, kEuro},
    {"4105", "ibm-9447_P100-2002", "SBCS", "Windows", kHebrew, kNone, "2002"},
    {"4105", "ibm-9449_P100-2002", "SBCS", "Windows", kBaltic, kNone, "2002"},
    {"4105", "ibm-1168_P100-2002", "SBCS", "KOI8-U", kUkrainian},
    {"4105", "ibm-9448_X100-2005", "SBCS", "Windows", kArabic, kNone, "2005"},
    {"4403", "ibm-964_P110-1999", "DBCS", "EUC", kTraditionalChinese},
    {"4403", "ibm-970_P110-1995", "DBCS", "EUC", kKorean},
    {"4403", "ibm-1383_P110-1999", "DBCS", "EUC", kSimplifiedChinese},
    {"4403", "ibm-33722_P12A-1999", "DBCS", "EUC", kJapanese},
    {"4403", "ibm-33722_P120-1999", "DBCS", "EUC", kJapanese, kVariant},
    {"4403", "ibm-954_P101-2000", "DBCS", "EUC", kJapanese, kExtended},
    {"5100", "ibm-367_P100-1995", "SBCS", "US-ASCII", kEnglish},
    {"5404", "ISO_2022,locale=ja,version=1", "ISO_2022", "ISO-2022-JP", kJapanese},
    {"5409", "ISO_2022,locale=ko,version=1", "ISO_2022", "ISO-2022-KR", kKorean},
};

// Ids within the Windows ranges that carry no converter. They still need an entry, because
// BuildLists stops at the first id that has none.
constexpr int kPlaceholders[] = {193, 218, 247, 267};
// The first character must not be one of the list codes. "D" is none of them, so BuildLists passes
// over the entry and goes on to the next id.
constexpr const char* kPlaceholderText = "DELETED CONVERTER, don't remove this entry";

// The ids of the Windows converters, in table order: what the other entries leave free.
std::vector<int> WindowsIds() {
  // The ranges below give 64, 16, 5, 1 and 7 ids, 93 in all, which is the number of rows in
  // kWindows. A row added there needs a further id here.
  std::vector<int> ids;
  // Both ends are included. Ids are appended in rising order, and that order pairs them with the
  // rows of kWindows.
  auto range = [&ids](int from, int to) {
    for (int id = from; id <= to; ++id) {
      bool placeholder = false;
      // Once a placeholder matches, the flag stays true for the rest of the loop.
      for (int p : kPlaceholders) placeholder = placeholder || p == id;
      if (!placeholder) ids.push_back(id);
    }
  };
  // Starts right after the first run of server converters, which ends at 162, and stops before the
  // double-byte ones at 229. Without 193 and 218 it gives 64 ids.
  range(163, 228);
  // Resumes after the double-byte server converters and stops before the option words at 256; 247
  // is left out.
  range(239, 255);
  // Resumes after the last option word at 264; 267 is left out. Ids 271 to 275 are not handed out
  // here, nor does AddListEntries set them, so BuildLists gets past them only if the table has
  // entries there from elsewhere.
  range(265, 270);
  // A single id, since 277 and 278 belong to the last two single-byte server converters.
  range(276, 276);
  range(279, 285);
  return ids;
}

// The row for ibm-803 in English gives "1100 ibm-803_P100-1999 - SBCS (EBCDIC Hebrew, old code)".
std::string Entry(const Converter& c, Language language) {
  // The language's number is used directly as a column of kPhrases and kJoin, without a range
  // check. Language therefore has to count from 0 in the order English, Japanese, Simplified
  // Chinese, Traditional Chinese.
  const int l = static_cast<int>(language);
  // The conversion to std::string comes first because two plain character pointers cannot be
  // added.
  std::string d = std::string(c.tag) + " " + kPhrases[c.region][l];
  // The phrase of kNone is empty, so without this test the description would end in a stray
  // separator.
  if (c.qualifier != kNone) d += std::string(kJoin[static_cast<size_t>(l)]) + kPhrases[c.qualifier][l];
  // The year comes last and uses the same separator, so ibm-9067 reads "(EBCDIC Greek, 2005)" in
  // English.
  if (c.year != nullptr) d += std::string(kJoin[static_cast<size_t>(l)]) + c.year;
  // Other code depends on this exact shape. BuildLists cuts at the blank after the code, FirstWord
  // at the blank after the name, and ClassesAgree searches for the class with "- " before it and a
  // blank after it.
  return std::string(c.code) + " " + c.name + " - " + c.cls + " (" + d + ")";
}

}  // namespace

// Assigns by id, so an entry already in the table under one of these ids is replaced and the
// others are kept. Together the steps fill 112 to 285 except 271 to 275. Where two steps claimed
// the same id, the later one would win.
void AddListEntries(Language language, std::map<int, std::string>& table) {
  int id = 112;
  // This is 51, so the rows with index 0 to 50 take the ids 112 to 162.
  const size_t inFirstRange = 162 - 112 + 1;
  for (size_t i = 0; i < std::size(kServerSingle); ++i) {
    // The rows past the first range continue at 277: index 51 gets 277 and index 52 gets 278. A
    // further row would get 279, which the Windows loop below overwrites.
    table[i < inFirstRange ? id++ : static_cast<int>(277 + (i - inFirstRange))] =
        Entry(kServerSingle[i], language);
  }
  // The counter stands at 163 after the first loop, an id that belongs to a Windows converter, so
  // it has to be set anew.
  id = 229;
  for (const Converter& c : kServerDouble) table[id++] = Entry(c, language);
  const std::vector<int> windowsIds = WindowsIds();
  // Both sizes are tested, so a row without an id is dropped instead of reading past the vector.
  // Extra ids would stay unset, and BuildLists would stop at the first of them.
  for (size_t i = 0; i < std::size(kWindows) && i < windowsIds.size(); ++i) {
    // The skipped placeholders shift the numbering: index 29, ibm-949_P110-1999, gets 192, and
    // index 30, ibm-949_P11A-1999, gets 194.
    table[windowsIds[i]] = Entry(kWindows[i], language);
  }
  // Without an entry at 193, BuildLists would stop there and lose the remaining Windows
  // converters, the double-byte server converters and all the option words. The order of this step
  // is free, as no other step uses these ids.
  for (int p : kPlaceholders) table[p] = kPlaceholderText;
  // These words are the same in each language because they are stored as they stand, and Enabling
  // compares the presentation with "LOGICAL". The digits choose the list and are cut off; both 81
  // and 82 go to swapping as well as shaping.
  const char* options[] = {"61 LOGICAL", "62 VISUAL", "63 VISUALTLTR", "71 LTR", "72 RTL",
                           "73 DLTR",    "74 DRTL",   "81 ON",         "82 OFF"};
  // The nine words take 256 to 264, exactly the space between two Windows ranges. A tenth would
  // overwrite the converter at 265, which is already in the table by now.
  id = 256;
  for (const char* o : options) table[id++] = o;
}

}  // namespace zuk::admin

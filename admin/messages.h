// What the settings utility says to its user: the string table in four languages, the language
// the environment chooses, and the message boxes, which go through an interface so that tests
// and the offscreen test hook can take them in place of a window. Toolkit-free.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zuk::admin {

enum class Language { kEnglish, kJapanese, kSimplifiedChinese, kTraditionalChinese };

// The language of the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty:
// "ja" Japanese; "zh" with TW, HK or MO (or a Hant script) Traditional Chinese, other "zh"
// Simplified Chinese; English for anything else, C and POSIX included.
Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);
Language LanguageFromEnvironment();

// Numbered entries of the table.
inline constexpr int kCaptionId = 111;
inline constexpr int kRegistryErrorTitleId = 271;
inline constexpr int kRegistryErrorId = 272;
inline constexpr int kKeyMissingId = 273;
inline constexpr int kConverterConflictId = 274;
inline constexpr int kConverterErrorTitleId = 275;

// The entry with the id in the language's table, or null when the table has none.
const std::string* TableString(Language language, int id);
// The entry, or an empty text when there is none.
std::string TableText(Language language, int id);

// Texts of the program's own (not numbered in the table): prompts of a refused field.
enum class OwnText { kRangePrompt };
std::string Own(Language language, OwnText which);

// Fills a template's placeholders in turn: "%s" takes the next text, "%ld" and "%u" the next
// number, "%%" is a percent sign. Arguments are only ever inserted, never read as formats.
struct FormatArg {
  FormatArg(std::string_view t) : text(t) {}
  FormatArg(const char* t) : text(t) {}
  FormatArg(const std::string& t) : text(t) {}
  FormatArg(int64_t n) : text(std::to_string(n)) {}
  FormatArg(int n) : text(std::to_string(n)) {}
  FormatArg(uint32_t n) : text(std::to_string(n)) {}
  std::string text;
};
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

// One message box: the id of its text in the table (0 for a prompt of the program's own), the
// id of its title and the formatted text.
struct Message {
  int id = 0;
  int titleId = kCaptionId;
  std::string text;
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void Show(const Message& message) = 0;
};

}  // namespace zuk::admin

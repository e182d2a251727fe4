// The lexer of the configuration language (CnfgLex). It reads the record's input, a text file
// or a text in memory, one character at a time and delivers one token per call: in the plain
// mode keywords, words, numbers, times, strings and the characters = < > /, in the text mode
// the rest of a line. Each token lives in a 512-byte buffer from the record's arena; a longer
// word, a missing buffer and a failed read are tokens of their own, so the parse can fail.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "foundation/config_internal.h"
#include "foundation/config_language.h"
#include "foundation/files_internal.h"
#include "zuk_files.h"

namespace zuk::config {

namespace {

constexpr const char* kKeywordTexts[] = {
#define ZUK_CNFG_TEXT(name) #name,
    ZUK_CNFG_KEYWORDS(ZUK_CNFG_TEXT)
#undef ZUK_CNFG_TEXT
};

// The keyword table, with the four one-character words that map to their own tokens.
const std::unordered_map<std::string_view, int>& Table() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, int>();
    for (int i = 0; i < kKeywordCount; ++i) t->emplace(kKeywordTexts[i], CNFG_TOKEN_KEYWORD + i);
    for (const char* c : {"=", "<", ">", "/"}) t->emplace(c, c[0]);
    return t;
  }();
  return *table;
}

constexpr int kEnd = -1;
constexpr int kReadError = -2;

int ReadChar(ConfigRecord* r) {
  if (r->inputFile != nullptr) {
    StatusBlock st;
    const int c = LDfgetc(&st, r->inputFile);
    if (c >= 0) return c;
    return st.SpcRC == ZUK_SPCRC(ZUK_COMP_FILES, LD_RSN_EOF) ? kEnd : kReadError;
  }
  if (r->text == nullptr) return kEnd;
  const unsigned char c = static_cast<unsigned char>(r->text[r->textPosition]);
  if (c == 0) return kEnd;
  ++r->textPosition;
  return c;
}

void Unread(ConfigRecord* r, int c) {
  if (r->inputFile != nullptr) {
    StatusBlock st;
    LDungetc(&st, c, r->inputFile);
  } else if (r->textPosition > 0) {
    --r->textPosition;
  }
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// atoi of the runtime: strtol's value taken as a 32-bit number.
int32_t Atoi(const char* s) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(s, nullptr, 10)));
}

// The milliseconds of a unit letter that follows a digit, or 0 when the word has none.
uint32_t UnitScale(std::string_view w) {
  for (size_t i = 1; i < w.size(); ++i) {
    if (!IsDigit(w[i - 1])) continue;
    const char c = w[i];
    const bool last = i + 1 == w.size();
    if (c == 'M' || c == 'm') {
      if (last) return 60000;
      if (w[i + 1] == 's' || (w[i + 1] == 'S' && i + 2 == w.size())) return 1;
    } else if ((c == 'S' || c == 's') && last) {
      return 1000;
    } else if ((c == 'H' || c == 'h') && last) {
      return 3600000;
    }
  }
  return 0;
}

int Classify(const char* word, size_t length, bool string, int mode, CnfgValue* value) {
  value->number = 0;
  if (mode != 0) return CNFG_TOKEN_TEXT;
  if (string) return CNFG_TOKEN_STRING;
  const std::string_view w(word, length);
  if (auto it = Table().find(w); it != Table().end()) return it->second;
  if (length > 0 && (IsLetter(word[0]) || word[0] == '(')) return CNFG_TOKEN_WORD;
  bool digits = true;
  for (char c : w) digits = digits && IsDigit(c);
  if (digits) {
    value->number = Atoi(word);
    return CNFG_TOKEN_NUMBER;
  }
  if (const uint32_t scale = UnitScale(w)) {
    const uint32_t leading = static_cast<uint32_t>(std::strtoul(word, nullptr, 10));
    value->number = static_cast<int32_t>(leading * scale);
    return CNFG_TOKEN_TIME;
  }
  return CNFG_TOKEN_WORD;
}

}  // namespace

const char* KeywordText(int token) {
  const int i = token - CNFG_TOKEN_KEYWORD;
  return i >= 0 && i < kKeywordCount ? kKeywordTexts[i] : "";
}

}  // namespace zuk::config

using namespace zuk::config;

extern "C" ZUK_API int CnfgLex(ConfigRecord* r, CnfgValue* value, int mode) {
  if (r == nullptr || value == nullptr) return CNFG_TOKEN_END;
  value->number = 0;
  value->text = nullptr;
  auto* buffer = static_cast<char*>(AArsPrivateSpace(&r->arena, kTokenBuffer));
  if (buffer == nullptr) return CNFG_TOKEN_NO_MEMORY;
  buffer[0] = '\0';
  value->text = buffer;
  const bool text = mode != 0;
  size_t length = 0;
  bool begun = false, string = false, quoted = false, pending = false;
  auto deliver = [&] {
    buffer[length] = '\0';
    return Classify(buffer, length, string, mode, value);
  };
  auto single = [&](int c) {
    buffer[0] = static_cast<char>(c);
    buffer[1] = '\0';
    return c;
  };
  for (;;) {
    const int c = ReadChar(r);
    if (c == kReadError) return CNFG_TOKEN_READ_ERROR;
    if (c == kEnd || c == 0) {
      // A NUL of a file ends a word like the end of input, and ends the input outside one.
      if (begun) return deliver();
      return CNFG_TOKEN_END;
    }
    if (quoted && c != '\'' && c != '\n') {
      if (length + 1 >= kTokenBuffer) return CNFG_TOKEN_TOO_LONG;
      buffer[length++] = static_cast<char>(c);
      continue;
    }
    bool add = false;
    switch (c) {
      case '\n':
        ++r->lineCounter;
        if (pending) {
          pending = false;
          continue;
        }
        if (begun) return deliver();
        continue;
      case ' ':
      case '\t':
        if (!begun) continue;
        if (!text) return deliver();
        buffer[length] = ' ';
        if (length + 1 >= kTokenBuffer) return CNFG_TOKEN_TOO_LONG;
        ++length;
        continue;
      case ',':
        if (text) {
          add = true;
          break;
        }
        if (begun) return deliver();
        continue;
      case '=':
      case '>':
        if (text) {
          add = true;
          break;
        }
        if (!begun) return single(c);
        Unread(r, c);
        return deliver();
      case '<':
      case '/':
        if (!text && !begun) return single(c);
        add = true;
        break;
      case '*':
        for (int d = ReadChar(r); d != '\n'; d = ReadChar(r)) {
          if (d == kEnd) break;
          if (d == kReadError) return CNFG_TOKEN_READ_ERROR;
        }
        ++r->lineCounter;
        continue;
      case '"':
        if (!begun) {
          begun = string = true;
          continue;
        }
        if (string) return deliver();
        add = true;
        break;
      case '\'':
        quoted = !quoted;
        if (quoted) {
          begun = true;
          continue;
        }
        return deliver();
      case '\\':
        if (!pending) {
          pending = true;
          continue;
        }
        pending = false;
        add = true;
        break;
      default:
        add = true;
        break;
    }
    if (add) {
      if (length + 1 >= kTokenBuffer) return CNFG_TOKEN_TOO_LONG;
      buffer[length++] = static_cast<char>(c);
      begun = true;
    }
  }
}

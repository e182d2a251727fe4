// Escape clauses and statement classification. Quotes are followed as SQL reads them: an
// apostrophe opens a literal that only an apostrophe closes, a double quote an identifier that
// only a double quote closes; a doubled quote inside either closes and reopens it at once, so
// it needs no case of its own. Shift-out and shift-in bytes of mixed EBCDIC text nest.
#include "odbc/statement/escape.h"

#include <cctype>
#include <cstring>

#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "zuk_storage.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeNullText = 0x560055;
constexpr uint32_t kNativeBadLength = 0x560072;
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr int64_t kNts = -3;
constexpr char kShiftOut = 0x0E;
constexpr char kShiftIn = 0x0F;

// Where a scan stands: inside a literal, an identifier, or neither.
struct QuoteState {
  char open = 0;  // '\'' or '"' while inside one
  bool step(char c) {
    if (open != 0) {
      if (c == open) open = 0;
      return false;
    }
    if (c == '\'' || c == '"') {
      open = c;
      return false;
    }
    return true;  // the character stands outside quotes
  }
};

bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The first '}' from the brace on that stands outside quotes; length when there is none.
size_t ClosingBrace(const char* text, size_t length, size_t brace) {
  QuoteState q;
  for (size_t i = brace + 1; i < length; ++i) {
    if (q.step(text[i]) && text[i] == '}') return i;
  }
  return length;
}

bool StartsWith(const char* text, size_t length, size_t at, const char* word) {
  size_t n = std::strlen(word);
  if (at + n > length) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Upper(text[at + i]) != Upper(word[i])) return false;
  }
  return true;
}

}  // namespace

void ParseEscape(char* text, size_t length, size_t brace, uint8_t* kind) {
  size_t close = ClosingBrace(text, length, brace);
  if (close == length) return;
  size_t p = brace + 1;
  while (p < close && Blank(text[p])) ++p;
  if (StartsWith(text, close, p, "oj ") || StartsWith(text, close, p, "?=") ||
      StartsWith(text, close, p, "ts") || StartsWith(text, close, p, "d ") ||
      StartsWith(text, close, p, "d'") || StartsWith(text, close, p, "t ") ||
      StartsWith(text, close, p, "t'")) {
    if (text[p] == '?') *kind = kKindCallReturn;
    bool quoteFollows = text[p + 1] == '\'';
    text[p] = ' ';
    if (!quoteFollows) text[p + 1] = ' ';
    text[brace] = ' ';
    text[close] = ' ';
    return;
  }
  char word[9] = {};
  for (size_t i = 0; i < 8 && p + i < close && !Blank(text[p + i]); ++i) word[i] = Upper(text[p + i]);
  if (std::strcmp(word, "CALL") == 0 || std::strcmp(word, "ESCAPE") == 0) {
    text[brace] = ' ';
    text[close] = ' ';
  }
}

void ProcessEscapes(char* text, size_t length, uint8_t* kind) {
  QuoteState q;
  for (size_t i = 0; i < length; ++i) {
    // A rewritten clause leaves blanks and its own quotes: the scan goes on over them.
    if (q.step(text[i]) && text[i] == '{') ParseEscape(text, length, i, kind);
  }
}

void StripEscapes(char* text, size_t length) {
  QuoteState q;
  int shift = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (q.open == 0 && c == kShiftOut) {
      ++shift;
      continue;
    }
    if (q.open == 0 && c == kShiftIn) {
      if (shift > 0) --shift;
      continue;
    }
    if (shift > 0) continue;
    if (!q.step(c)) continue;
    if (c == '{') {
      text[i] = ' ';
      if (i + 2 < length && Upper(text[i + 1]) == 'F' && Upper(text[i + 2]) == 'N') {
        text[i + 1] = text[i + 2] = ' ';
        i += 3;  // the character after "fn" is passed over
      }
    } else if (c == '}') {
      text[i] = ' ';
    }
  }
}

uint8_t ClassifyStatement(const char* text, size_t length) {
  size_t p = 0;
  while (length - p > 8 && (Blank(text[p]) || text[p] == '(' || text[p] == '{')) ++p;
  char word[8];
  for (size_t i = 0; i < 8; ++i) word[i] = p + i < length ? Upper(text[p + i]) : ' ';
  struct Word {
    const char* text;
    size_t length;
    uint8_t kind;
  };
  static constexpr Word kWords[] = {
      {"SELECT", 6, kKindSelect}, {"INSERT", 6, kKindInsert}, {"UPDATE", 6, kKindUpdate},
      {"DELETE", 6, kKindDelete}, {"REVOKE", 6, kKindRevoke}, {"COMMIT", 6, kKindCommit},
      {"CALL", 4, kKindCall},     {"GRANT", 5, kKindGrant},   {"ROLLBACK", 8, kKindRollback},
  };
  for (const Word& w : kWords) {
    if (std::memcmp(word, w.text, w.length) == 0) return w.kind;
  }
  return kKindOther;
}

void FreeStatementText(StatementRecord* s) {
  if (s->sqlText == nullptr) return;
  StatusBlock st;
  ASPoolFree(&st, s->h.pool, s->sqlText);
  s->sqlText = nullptr;
  s->sqlTextLength = 0;
}

bool SetStatementText(StatementRecord* s, const char* text, int64_t length) {
  if (text == nullptr) {
    PostDiag(&s->h, SqlState::kHY009, kError, kNativeNullText);
    return false;
  }
  if (length == kNts) length = static_cast<int64_t>(std::strlen(text));
  if (length < 1) {
    PostDiag(&s->h, SqlState::kHY090, kError, kNativeBadLength);
    return false;
  }
  FreeStatementText(s);
  StatusBlock st;
  auto* copy = static_cast<char*>(ASPoolAlloc(&st, s->h.pool, static_cast<uint64_t>(length) + 1));
  if (copy == nullptr) {
    PostDiag(&s->h, SqlState::kHY001, kError, kNativeNoStorage);
    return false;
  }
  std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  s->sqlText = copy;
  s->sqlTextLength = static_cast<uint64_t>(length);
  uint8_t kind = kKindOther;
  if (s->noscan == 0) ProcessEscapes(copy, static_cast<size_t>(length), &kind);
  s->kind = kind != kKindOther ? kind : ClassifyStatement(text, static_cast<size_t>(length));
  return true;
}

}  // namespace zuk::odbc

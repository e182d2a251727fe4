// Diagnostic texts, composed when they are read: the prefix, the server mark, the name of the
// function running on the handle, the severity word and the native code, then the catalogue
// message with the record's tokens (or the fallbacks when the catalogue has no text).
#include "odbc/diagnostics/diag_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/diagnostics/message_lookup.h"
#include "zuk_codepage.h"
#include "zuk_status.h"

namespace zuk::odbc {

namespace {

// SQLCODEs whose catalogue message explains them (the number is the magnitude's decimal
// digits read as hexadecimal).
constexpr int kExplainedSqlcodes[] = {
    -4911, -4910, -4909, -4908, -4907, -4906, -4905, -4904, -4903, -4902, -4901, -904, -870,
    -817,  -811,  -804,  -803,  -802,  -682,  -681,  -644,  -638,  -637,  -612,  -607, -604,
    -602,  -601,  -551,  -542,  -537,  -530,  -519,  -518,  -517,  -516,  -514,  -504, -502,
    -501,  -469,  -444,  -421,  -420,  -419,  -416,  -415,  -412,  -408,  -407,  -405, -402,
    -401,  -338,  -313,  -312,  -305,  -304,  -303,  -302,  -301,  -300,  -208,  -206, -205,
    -204,  -203,  -199,  -185,  -183,  -182,  -181,  -171,  -170,  -158,  -156,  -153, -151,
    -150,  -138,  -134,  -129,  -127,  -126,  -125,  -122,  -121,  -120,  -119,  -117, -113,
    -112,  -109,  -107,  -104,  -102,  -84,   -60};

bool Explained(int sqlcode) {
  return std::find(std::begin(kExplainedSqlcodes), std::end(kExplainedSqlcodes), sqlcode) !=
         std::end(kExplainedSqlcodes);
}

uint32_t ExplainingMessage(int sqlcode) {
  uint32_t magnitude = static_cast<uint32_t>(sqlcode < 0 ? -static_cast<int64_t>(sqlcode) : sqlcode);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", magnitude);
  return static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
}

// The SQLCA the handle holds now: a statement's last reply, else its connection's.
const SQLCA* CurrentSqlca(HandleHeader* h) {
  if (h->type == kDescriptor && h->state != kExplicitDescriptor) h = h->parent;
  if (h != nullptr && h->type == kStatement) return &reinterpret_cast<StatementRecord*>(h)->lastSqlca;
  ConnectionRecord* c = h != nullptr ? ConnectionOf(h) : nullptr;
  return c != nullptr ? &c->lastSqlca : nullptr;
}

bool OdbcVersion2(HandleHeader* h) {
  EnvironmentRecord* env = RootEnvironment(h);
  return env != nullptr && env->odbcVersion == 2;
}

constexpr size_t kTokenWorkArea = 512;
constexpr size_t kTokenMost = 256;

// The server's tokens in the client's code page: each NUL-separated token converted with the
// connection's converters into the work area, each followed by a NUL; a token that does not
// convert is kept as it came. False when the next token would not fit in the area.
bool ConvertTokens(NlsHandle* nls, const char* tokens, size_t length, char (&area)[kTokenWorkArea],
                   size_t* used) {
  *used = 0;
  for (size_t start = 0; start < length;) {
    size_t end = start;
    while (end < length && tokens[end] != '\0') ++end;
    char source[kTokenMost + 1];
    const size_t n = std::min(end - start, kTokenMost);
    std::memcpy(source, tokens + start, n);
    source[n] = '\0';
    char converted[kTokenWorkArea];
    StatusBlock st;
    ZukStatusClear(&st);
    uint16_t truncated = 0;
    // The fixed tables (a handle without converters) leave the output length as it was: the
    // converted token then ends at its zero byte.
    constexpr uint32_t kLengthUntold = UINT32_MAX;
    uint32_t written = kLengthUntold;
    const char* piece = source;
    size_t pieceLength = n;
    if (VHNLSDCN(&st, nls, source, static_cast<uint16_t>(sizeof converted), converted, &truncated,
                 sizeof converted - 1, &written) == 1) {
      if (truncated != 0) return false;
      piece = converted;
      pieceLength = written == kLengthUntold ? strnlen(converted, sizeof converted - 1)
                                             : std::min<size_t>(written, sizeof converted - 1);
    }
    if (*used + pieceLength + 1 > kTokenWorkArea) return false;
    std::memcpy(area + *used, piece, pieceLength);
    *used += pieceLength;
    area[(*used)++] = '\0';
    start = end + 1;
  }
  return true;
}

// The catalogue text with the record's tokens, converted from the server's code page when the
// record's connection has converters; tokens that would overflow the work area leave the text
// without substitution.
void AppendWithTokens(BoundedText& out, HandleHeader* h, const DiagRecord* r, const std::string& templ) {
  const size_t length = std::min<size_t>(r->tokenLength, kTokenBytes);
  ConnectionRecord* c = h != nullptr ? ConnectionOf(h) : nullptr;
  if (c == nullptr || c->converters == nullptr || length == 0) {
    AppendSubstituted(out, r->tokens, length, templ);
    return;
  }
  char area[kTokenWorkArea];
  size_t used = 0;
  if (ConvertTokens(c->converters, r->tokens, length, area, &used)) {
    AppendSubstituted(out, area, used, templ);
  } else {
    out.Append(templ);
  }
}

void AppendPrefix(BoundedText& t, HandleHeader* h, bool server) {
  t.Append(kDriverPrefix);
  if (server) t.Append(kServerMark);
  t.Append(" ");
  t.Append(ApiName(ApiIdOf(h)));
  t.Append(" - ");
}

}  // namespace

BoundedText::BoundedText(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
  if (capacity_ > 0) buffer_[0] = '\0';
}

void BoundedText::Append(std::string_view text) {
  if (capacity_ == 0) return;
  size_t room = capacity_ - 1 - length_;
  size_t n = std::min(room, text.size());
  if (n > 0) std::memcpy(buffer_ + length_, text.data(), n);
  length_ += n;
  buffer_[length_] = '\0';
}

void BoundedText::AppendF(const char* format, ...) {
  char piece[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(piece, sizeof piece, format, ap);
  va_end(ap);
  if (n > 0) Append(std::string_view(piece, std::min<size_t>(static_cast<size_t>(n), sizeof piece - 1)));
}

void AppendSubstituted(BoundedText& out, const char* tokens, size_t tokenLength,
                       std::string_view templ) {
  // Token k (1-based) starts at the area's beginning or after a zero byte inside the length.
  std::string_view list[kTokenBytes + 1];
  size_t count = 0;
  for (size_t start = 0; tokenLength > 0 && start < tokenLength && count < kTokenBytes;) {
    size_t end = start;
    while (end < tokenLength && tokens[end] != '\0') ++end;
    list[count++] = std::string_view(tokens + start, end - start);
    start = end + 1;
  }
  auto digit = [&](size_t i) { return i < templ.size() && templ[i] >= '0' && templ[i] <= '9'; };
  auto dollarS = [&](size_t i) { return i + 1 < templ.size() && templ[i] == '$' && templ[i + 1] == 's'; };
  size_t i = 0;
  while (i < templ.size()) {
    size_t pct = templ.find('%', i);
    if (pct == std::string_view::npos) {
      out.Append(templ.substr(i));
      return;
    }
    out.Append(templ.substr(i, pct - i));
    size_t number = 0, markerEnd = 0;
    if (digit(pct + 1) && dollarS(pct + 2)) {
      number = static_cast<size_t>(templ[pct + 1] - '0');
      markerEnd = pct + 4;
    } else if (digit(pct + 1) && digit(pct + 2) && dollarS(pct + 3)) {
      number = static_cast<size_t>((templ[pct + 1] - '0') * 10 + (templ[pct + 2] - '0'));
      markerEnd = pct + 5;
    }
    if (number >= 1 && number <= count) {
      out.Append(list[number - 1]);
      i = markerEnd;
    } else {
      out.Append("%");
      i = pct + 1;
    }
  }
}

size_t FormatDiagText(HandleHeader* h, const DiagRecord* r, char out[kDiagTextArea]) {
  BoundedText t(out, kDiagTextArea);
  AppendPrefix(t, h, r->serverFlag != 0);
  if (r->nativeCode == kNativeInitFailed) {
    t.AppendF(" x%08X. ", kNativeInitFailed);
    if (r->text != nullptr) t.Append(r->text);
    return t.length();
  }
  uint32_t severity = r->severityLetter == 'W'   ? kNativeSeverityWarning
                      : r->severityLetter == 'I' ? kNativeSeverityInfo
                                                 : kNativeSeverityError;
  std::string text;
  if (CatalogueText(severity, &text)) {
    t.Append(text);
    t.AppendF(" x%08X. ", r->nativeCode);
  } else {
    t.AppendF("Error code: x%08X. ", r->nativeCode);
  }
  if (r->nativeCode == 0) return t.length();
  auto native = static_cast<int32_t>(r->nativeCode);
  uint32_t number = native < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(native)) : r->nativeCode;
  if (CatalogueText(number, &text)) {
    AppendWithTokens(t, h, r, text);
  } else if (CatalogueText(kNativeNoMessage, &text)) {
    t.Append(text);
  } else {
    t.Append("Message look-up failed.");
  }
  if (r->text != nullptr) {
    t.Append(" ");
    t.Append(r->text);
  }
  return t.length();
}

size_t FormatServerDiagText(HandleHeader* h, const DiagRecord* r, char* sqlState,
                            char out[kDiagTextArea]) {
  BoundedText t(out, kDiagTextArea);
  AppendPrefix(t, h, true);
  std::string text;
  t.Append(CatalogueText(kNativeServerError, &text) ? std::string_view(text)
                                                    : "Please look-up SQLCODE: ");
  const SQLCA* sqlca = CurrentSqlca(h);
  int sqlcode = sqlca != nullptr ? sqlca->sqlcode : 0;
  t.AppendF(" %d. ", sqlcode);
  if (Explained(sqlcode) && CatalogueText(ExplainingMessage(sqlcode), &text)) {
    AppendWithTokens(t, h, r, text);
  }
  if (sqlState != nullptr) {
    if (sqlcode == -206) std::memcpy(sqlState, "42S22", 6);
    if (sqlcode == -204) std::memcpy(sqlState, "42S02", 6);
    if (sqlcode == -104 && OdbcVersion2(h)) std::memcpy(sqlState, "37000", 6);
  }
  return t.length();
}

size_t ComposeRecordText(HandleHeader* h, const DiagRecord* r, char* sqlState,
                         char out[kDiagTextArea]) {
  return r->nativeCode == kNativeServerError ? FormatServerDiagText(h, r, sqlState, out)
                                             : FormatDiagText(h, r, out);
}

}  // namespace zuk::odbc

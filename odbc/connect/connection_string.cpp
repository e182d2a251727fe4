// Connection strings: a scan that takes the string apart pair by pair, so that a keyword is
// only ever found as a whole keyword of its own pair, never inside another pair's value, and
// the writer of the completed string that keeps every value inside its own pair.
#include "odbc/connect/connection_string.h"

#include <strings.h>

namespace zuk::odbc {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a braced value from text[at] (the opening brace); returns the position behind the
// pair (after its ";" or at the end).
size_t ReadBraced(std::string_view text, size_t at, SecretText& value) {
  size_t i = at + 1;
  size_t start = i;
  while (i < text.size()) {
    if (text[i] == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        value.Append(text.substr(start, i + 1 - start));
        i += 2;
        start = i;
        continue;
      }
      value.Append(text.substr(start, i - start));
      // Whatever follows the closing brace up to the next ";" belongs to no value.
      size_t end = text.find(';', i + 1);
      return end == std::string_view::npos ? text.size() : end + 1;
    }
    ++i;
  }
  value.Append(text.substr(start));
  return text.size();
}

bool NeedsBraces(std::string_view v) {
  if (v.empty()) return false;
  if (Blank(v.front()) || Blank(v.back())) return true;
  return v.find_first_of(";{}") != std::string_view::npos;
}

}  // namespace

std::vector<ConnectionPair> SplitConnectionString(std::string_view text) {
  std::vector<ConnectionPair> pairs;
  size_t i = 0;
  while (i < text.size()) {
    size_t equals = text.find('=', i);
    size_t semicolon = text.find(';', i);
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      // A part without "=": nothing to take.
      if (semicolon == std::string_view::npos) break;
      i = semicolon + 1;
      continue;
    }
    ConnectionPair pair;
    pair.keyword = std::string(Trim(text.substr(i, equals - i)));
    size_t v = equals + 1;
    while (v < text.size() && Blank(text[v])) ++v;
    if (v < text.size() && text[v] == '{') {
      i = ReadBraced(text, v, pair.value);
    } else {
      size_t end = text.find(';', v);
      if (end == std::string_view::npos) end = text.size();
      pair.value.Assign(text.substr(v, end - v));
      i = end == text.size() ? end : end + 1;
    }
    if (!pair.keyword.empty()) pairs.push_back(std::move(pair));
  }
  return pairs;
}

const ConnectionPair* FindConnectionKeyword(const std::vector<ConnectionPair>& pairs,
                                            std::string_view keyword) {
  for (const ConnectionPair& p : pairs) {
    if (p.keyword.size() == keyword.size() &&
        strncasecmp(p.keyword.data(), keyword.data(), keyword.size()) == 0) {
      return &p;
    }
  }
  return nullptr;
}

void AppendConnectionPair(SecretText& out, std::string_view keyword, std::string_view value) {
  out.Append(keyword);
  out.Append("=");
  if (!NeedsBraces(value)) {
    out.Append(value);
  } else {
    out.Append("{");
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '}') continue;
      out.Append(value.substr(start, i + 1 - start));
      out.Append("}");
      start = i + 1;
    }
    out.Append(value.substr(start));
    out.Append("}");
  }
  out.Append(";");
}

}  // namespace zuk::odbc

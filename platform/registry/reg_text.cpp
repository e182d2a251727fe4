// Letter-case folding, key-path checks, string escapes and UTF-8/UTF-16LE conversion for
// the settings store.
#include "platform/registry/reg_text.h"

namespace zuk::registry {

// Does not depend on the locale. The bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z'
// and pass unchanged.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Gives the same answer as comparing two Fold() results, without building the strings. Folding
// never changes the length, so different sizes settle it at once.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool NormalizePath(std::string_view in, std::string* out) {
  size_t b = 0, e = in.size();
  while (b < e && in[b] == '\\') ++b;
  while (e > b && in[e - 1] == '\\') --e;
  std::string_view p = in.substr(b, e - b);
  if (p.empty()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\0' || c == '\n' || c == '\r') return false;
    if (c == '\\' && i + 1 < p.size() && p[i + 1] == '\\') return false;  // an empty component
  }
  out->assign(p);
  return true;
}

bool IsWithin(std::string_view inner, std::string_view outer) {
  if (inner.size() < outer.size() || !EqualFold(inner.substr(0, outer.size()), outer))
    return false;
  // The backslash test keeps siblings apart: A\Bc starts with A\B but does not lie below it.
  return inner.size() == outer.size() || inner[outer.size()] == '\\';
}

// Escapes just the two characters that Parser::quoted() unescapes, so the text reads back
// unchanged.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// After a broken surrogate pair *out holds the text decoded up to it, so use it only on success.
bool Utf16ToUtf8(const uint8_t* data, size_t length, std::string* out) {
  if (length % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < length; i += 2) {
    uint32_t u = data[i] | (static_cast<uint32_t>(data[i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= length) return false;
      uint32_t lo = data[i + 2] | (static_cast<uint32_t>(data[i + 3]) << 8);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      // Skips the low half; the loop's own step skips the high one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
    if (u < 0x80) {
      *out += static_cast<char>(u);
    } else if (u < 0x800) {
      *out += static_cast<char>(0xC0 | (u >> 6));
      *out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      *out += static_cast<char>(0xE0 | (u >> 12));
      *out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (u >> 18));
      *out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return true;
}

// On failure the units of the characters before the bad one remain appended to *out.
bool Utf8ToUtf16(std::string_view s, std::vector<uint8_t>* out) {
  auto unit = [out](uint32_t u) {
    out->push_back(static_cast<uint8_t>(u));
    out->push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t u;
    size_t n;
    if (c < 0x80) {
      u = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      u = c & 0x1Fu, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      u = c & 0x0Fu, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      u = c & 0x07u, n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      uint8_t cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      u = (u << 6) | (cc & 0x3Fu);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses characters written longer than necessary, such as C0 80 for 0, and surrogates
    // encoded as characters. kMin is indexed by the sequence length.
    if (u < kMin[n] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    if (u >= 0x10000) {
      u -= 0x10000;
      // The reverse of the pairing in Utf16ToUtf8(): 0x1F600 leaves 0xF600, which splits into D83D
      // and DE00.
      unit(0xD800 + (u >> 10));
      unit(0xDC00 + (u & 0x3FF));
    } else {
      unit(u);
    }
    i += n;
  }
  return true;
}

}  // namespace zuk::registry

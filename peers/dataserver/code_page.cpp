// Conversions between UTF-8 and the server's EBCDIC code page over the conversion front end
// (CnvInit, CnvConvert), one converter pair for each direction. A single-byte code page takes
// one byte a character; the mixed one at most two bytes and a shift byte on each side of a
// double-byte run, so that twice the input's length bounds the output.
#include "code_page.h"

#include <cstring>
#include <vector>

#include "zuk_codepage.h"

namespace zds {

namespace {

constexpr uint32_t kUtf8Ccsid = 1208;
constexpr uint32_t kMixedCcsid = 939;
constexpr uint32_t kQuiet = 99;  // no front-end event reaches the log at this trace level
constexpr char kDoubleSubstitute = '\xFE';  // 0xFEFE, the double-byte substitute character
constexpr std::string_view kNextLine = "\xC2\x85";  // U+0085 in UTF-8

std::string convert(NlsHandle* handle, std::string_view in, uint64_t room) {
  if (in.empty()) return {};
  std::vector<char> out(room);
  StatusBlock st;
  uint64_t written = 0;
  NlsHandle* h = handle;
  if (!CnvConvert(&st, nullptr, &h, in.data(), in.size(), out.data(), out.size(), &written,
                  kQuiet))
    return {};
  return std::string(out.data(), written);
}

// ASCII characters of a text that goes into a graphic value take their full-width forms
// (U+3000 for the blank, U+FF01 ... U+FF5E for the rest); other bytes stay as they are.
std::string fullWidth(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x20) {
      out += "\xE3\x80\x80";
    } else if (c > 0x20 && c < 0x7F) {
      const uint32_t cp = 0xFF01u + (c - 0x21u);
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

bool SupportedCcsid(uint32_t ccsid) {
  return ccsid == 37 || ccsid == 1047 || ccsid == kMixedCcsid;
}

CodePage::CodePage(uint32_t ccsid) : ccsid_(ccsid), mixed_(ccsid == kMixedCcsid) {
  StatusBlock st;
  if (!SupportedCcsid(ccsid)) return;
  if (!CnvInit(&st, nullptr, &toServer_, kUtf8Ccsid, ccsid, kQuiet)) toServer_ = nullptr;
  if (!CnvInit(&st, nullptr, &toUtf8_, ccsid, kUtf8Ccsid, kQuiet)) toUtf8_ = nullptr;
  if (toServer_ == nullptr) return;
  // The table of the ASCII characters, from the converter itself: NUL stays NUL.
  char all[127];
  for (int c = 1; c < 128; ++c) all[c - 1] = static_cast<char>(c);
  const std::string mapped = toServer(std::string_view(all, sizeof all));
  if (mapped.size() != sizeof all) return;
  for (int c = 1; c < 128; ++c) ascii_[c] = mapped[static_cast<size_t>(c - 1)];
  asciiTable_ = true;
}

CodePage::~CodePage() {
  StatusBlock st;
  if (toServer_ != nullptr) CnvTerm(&st, nullptr, &toServer_, kQuiet);
  if (toUtf8_ != nullptr) CnvTerm(&st, nullptr, &toUtf8_, kQuiet);
}

std::string CodePage::toServer(std::string_view utf8) const {
  // A character of one or more UTF-8 bytes becomes one byte, or two and a shift byte each side.
  return convert(toServer_, utf8, (mixed_ ? 2 : 1) * uint64_t{utf8.size()} + 4);
}

bool CodePage::asciiToServer(std::string_view utf8, uint8_t* out) const {
  if (!asciiTable_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  // Eight bytes at a time: one of them at 0x80 or above makes the text other than ASCII.
  size_t k = 0;
  uint64_t high = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    high |= w;
  }
  for (; k < n; ++k) high |= p[k];
  if ((high & 0x8080808080808080ull) != 0) return false;
  for (k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(ascii_[p[k]]);
  return true;
}

void CodePage::toServerInto(std::string_view utf8, std::string& out) const {
  if (asciiTable_) {
    out.resize(utf8.size());
    if (asciiToServer(utf8, reinterpret_cast<uint8_t*>(out.data()))) return;
  }
  out = toServer(utf8);
}

std::string CodePage::toUtf8(std::string_view server) const {
  // One byte becomes at most three UTF-8 bytes; a double-byte character at most four.
  std::string utf8 = convert(toUtf8_, server, 3 * uint64_t{server.size()} + 4);
  // A client that converts with fixed tables sends its line feeds as the EBCDIC new line
  // 0x15, which the code page reads as NEL (U+0085): it is taken as the line feed it stands
  // for, so that multi-line SQL and line feeds in values arrive as the client meant them.
  size_t at = utf8.find(kNextLine);
  if (at == std::string::npos) return utf8;
  size_t to = at;
  for (size_t from = at; from < utf8.size();) {
    if (utf8.compare(from, kNextLine.size(), kNextLine) == 0) {
      utf8[to++] = '\n';
      from += kNextLine.size();
    } else {
      utf8[to++] = utf8[from++];
    }
  }
  utf8.resize(to);
  return utf8;
}

std::string CodePage::fit(std::string s, size_t max) const {
  if (s.size() <= max) return s;
  if (!mixed_) {
    s.resize(max);
    return s;
  }
  // Walk the characters; keep the longest prefix that, closed with a shift-in when it ends
  // inside a run, still fits.
  size_t keep = 0;  // bytes of the kept prefix (without its closing shift-in)
  bool keepOpen = false;
  bool dbcs = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == kShiftOut && !dbcs) {
      dbcs = true;
      ++i;
      continue;
    }
    if (c == kShiftIn && dbcs) {
      dbcs = false;
      ++i;
      if (i <= max) keep = i, keepOpen = false;
      continue;
    }
    const size_t next = i + (dbcs ? 2 : 1);
    if (next + (dbcs ? 1 : 0) > max) break;
    i = next;
    keep = i;
    keepOpen = dbcs;
  }
  s.resize(keep);
  if (keepOpen) s += kShiftIn;
  return s;
}

bool CodePage::wellFormed(std::string_view s) const {
  if (!mixed_) return true;
  bool dbcs = false;
  size_t run = 0;
  for (const char c : s) {
    if (c == kShiftOut) {
      if (dbcs) return false;
      dbcs = true;
      run = 0;
    } else if (c == kShiftIn) {
      if (!dbcs || run % 2 != 0) return false;
      dbcs = false;
    } else if (dbcs) {
      ++run;
    }
  }
  return !dbcs;
}

std::string CodePage::toGraphic(std::string_view utf8) const {
  const std::string mixedText = toServer(fullWidth(utf8));
  std::string out;
  out.reserve(mixedText.size());
  bool dbcs = false;
  for (size_t i = 0; i < mixedText.size(); ++i) {
    const char c = mixedText[i];
    if (c == kShiftOut) {
      dbcs = true;
    } else if (c == kShiftIn) {
      dbcs = false;
    } else if (dbcs && i + 1 < mixedText.size()) {
      out += c;
      out += mixedText[++i];
    } else {
      out += kDoubleSubstitute;
      out += kDoubleSubstitute;
    }
  }
  return out;
}

bool CodePage::graphicToUtf8(std::string_view graphic, std::string& utf8) const {
  utf8.clear();
  if (graphic.size() % 2 != 0) return false;
  if (graphic.find_first_of(std::string_view("\x0E\x0F", 2)) != std::string_view::npos) return false;
  if (graphic.empty()) return true;
  std::string wrapped;
  wrapped.reserve(graphic.size() + 2);
  wrapped += kShiftOut;
  wrapped += graphic;
  wrapped += kShiftIn;
  utf8 = toUtf8(wrapped);
  return true;
}

}  // namespace zds

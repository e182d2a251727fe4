// Conversions between UTF-8 and the server's EBCDIC code page over the conversion front end
// (CnvInit, CnvConvert), one converter pair for each direction. EBCDIC code pages of this
// kind take one byte a character, so the output sizes follow from the input's length.
#include "code_page.h"

#include <vector>

#include "zuk_codepage.h"

namespace zds {

namespace {

constexpr uint32_t kUtf8Ccsid = 1208;
constexpr uint32_t kQuiet = 99;  // no front-end event reaches the log at this trace level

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

}  // namespace

bool SupportedCcsid(uint32_t ccsid) {
  return ccsid == 37 || ccsid == 1047;
}

CodePage::CodePage(uint32_t ccsid) : ccsid_(ccsid) {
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
  // A character of one or more UTF-8 bytes becomes one byte.
  return convert(toServer_, utf8, utf8.size() + 4);
}

void CodePage::toServerInto(std::string_view utf8, std::string& out) const {
  if (asciiTable_) {
    out.resize(utf8.size());
    size_t k = 0;
    for (; k < utf8.size(); ++k) {
      const auto c = static_cast<unsigned char>(utf8[k]);
      if (c >= 0x80) break;
      out[k] = ascii_[c];
    }
    if (k == utf8.size()) return;
  }
  out = toServer(utf8);
}

std::string CodePage::toUtf8(std::string_view server) const {
  // One byte becomes at most three UTF-8 bytes.
  return convert(toUtf8_, server, 3 * uint64_t{server.size()} + 4);
}

}  // namespace zds

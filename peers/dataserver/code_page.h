// The server's code page: character data and SQL text travel in an EBCDIC code page (CCSID 37
// by default, or 1047), the database holds UTF-8. One CodePage converts both ways through the
// library's conversion front end; a pair belongs to one thread, so each session owns one.
#ifndef ZUKDATASRV_CODE_PAGE_H
#define ZUKDATASRV_CODE_PAGE_H

#include <cstdint>
#include <string>
#include <string_view>

struct NlsHandle;

namespace zds {

class CodePage {
 public:
  // Opens both converters; ok() tells whether they opened.
  explicit CodePage(uint32_t ccsid);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  bool ok() const { return toServer_ != nullptr && toUtf8_ != nullptr; }
  uint32_t ccsid() const { return ccsid_; }

  // UTF-8 text to server bytes (one byte a character; unmappable characters become the
  // code page's substitute) and back.
  std::string toServer(std::string_view utf8) const;
  std::string toUtf8(std::string_view server) const;
  // As toServer into `out`, which keeps its storage; text of ASCII characters only (the
  // common case of row values) goes through a table instead of the converter.
  void toServerInto(std::string_view utf8, std::string& out) const;

  // The server code page's blank, used to pad CHAR values.
  static constexpr char kBlank = '\x40';

 private:
  uint32_t ccsid_;
  NlsHandle* toServer_ = nullptr;
  NlsHandle* toUtf8_ = nullptr;
  char ascii_[128] = {};  // the server byte of each ASCII character
  bool asciiTable_ = false;
};

// Whether a CCSID is one the server offers (37, 1047).
bool SupportedCcsid(uint32_t ccsid);

}  // namespace zds

#endif

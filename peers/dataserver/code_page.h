// The server's code page: character data and SQL text travel in an EBCDIC code page (CCSID 37
// by default, 1047, or the mixed Japanese code page 939, whose double-byte characters stand
// between shift-out and shift-in), the database holds UTF-8. One CodePage converts both ways
// through the library's conversion front end; a pair belongs to one thread, so each session
// owns one. Graphic values are the double-byte part alone, two bytes a character.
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
  // Whether the code page has a double-byte part (mixed data, graphic values).
  bool mixed() const { return mixed_; }

  // UTF-8 text to server bytes (unmappable characters become the code page's substitute) and
  // back.
  std::string toServer(std::string_view utf8) const;
  std::string toUtf8(std::string_view server) const;
  // As toServer into `out`, which keeps its storage; text of ASCII characters only (the
  // common case of row values) goes through a table instead of the converter.
  void toServerInto(std::string_view utf8, std::string& out) const;
  // Text of ASCII characters only straight to server bytes at `out` (utf8.size() of them),
  // through the table; false, with nothing written, for any other text or without the table.
  bool asciiToServer(std::string_view utf8, uint8_t* out) const;

  // Server bytes cut to at most max bytes without splitting a character: in mixed data a cut
  // inside a double-byte run ends the run with a shift-in, and a shift-out left without a
  // character goes too.
  std::string fit(std::string server, size_t max) const;

  // Whether mixed server bytes are well formed: shift-out and shift-in alternate, starting
  // with shift-out, and every double-byte run has an even number of bytes. Single-byte code
  // pages accept every value.
  bool wellFormed(std::string_view server) const;

  // UTF-8 text to a graphic value: the double-byte bytes alone. Characters of the ASCII range
  // take their full-width forms; a character without a double-byte form becomes the
  // double-byte substitute. Only for a mixed code page.
  std::string toGraphic(std::string_view utf8) const;
  // A graphic value back to UTF-8; false for an odd byte count or shift bytes inside it.
  bool graphicToUtf8(std::string_view graphic, std::string& utf8) const;

  // The server code page's blank, used to pad CHAR values, and the double-byte blank's byte
  // (twice) that pads GRAPHIC values.
  static constexpr char kBlank = '\x40';
  static constexpr char kShiftOut = '\x0E';
  static constexpr char kShiftIn = '\x0F';

 private:
  uint32_t ccsid_;
  bool mixed_ = false;
  NlsHandle* toServer_ = nullptr;
  NlsHandle* toUtf8_ = nullptr;
  char ascii_[128] = {};  // the server byte of each ASCII character
  bool asciiTable_ = false;
};

// Whether a CCSID is one the server offers (37, 1047, 939).
bool SupportedCcsid(uint32_t ccsid);

}  // namespace zds

#endif

// Composition of diagnostic message texts: the driver's own form and the form of errors the
// data server reported, with the catalogue texts and the record's tokens. Every composition is
// bounded by the 512-byte text area.
#ifndef ZUK_ODBC_DIAG_TEXT_H
#define ZUK_ODBC_DIAG_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "odbc/diagnostics/diag_records.h"

namespace zuk::odbc {

inline constexpr size_t kDiagTextArea = 512;
inline constexpr const char* kDriverPrefix = "[Lumi Vantrel][ODBC/CLI Driver]";
inline constexpr const char* kServerMark = "[Data Server]";

// Text that grows up to a fixed capacity (including its NUL) and is cut there.
class BoundedText {
 public:
  BoundedText(char* buffer, size_t capacity);
  void Append(std::string_view text);
  void AppendF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  size_t length() const { return length_; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

// Appends the template with its markers "%n$s" / "%nn$s" replaced by the tokens (a
// NUL-separated area of the given length); a marker without its token stays as it is.
void AppendSubstituted(BoundedText& out, const char* tokens, size_t tokenLength,
                       std::string_view templ);

// The driver form. Returns the length.
size_t FormatDiagText(HandleHeader* h, const DiagRecord* r, char out[kDiagTextArea]);
// The data-server form (native 0x560030); may rewrite the SQLSTATE when a buffer is given.
size_t FormatServerDiagText(HandleHeader* h, const DiagRecord* r, char* sqlState,
                            char out[kDiagTextArea]);
// The text SQLGetDiagRec gives: the server form for native 0x560030, else the driver form.
size_t ComposeRecordText(HandleHeader* h, const DiagRecord* r, char* sqlState,
                         char out[kDiagTextArea]);

}  // namespace zuk::odbc

#endif

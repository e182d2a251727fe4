// A text value converted ahead of its delivery: the record that the fetch-ahead task fills
// (stream.h) and the result conversions read (convert.h).
#ifndef ZUK_ODBC_CONVERTED_TEXT_H
#define ZUK_ODBC_CONVERTED_TEXT_H

#include <cstdint>

namespace zuk::odbc {

// A text value of a row converted to the client's code page before its delivery, as the
// converters that defer conversion would convert it then (the fetch-ahead task converts the
// text values of the rows it prepares while the application reads earlier ones). Delivery
// takes it in place of converting again only for the same column, type, length and bytes.
struct ConvertedText {
  uint32_t column = 0;              // the value's index in its row
  uint16_t base = 0;                // its type without the marks
  uint16_t len = 0;                 // its entry length
  const uint8_t* source = nullptr;  // the server's bytes it was converted from
  uint64_t sourceBytes = 0;
  const uint8_t* text = nullptr;    // the converted text
  uint64_t textBytes = 0;
};

}  // namespace zuk::odbc

#endif

// Float values as wire text: "(%23.16le)" translated to EBCDIC. Seventeen significant digits
// travel, so a double comes back bit for bit. Formatting and parsing run under a C locale
// selected for the calling thread only, so an application's decimal comma never reaches the
// wire and no other thread's locale changes.
#include "messaging/float_text.h"

#include <cstdio>
#include <cstring>

#include "platform/c_locale.h"
#include "zuk_sqlcodec.h"
#include "zuk_xlate.h"

namespace zuk::sql {

using zuk::platform::CLocaleScope;

namespace {

constexpr uint32_t kMaxText = 128;  // a text of 128 characters or more fails

}  // namespace

uint16_t floatToWire(uint8_t* destination, double value) {
  char text[64];
  int n;
  {
    CLocaleScope c;
    n = std::snprintf(text, sizeof text, "(%23.16le)", value);
  }
  if (n < 0 || n >= static_cast<int>(ZUK_FLOAT_TEXT_MAX)) n = 0;  // not reached for doubles
  text[n] = 0;
  A1xHtoN(destination, text, static_cast<uint32_t>(n) + 1);
  return static_cast<uint16_t>(n + 1);
}

bool floatFromWire(const uint8_t* text, uint32_t extent, double& value) {
  if (extent == 0 || extent > kMaxText || text[extent - 1] != 0) return false;
  char ascii[kMaxText];
  A1xNtoH(ascii, text, extent);
  // "(%le)", and nothing but blanks may stand between the number and its parenthesis.
  double v;
  int got, end = -1;
  {
    CLocaleScope c;
    got = std::sscanf(ascii, "(%le )%n", &v, &end);
  }
  if (got != 1 || end < 0 || ascii[end] != 0) return false;
  value = v;
  return true;
}

}  // namespace zuk::sql

extern "C" {

ZUK_API uint16_t FloatToStr(char* destination, double value) {
  if (destination == nullptr) return 0;
  return zuk::sql::floatToWire(reinterpret_cast<uint8_t*>(destination), value);
}

ZUK_API int StrToFloat(const char* text, double* value) {
  if (text == nullptr || value == nullptr) return 1;
  const size_t len = strnlen(text, zuk::sql::kMaxText);
  if (len >= zuk::sql::kMaxText) return 1;
  return zuk::sql::floatFromWire(reinterpret_cast<const uint8_t*>(text),
                                 static_cast<uint32_t>(len) + 1, *value)
             ? 0
             : 1;
}

}  // extern "C"

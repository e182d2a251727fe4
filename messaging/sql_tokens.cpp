// Error tokens of an SQLCA: SetErrmc packs the values of a format into the 70-byte sqlerrmc
// area, each followed by a zero byte, and SubErrmc puts such tokens into the "%N$s" markers
// of a catalogue template. The substitution never writes past the output area it is given.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "zuk_sqlmsg.h"

namespace {

// The table gets one slot more than this, so that a marker's number is its index.
constexpr size_t kMaxTokens = 99;  // markers name tokens 1 to 99

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printed(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[64];
  // The first vsnprintf uses up ap, so a result that outgrows the small buffer, such as %f of 1e60
  // with its 68 characters, needs this copy for the second pass.
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string out;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a "%N$s" marker at p (p[0] is '%') and its token number; 0 when there is none.
size_t Marker(const char* p, unsigned* number) {
  // Each test runs only after the one before it matched, so a template ending in "%1" is not read
  // past its terminator.
  if (!IsDigit(p[1])) return 0;
  if (p[2] == '$' && p[3] == 's') {
    *number = static_cast<unsigned>(p[1] - '0');
    return 4;
  }
  if (IsDigit(p[2]) && p[3] == '$' && p[4] == 's') {
    *number = static_cast<unsigned>((p[1] - '0') * 10 + (p[2] - '0'));
    return 5;
  }
  return 0;
}

// Appends the expanded template to the text already in output. Returns the number of markers
// replaced or, when that is below the number of tokens, the difference as a negative number: 3
// tokens and 1 replaced marker give -2. A marker used twice counts twice.
int SubstituteTokens(const char* tokens, int64_t tokenLength, const char* templ, char* output,
                     uint64_t outputSize) {
  if (output == nullptr || outputSize == 0) return 0;
  std::string_view list[kMaxTokens + 1];
  size_t count = 0;
  if (tokens != nullptr && tokenLength > 0) {
    const size_t length = static_cast<size_t>(tokenLength);
    size_t i = 0;
    // A token ends at a zero byte or at the end of the data, so A, zero, B gives two tokens with
    // or without a last zero. Zero padding inside the length counts as further empty tokens and
    // lowers the result.
    while (i < length) {
      const void* zero = std::memchr(tokens + i, 0, length - i);
      const size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - tokens) : length;
      if (count < kMaxTokens) list[count + 1] = std::string_view(tokens + i, end - i);
      // Tokens past the 99th are counted for the result but not stored.
      ++count;
      if (zero == nullptr) break;
      i = end + 1;
    }
  }
  const size_t last = static_cast<size_t>(outputSize - 1);
  size_t at = strnlen(output, last);
  // Cuts what does not fit: at never passes last, which keeps one byte for the terminator. A token
  // cut here still counts as replaced.
  auto put = [&](const char* s, size_t n) {
    const size_t room = last - at;
    if (n > room) n = room;
    if (n == 0) return;
    std::memcpy(output + at, s, n);
    at += n;
  };
  int substituted = 0;
  const char* p = templ != nullptr ? templ : "";
  while (*p != '\0') {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
      put(p, n);
      p += n;
      continue;
    }
    unsigned number = 0;
    const size_t marker = Marker(p, &number);
    // For number 0, or a number without a token, only the '%' is copied here and the rest of the
    // marker follows as plain text.
    if (marker != 0 && number >= 1 && number <= count && number <= kMaxTokens) {
      put(list[number].data(), list[number].size());
      ++substituted;
      p += marker;
    } else {
      put(p, 1);
      ++p;
    }
  }
  output[at] = '\0';
  const int tokensGiven = static_cast<int>(count);
  return substituted >= tokensGiven ? substituted : substituted - tokensGiven;
}

}  // namespace

extern "C" {

ZUK_API int vSetErrmc(int16_t* sqlerrml, char* sqlerrmc, const char* format, va_list args) {
  if (sqlerrmc == nullptr) return -1;
  try {
    std::memset(sqlerrmc, 0, ZUK_SQLERRMC_SIZE);
    size_t used = 0;
    bool left = false;
    for (const char* p = format != nullptr ? format : ""; *p != '\0'; ++p) {
      // A '%' at the very end stops here; stepping onto the terminator would let the loop's own
      // increment run past it.
      if (*p != '%' || p[1] == '\0') continue;
      // The conversion is the one character after '%', so "%5d" makes no token and takes no
      // argument. Text between conversions is ignored.
      const char conversion = *++p;
      std::string token;
      switch (conversion) {
        case 'c':
          token.assign(1, static_cast<char>(va_arg(args, int)));
          break;
        case 'd':
        case 'i':
          token = Printed("%d", va_arg(args, int));
          break;
        case 'u':
        case 'x':
        case 'X': {
          const char unsignedFormat[3] = {'%', conversion, '\0'};
          token = Printed(unsignedFormat, va_arg(args, unsigned));
          break;
        }
        case 'f':
          token = Printed("%f", va_arg(args, double));
          break;
        case 's': {
          const char* s = va_arg(args, const char*);
          token = s != nullptr ? s : "";
          break;
        }
        default:
          continue;  // passed over with its character; takes no argument
      }
      // The extra byte is the zero left by the memset: 69 characters fill an empty area, 70 do not
      // fit. A token too long is left out whole, and later shorter ones may still be packed.
      if (token.size() + 1 <= ZUK_SQLERRMC_SIZE - used) {
        std::memcpy(sqlerrmc + used, token.data(), token.size());
        used += token.size() + 1;
      } else {
        left = true;
      }
    }
    // The area now holds the tokens that did fit, but *sqlerrml keeps its old value and the result
    // is its negative: 12 gives -12, while a value below 1 or a null pointer gives -1.
    if (left) {
      const int previous = sqlerrml != nullptr ? *sqlerrml : 0;
      return previous < 1 ? -1 : -previous;
    }
    if (sqlerrml != nullptr) *sqlerrml = static_cast<int16_t>(used);
    return static_cast<int>(used);
  } catch (...) {
    return -1;
  }
}

ZUK_API int SetErrmc(int16_t* sqlerrml, char* sqlerrmc, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = vSetErrmc(sqlerrml, sqlerrmc, format, ap);
  va_end(ap);
  return rc;
}

ZUK_API int SubErrmc(int16_t length, const char* tokens, const char* templ, char* output) {
  const int64_t clamped = length < 0 ? 0 : length > static_cast<int16_t>(ZUK_SQLERRMC_SIZE)
                                                ? ZUK_SQLERRMC_SIZE
                                                : length;
  return SubstituteTokens(tokens, clamped, templ, output, SIZE_MAX);
}

// Here outputSize counts the terminator too, and the token length is not limited to the size of
// sqlerrmc.
ZUK_API int ZukSubErrmcBounded(int32_t tokenLength, const char* tokens, const char* templ,
                               char* output, uint64_t outputSize) {
  return SubstituteTokens(tokens, tokenLength, templ, output, outputSize);
}

}  // extern "C"

// The parameters of an event: the conversions of its format counted as the records carry them,
// and the arguments turned into NUL-terminated texts, one per conversion, which the log task
// substitutes into the event's catalogue text. Every argument that a conversion takes is
// consumed, so the texts never run out of step with the arguments.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log_internal.h"

namespace zuk {
namespace {

constexpr size_t kLongestSpecification = 32;

// Flag, width, precision and size characters between '%' and the conversion letter.
bool InsideSpecification(char c) { return c != '\0' && std::strchr("-+ #0123456789.*hlLqjztI", c); }

bool Counted(char c) { return c != '\0' && std::strchr("sidxXpcfouEeEgGn%", c); }

// One conversion: the characters from '%' up to and including its letter (or the end).
struct Conversion {
  const char* start;
  size_t length;  // with the '%' and the letter
  char letter;    // '\0' when the format ended first
};

Conversion Scan(const char* percent) {
  const char* p = percent + 1;
  while (InsideSpecification(*p)) ++p;
  return {percent, static_cast<size_t>(p - percent) + (*p != '\0' ? 1 : 0), *p};
}

bool Has(const Conversion& s, char c) {
  return std::memchr(s.start, c, s.length) != nullptr;
}

// An integer argument is 64 bits wide under l, ll, j, z, t, q or I (I64, or I alone).
bool Wide(const Conversion& s) {
  for (size_t i = 1; i + 1 < s.length; ++i) {
    char c = s.start[i];
    if (c == 'l' || c == 'j' || c == 'z' || c == 't' || c == 'q') return true;
    if (c == 'I') return !(i + 1 < s.length && s.start[i + 1] == '3');
  }
  return false;
}

// The conversion as written, without size characters and '*', for a 32- or 64-bit value.
std::string Rewritten(const Conversion& s, bool wide) {
  std::string out;
  const size_t end = s.length - 1;  // the letter's position
  for (size_t i = 0; i < end; ++i) {
    const char c = s.start[i];
    if (c == 'I') {
      // I64 and I32 carry their width in the name; both digits go with it.
      if (i + 2 < end && ((s.start[i + 1] == '6' && s.start[i + 2] == '4') ||
                          (s.start[i + 1] == '3' && s.start[i + 2] == '2')))
        i += 2;
      continue;
    }
    if (c == '*' || std::strchr("hlLqjzt", c) != nullptr) continue;
    out += c;
  }
  if (wide) out += "ll";
  out += s.letter;
  return out;
}

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
  char text[128];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return n > 0 ? std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)) : std::string();
}

// The text of one conversion, consuming its arguments; false for a conversion without text.
bool TextOf(const Conversion& s, va_list* args, std::string* text) {
  for (size_t i = 0; i < s.length; ++i) {
    if (s.start[i] == '*') (void)va_arg(*args, int);  // a width or precision argument
  }
  const bool wide = Wide(s);
  auto unsignedArg = [&]() -> unsigned long long {
    return wide ? va_arg(*args, unsigned long long) : va_arg(*args, unsigned int);
  };
  auto doubleArg = [&]() -> double {
    return Has(s, 'L') ? static_cast<double>(va_arg(*args, long double)) : va_arg(*args, double);
  };
  switch (s.letter) {
    case 'X':
      *text = Printed("%llX", unsignedArg());
      return true;
    case 'x': {
      const unsigned long long v = unsignedArg();
      if (s.length < kLongestSpecification && !Has(s, '*'))
        *text = Printed(Rewritten(s, true).c_str(), v);
      else
        *text = Printed("%llx", v);
      return true;
    }
    case 'o':
      *text = Printed("%llo", unsignedArg());
      return true;
    case 'c':
      *text = std::string(1, static_cast<char>(va_arg(*args, int)));
      return true;
    case 'd':
    case 'i':
      *text = wide ? Printed("%lld", va_arg(*args, long long)) : Printed("%d", va_arg(*args, int));
      return true;
    case 'u':
      *text = Printed("%llu", unsignedArg());
      return true;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      const char form[3] = {'%', s.letter, '\0'};
      *text = Printed(form, doubleArg());
      return true;
    }
    case 'p':
      *text = Printed("%p", va_arg(*args, void*));
      return true;
    case 's': {
      const char* v = va_arg(*args, const char*);
      *text = v != nullptr ? v : "(null)";
      return true;
    }
    case 'n':  // no text; its pointer is passed over, never written
      (void)va_arg(*args, void*);
      return false;
    default:  // other letters: no text, no argument
      return false;
  }
}

}  // namespace

int32_t CountEventConversions(const char* format) {
  if (format == nullptr) return 0;
  int32_t count = 0;
  for (const char* p = std::strchr(format, '%'); p != nullptr;) {
    Conversion s = Scan(p);
    if (s.length > kLongestSpecification) return -1;
    if (Counted(s.letter)) ++count;
    if (s.letter == '\0') break;
    p = std::strchr(s.start + s.length, '%');
  }
  return count;
}

int32_t CollectEventParms(uint16_t* used, char* area, int16_t size, const char* format,
                          va_list* args) {
  const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
  std::memset(area, 0, room);
  size_t at = 0;
  bool lost = false;
  for (const char* p = format != nullptr ? std::strchr(format, '%') : nullptr; p != nullptr;) {
    if (p[1] == '%') {
      p = std::strchr(p + 2, '%');
      continue;
    }
    Conversion s = Scan(p);
    std::string text;
    if (TextOf(s, args, &text)) {
      if (text.size() + 1 <= room - at) {
        std::memcpy(area + at, text.data(), text.size());
        at += text.size() + 1;
      } else {
        lost = true;
      }
    }
    if (s.letter == '\0') break;
    p = std::strchr(s.start + s.length, '%');
  }
  if (used != nullptr) *used = static_cast<uint16_t>(at);
  return lost ? -1 : static_cast<int32_t>(at);
}

}  // namespace zuk

// JSON text by hand: strings escaped as JSON wants (quotes, backslashes, control characters
// as \u00XX; a byte that begins no well-formed UTF-8 character as \u00XX too, so that every
// line is UTF-8), numbers in the C locale's form. Each record is flushed so that a reader sees it
// as soon as the server has decoded the message.
#include "recorder.h"

#include <charconv>
#include <cmath>

namespace zds {

namespace {

// The length of the well-formed UTF-8 character at s[i] (shortest form, no surrogate, at most
// U+10FFFF), 0 when the bytes there are none.
size_t utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || b(1) < low || b(1) > high) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string JsonLine::Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      // A well-formed character goes as it is; any other byte as the character of its value,
      // so that the line stays UTF-8 whatever the statement or the values held.
      const size_t n = utf8Length(s, i);
      if (n != 0) {
        out.append(s.substr(i, n));
        i += n - 1;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

void JsonLine::key(std::string_view k) {
  if (!text_.empty()) text_ += ",";
  text_ += Quote(k) + ":";
}

JsonLine& JsonLine::str(std::string_view k, std::string_view value) {
  key(k);
  text_ += Quote(value);
  return *this;
}

JsonLine& JsonLine::num(std::string_view k, int64_t value) {
  key(k);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::real(std::string_view k, double value) {
  key(k);
  if (!std::isfinite(value)) {
    text_ += "null";
    return *this;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  text_.append(buf, r.ptr);
  return *this;
}

JsonLine& JsonLine::hex(std::string_view k, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return str(k, buf);
}

JsonLine& JsonLine::raw(std::string_view k, std::string_view json) {
  key(k);
  text_ += json;
  return *this;
}

Recorder::Recorder(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}

Recorder::~Recorder() {
  if (file_ != nullptr) std::fclose(file_);
}

void Recorder::write(const JsonLine& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  ++seq_;
  std::fprintf(file_, "{\"seq\":%llu%s%s}\n", static_cast<unsigned long long>(seq_),
               line.members().empty() ? "" : ",", line.members().c_str());
  std::fflush(file_);
}

}  // namespace zds

// JSON text by hand: strings escaped as JSON wants (quotes, backslashes, control characters
// as \u00XX), numbers in the C locale's form. Each record is flushed so that a reader sees it
// as soon as the server has decoded the message.
#include "recorder.h"

#include <charconv>
#include <cmath>

namespace zds {

std::string JsonLine::Quote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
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

// The recorder: one JSON object per line for every message the server decodes (class,
// request type, flags, names, SQL text, argument values, the sign-on's result), so that
// tests can see what the driver sent. No password and no sign-on key is ever written: the
// sign-on is recorded as its result only.
#ifndef ZUKDATASRV_RECORDER_H
#define ZUKDATASRV_RECORDER_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace zds {

// The members of one JSON object, in the order they are added.
class JsonLine {
 public:
  JsonLine& str(std::string_view key, std::string_view value);
  JsonLine& num(std::string_view key, int64_t value);
  JsonLine& real(std::string_view key, double value);
  JsonLine& hex(std::string_view key, uint32_t value);  // "0x%08X" as a string
  JsonLine& raw(std::string_view key, std::string_view json);  // an already formed value
  const std::string& members() const { return text_; }

  static std::string Quote(std::string_view s);

 private:
  void key(std::string_view k);
  std::string text_;
};

class Recorder {
 public:
  // Opens (truncating) the record file; ok() tells whether it opened.
  explicit Recorder(const std::string& path);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool ok() const { return file_ != nullptr; }
  // Writes {"seq":N,<members>} and a new line, flushed at once.
  void write(const JsonLine& line);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  uint64_t seq_ = 0;
};

}  // namespace zds

#endif

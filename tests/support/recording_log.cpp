// The recording log task's environment and its record file (see recording_log.h).
#include "support/recording_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace zuktest {

std::string RecordingLogDirectory() { return ZUK_TESTLOG_DIR; }

RecordingLog::RecordingLog(std::string file) : file_(std::move(file)) {
  const char* path = getenv("ZUK_MODULE_PATH");
  hadModulePath_ = path != nullptr;
  modulePath_ = hadModulePath_ ? path : "";
  setenv("ZUK_MODULE_PATH", ZUK_TESTLOG_DIR, 1);
  setenv("ZUK_TESTLOG_FILE", file_.c_str(), 1);
}

RecordingLog::~RecordingLog() {
  if (hadModulePath_) setenv("ZUK_MODULE_PATH", modulePath_.c_str(), 1);
  else unsetenv("ZUK_MODULE_PATH");
  unsetenv("ZUK_TESTLOG_FILE");
}

std::string RecordingLog::Text() const {
  std::ifstream in(file_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> RecordingLog::Records() const {
  const std::string text = Text();
  std::vector<std::string> records;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (text.compare(at, 7, "RECORD ") != 0 || end == std::string::npos) {
      ADD_FAILURE() << "the record file is damaged at byte " << at;
      break;
    }
    const size_t length = std::stoul(text.substr(at + 7, end - at - 7));
    if (length > text.size() - end - 1) {
      ADD_FAILURE() << "the record file ends inside a record";
      break;
    }
    records.push_back(text.substr(end + 1, length));
    at = end + 1 + length;
  }
  return records;
}

size_t RecordsHolding(const std::vector<std::string>& records, const std::string& text) {
  size_t n = 0;
  for (const std::string& r : records) n += r.find(text) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace zuktest

// The recording log task's environment and its record file (see recording_log.h).
#include "support/recording_log.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zuktest {

// Two environment variables steer the driver to the recording log task while a RecordingLog lives,
// and programs started meanwhile inherit them. What was recorded is read back in two ways: from
// the file, through Text, Records and RecordsHolding, or from counters inside a module already
// loaded into this process.
std::string RecordingLogDirectory() { return ZUK_TESTLOG_DIR; }

RecordingLog::RecordingLog(std::string file) : file_(std::move(file)) {
  const char* path = getenv("ZUK_MODULE_PATH");
  // An unset variable is kept apart from an empty one, so the destructor can restore either state.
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
    // The length, not a line end, bounds a record, so its bytes may include newlines. "RECORD
    // 5\nhello" has its newline at 8, the record at 9 to 13, and the next header at 14.
    if (text.compare(at, 7, "RECORD ") != 0 || end == std::string::npos) {
      ADD_FAILURE() << "the record file is damaged at byte " << at;
      break;
    }
    const size_t length = std::stoul(text.substr(at + 7, end - at - 7));
    // Compares with the bytes left after the newline; end lies inside the text, so the subtraction
    // cannot wrap.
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
  // A record counts once, however often it holds the text.
  for (const std::string& r : records) n += r.find(text) != std::string::npos ? 1 : 0;
  return n;
}

std::string TestModuleDirectory() { return ZUK_TEST_MODULE_DIR; }

std::array<uint64_t, 5> TestLogCounts(const std::string& file) {
  std::array<uint64_t, 5> counts{};
  // RTLD_NOLOAD finds the module only if it is already loaded, so asking never loads it. The
  // handle still takes a reference, which dlclose gives back.
  void* dl = dlopen((TestModuleDirectory() + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl == nullptr) return counts;
  auto* read = reinterpret_cast<void (*)(uint64_t*)>(dlsym(dl, "ZukTestLogCounts"));
  if (read != nullptr) read(counts.data());
  dlclose(dl);
  return counts;
}

bool TestLogCountReaches(size_t index, uint64_t value, const std::string& file) {
  // 1000 rounds of 10000 microseconds make the 10 seconds; the count is looked at before the first
  // sleep. The index must be 0 to 4.
  for (int i = 0; i < 1000; ++i) {
    if (TestLogCounts(file)[index] >= value) return true;
    usleep(10000);
  }
  return false;
}

uint64_t TestLogWatched() {
  void* dl = dlopen((TestModuleDirectory() + "/libzuktestlog.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // All ones tells "not loaded" from a true count of 0.
  if (dl == nullptr) return ~uint64_t{0};
  auto* read = reinterpret_cast<uint64_t (*)()>(dlsym(dl, "ZukTestLogWatched"));
  const uint64_t n = read != nullptr ? read() : ~uint64_t{0};
  dlclose(dl);
  return n;
}

}  // namespace zuktest

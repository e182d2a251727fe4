// The recording log task (modules/zuktestlog.cpp, built a second time as libzuklog.so in a
// folder of its own) standing in for zuklog: while a RecordingLog lives, ZUK_MODULE_PATH names
// that folder, so that the driver of this process and of the programs it starts load it in
// place of zuklog, and ZUK_TESTLOG_FILE names the file it appends each record it takes to.
#ifndef ZUK_TESTS_SUPPORT_RECORDING_LOG_H
#define ZUK_TESTS_SUPPORT_RECORDING_LOG_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zuktest {

// The folder of the recording log task built as libzuklog.so.
std::string RecordingLogDirectory();

class RecordingLog {
 public:
  // The records go to that file.
  explicit RecordingLog(std::string file);
  // Puts ZUK_MODULE_PATH back as it was and removes ZUK_TESTLOG_FILE.
  ~RecordingLog();
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;

  const std::string& file() const { return file_; }
  // The file as it stands.
  std::string Text() const;
  // The records kept so far ("RECORD <bytes>\n" and the bytes, one after another): a test
  // failure for a file that is not made of whole records.
  std::vector<std::string> Records() const;

 private:
  std::string file_;
  bool hadModulePath_;
  std::string modulePath_;
};

// How many of the records hold the text.
size_t RecordsHolding(const std::vector<std::string>& records, const std::string& text);

// The test modules' folder (libzuktestlog.so among them).
std::string TestModuleDirectory();
// Starts, openings, records, closings and ends the recording log task loaded into this process
// by name (libzuktestlog.so, or another build of it in the test modules' folder) has seen; all
// 0 while it was never loaded.
std::array<uint64_t, 5> TestLogCounts(const std::string& file = "libzuktestlog.so");
// Waits (up to 10 s) until the count of that index has reached the value; true when it has.
bool TestLogCountReaches(size_t index, uint64_t value, const std::string& file = "libzuktestlog.so");
// The records it took that held the text ZUK_TESTLOG_WATCH names; all ones while it was never
// loaded.
uint64_t TestLogWatched();

}  // namespace zuktest

#endif

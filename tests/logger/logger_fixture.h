// The fixture of the logger tests: a scratch folder (the current directory while a test
// runs, ZUKLOG naming a log file in it), a control table, the log task started by name as
// the driver starts it ("CLILOG" on "lcl/CLILOG" from a service-info entry), a log
// connection like the driver's, standard error captured in a file, and the log file read
// back record by record.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger_internal.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_msgapi.h"
#include "zuk_task.h"
#include "zuk_transport.h"

namespace ltest {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A log file as read back: the header's size, the buffered records and the trailer.
struct LogFileImage {
  bool sound = false;          // "lgsz", whole records, and (when present) a trailer at the end
  uint64_t bufferSize = 0;
  std::vector<std::string> records;  // each whole: length word, header area, data
  bool trailer = false;
  uint32_t count = 0;
  uint64_t bytes = 0;

  uint32_t Word(size_t r, size_t offset) const {
    uint32_t v = 0;
    std::memcpy(&v, records[r].data() + offset, sizeof v);
    return v;
  }
  std::string Data(size_t r) const { return records[r].substr(264); }
};

// The blocks of a log stream (its file), read back from the oldest.
inline std::vector<std::string> StreamBlocks(const fs::path& file) {
  LogStreamBlock b{};
  std::memcpy(b.name, file.c_str(), std::min<size_t>(file.native().size(), LS_NAME_SIZE - 1));
  std::vector<std::string> out;
  if (LogStream(LS_CONNECT, &b, nullptr, 0, 0) != LS_OK) return out;
  LogStream(LS_STARTOLD, &b, nullptr, 0, 0);
  std::vector<char> buffer(1 << 20);
  while (LogStream(LS_BROWSE, &b, buffer.data(), buffer.size(), 0) == LS_OK) {
    out.emplace_back(buffer.data(), static_cast<size_t>(b.browseLength));
  }
  LogStream(LS_DISCONNECT, &b, nullptr, 0, 0);
  return out;
}

inline LogFileImage ReadLogFile(const fs::path& p) {
  LogFileImage f;
  const std::string b = ReadAll(p);
  f.bytes = b.size();
  if (b.size() < 12 || b.compare(0, 4, "lgsz") != 0) return f;
  std::memcpy(&f.bufferSize, b.data() + 4, 8);
  size_t at = 12;
  while (at + 8 <= b.size()) {
    uint32_t end = 0;
    std::memcpy(&end, b.data() + at, 4);
    if (end == 0xFFFFFFFFu && at + 8 == b.size()) {
      f.trailer = true;
      std::memcpy(&f.count, b.data() + at + 4, 4);
      at += 8;
      break;
    }
    uint64_t length = 0;
    std::memcpy(&length, b.data() + at, 8);
    if (length < 264 || length > b.size() - at) return f;
    f.records.push_back(b.substr(at, length));
    at += length;
  }
  f.sound = at == b.size();
  return f;
}

class StderrCapture {
 public:
  void Start(const fs::path& file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    file_ = file;
  }
  void Stop() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string Text() const { return ReadAll(file_); }
  // Waits (boundedly) until the text holds the piece.
  bool WaitFor(const std::string& piece, int ms = 5000) const {
    for (int i = 0; i < ms / 10; ++i) {
      if (Text().find(piece) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Text().find(piece) != std::string::npos;
  }

 private:
  int saved_ = -1;
  fs::path file_;
};

inline size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A peer of the log task on a session of its own to "lcl/CLILOG".
class Peer {
 public:
  bool Connect(const char* address = "lcl/CLILOG") {
    StatusBlock st;
    uint64_t options = ZUK_VCOPT_CLIENT, count = 1, size = 0x10000, openOptions = ZUK_VCOPT_CLIENT;
    if (!VCReg(&st, &service_, address, &options, &count, "CTABLE")) return false;
    return VCOpen(&st, &service_, &session_, address, &size, &openOptions) != 0;
  }
  // A message of the class with part 2 holding the bytes; edit changes the header before it
  // is encoded.
  template <typename Edit>
  bool Send(uint32_t messageClass, const void* part2, uint64_t length, Edit edit) {
    StatusBlock st;
    MSG1* m = VMAlloc(&st, 0, length);
    if (m == nullptr) return false;
    m->ulMessageClass = messageClass;
    if (length > 0) std::memcpy(reinterpret_cast<uint8_t*>(m) + m->ulPart2Offset, part2, length);
    const uint64_t bytes = m->ulTotalLength;
    edit(m);
    uint64_t asked = bytes, sent = 0;
    const bool ok = VMEncode(&st, m, VMK_MSG1) && VCPut(&st, &service_, &session_, &asked, m, &sent);
    VMFree(&st, m);
    return ok;
  }
  void Disconnect() {
    StatusBlock st;
    if (service_ == 0) return;
    VCClose(&st, &service_, &session_);
    VCDeReg(&st, &service_);
    service_ = 0;
  }
  ~Peer() { Disconnect(); }
  uint64_t* service() { return &service_; }
  uint64_t* session() { return &session_; }
  bool connected() const { return service_ != 0; }

 private:
  uint64_t service_ = 0;
  uint64_t session_ = 0;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuklogger-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    dir_ = tmpl;
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_);
    logFile_ = dir_ / "zuk.log";
    ::setenv("ZUKLOG", logFile_.c_str(), 1);
    savedLevel_ = usTraceLevel;
    usTraceLevel = 0;
    ZukConsoleToStderr(1);
    err_.Start(dir_ / "stderr.txt");
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    VHCurrentGTID(&st_, &me_);
  }
  void TearDown() override {
    VHCloseLog(&hInitPH, &hLogPH);
    if (task_ != nullptr) stopTsk(&st_, &me_, anchor(), &task_, 10000);
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
    err_.Stop();
    // A sanitizer's report went to the captured file: show it where the run shows output.
    const std::string captured = err_.Text();
    if (captured.find("Sanitizer") != std::string::npos ||
        captured.find("runtime error") != std::string::npos) {
      std::fprintf(stderr, "%s", captured.c_str());
    }
    ZukConsoleToStderr(0);
    usTraceLevel = savedLevel_;
    ::unsetenv("ZUKLOG");
    fs::current_path(saved_cwd_);
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  TSA** anchor() { return reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]); }

  // Starts the log task module by name as the driver does; 1 when it started.
  int Start(const char* text = "", const char* module = "zuklog", uint64_t traceLevel = 0,
            const char* service = "CLILOG") {
    std::memset(&sie_, 0, sizeof sie_);
    std::memcpy(sie_.eye, "SIE", 4);
    std::strcpy(sie_.taskName, "zuklog");
    std::strcpy(sie_.serviceName, service);
    sie_.number1 = 1;
    sie_.number2 = sie_.number3 = 1;
    sie_.sessionCount = 128;
    sie_.traceLevel = traceLevel;
    std::memcpy(sie_.text, text, strnlen(text, sizeof sie_.text));
    module_ = module;
    const uint64_t word = reinterpret_cast<uint64_t>(module_.c_str());
    const std::string address = std::string("lcl/") + service;
    return startTsk(&st_, &me_, anchor(), &task_, &word, 100, 0, &sie_, address.c_str(), 0);
  }
  // The driver's log connection, as it opens it after the start.
  void Connect() {
    uint64_t size[3] = {0x10000, 0, 0};
    ASSERT_EQ(1, VHOpenLog("lcl/CLILOG", size, &hInitPH, &hLogPH));
  }
  // Closes the connection and stops the task; the time the stop took.
  std::chrono::milliseconds Stop(uint32_t waitMs = 1000, int* rc = nullptr) {
    VHCloseLog(&hInitPH, &hLogPH);
    const auto t0 = std::chrono::steady_clock::now();
    const int r = stopTsk(&st_, &me_, anchor(), &task_, waitMs);
    if (rc != nullptr) *rc = r;
    EXPECT_EQ(1, r) << "the log task did not end within " << waitMs << " ms";
    task_ = nullptr;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0);
  }
  // One text line through the gate, as a call site writes it.
  void Line(const char* text, uint16_t severity = 8, uint16_t flags = 0x7FFF, uint32_t spc = 0) {
    StatusBlock s;
    ZukStatusSet(&s, severity, flags, spc, 0, 0);
    VHPutLog("testfn", "testfile", 7, &s, &me_, &hInitPH, &hLogPH, 0, text);
  }
  // The seams of the zuklogseam copy (loaded once it started).
  zuklog::Seams* Seams() {
    uint64_t module = 0;
    if (!fpLoadModule(&module, "zuklogseam")) return nullptr;
    void* entry = nullptr;
    if (!fpMapEntryPoint(module, 0, "ZukLoggerSeams", &entry)) return nullptr;
    return reinterpret_cast<zuklog::Seams* (*)()>(entry)();
  }
  const uint8_t* LogBlock() const {
    return reinterpret_cast<const uint8_t*>(CTABLE->slot[CVT_SLOT_LOG_BUFFER]);
  }

  fs::path dir_;
  fs::path saved_cwd_;
  fs::path logFile_;
  StderrCapture err_;
  StatusBlock st_{};
  GTID me_{};
  SIE sie_{};
  TSK* task_ = nullptr;
  std::string module_;
  uint16_t savedLevel_ = 20;
};

// The log task started by a server program: startNew with a server-wide record and a service
// definition whose parameter area holds the LoggerConfig.
class ServerLoggerTest : public LoggerTest {
 protected:
  // Starts the task as a server program does; 1 when it started.
  // The definition's service parameters, set before the start, stay.
  int StartServer(bool withServerRecord = true, const char* module = "zuklog") {
    ServiceParameter* parameters = def_.parameterList;
    def_ = ServiceDefinition{};
    def_.parameterList = parameters;
    def_.traceLevel = traceLevel_;
    std::snprintf(def_.taskName, sizeof def_.taskName, "zuklog");
    std::snprintf(def_.serviceName, sizeof def_.serviceName, "LOGSVC");
    def_.sessionCount = 16;
    std::memcpy(def_.parameters, &config_, sizeof config_);
    const uint64_t word = reinterpret_cast<uint64_t>(module);
    return startNew(&st_, &me_, anchor(), &task_, &word, 100, 0,
                    withServerRecord ? server_ : nullptr, &def_, "lcl/LOGSVC", 0,
                    TSK_FLAGS1_SERVER);
  }
  void StopServer() {
    ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &task_, 1000));
    task_ = nullptr;
  }
  void Name(char* field, const char* text) { std::memcpy(field, text, std::strlen(text)); }
  void TearDown() override {
    LoggerTest::TearDown();
    ZukFreeServiceParameters(&def_);
  }

  uint32_t traceLevel_ = 0;  // the service's trace level
  LoggerConfig config_{};
  ServiceDefinition def_{};
  alignas(8) uint8_t server_[256] = {};
};

// An event record as VHSysEvent sends it, from a peer of the test.
inline std::vector<uint8_t> Event(const std::string& data, uint16_t flags) {
  std::vector<uint8_t> r(ZUK_LOGM_HEADER + data.size(), 0);
  LOGM h{};
  std::memcpy(h.eye, "EVTM", 4);
  h.usGenRC = 4;
  h.usFlags = flags;
  h.SpcRC = 0x01020075;
  h.dataLength = static_cast<uint32_t>(data.size());
  std::memcpy(r.data(), &h, sizeof h);
  std::memcpy(r.data() + ZUK_LOGM_HEADER, data.data(), data.size());
  return r;
}

inline bool SendEvent(Peer& peer, const std::vector<uint8_t>& e) {
  return peer.Send(MC_DATA, e.data(), e.size(), [](MSG1*) {});
}

inline bool OpenPeer(Peer& peer, const char* address) {
  return peer.Connect(address) && peer.Send(MC_OPEN, nullptr, 0, [](MSG1*) {});
}

}  // namespace ltest

// Fuzzes the reading of log-stream files: the input is a stream file, read back block by
// block with BROWSE into a buffer of exactly the size the first input byte picks, and then
// at once with BROWSEMB into an answer area of exactly the size the second byte picks. Every
// block handed out must fit the caller's buffer, and the answer area's entries must lie
// inside it.
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_logstream.h"

using namespace zuk::fuzz;

namespace {

std::string file;

struct Stream {
  LogStreamBlock b{};
  Stream() {
    std::memset(&b, 0, sizeof b);
    std::strncpy(b.name, file.c_str(), sizeof b.name - 1);
  }
  ~Stream() {
    if (b.mode != LS_MODE_NONE) LogStream(LS_DISCONNECT, &b, nullptr, 0, 0);
  }
  int32_t call(int32_t function, void* buffer = nullptr, uint64_t size = 0) {
    return LogStream(function, &b, buffer, size, 0);
  }
};

// The answer area of a BROWSEMB that succeeded: its header, its event entries and the end
// entry all lie inside it.
void readAnswer(const uint8_t* area, uint64_t size) {
  if (size < LS_ANSWER_MIN) broken("BROWSEMB refuses an area without room for its end entry");
  uint64_t count = 0;
  std::memcpy(&count, area + LS_ANSWER_COUNT, 8);
  if (count > (size - LS_ANSWER_MIN) / sizeof(LogStreamEntry))
    broken("the event entries lie inside the area");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) broken("control table");
  file = scratchFile("lstr");
  // BROWSEMB reports on standard output: keep the run's log readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) broken("stdout to /dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint64_t browseSize = 1 + data[0] * 4u;
  const uint64_t answerSize = LS_ANSWER_MIN - 8 + data[1] * 16u;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);

  Stream s;
  if (s.call(LS_CONNECT) != LS_OK) return 0;
  if (s.call(LS_STARTOLD) != LS_OK) broken("a connected reader starts a browse");
  Exact buffer(browseSize);
  for (int i = 0; i < 4096; ++i) {
    if (s.call(LS_BROWSE, buffer.p.get(), browseSize) != LS_OK) break;
    if (s.b.browseLength < 0 || static_cast<uint64_t>(s.b.browseLength) > browseSize)
      broken("a block handed out fits the buffer");
  }
  if (s.call(LS_ENDBROWSE) != LS_OK) broken("a browse ends");
  if (s.call(LS_STARTOLD) != LS_OK) broken("a browse starts again");
  Exact area(answerSize);
  if (s.call(LS_BROWSEMB, area.p.get(), answerSize) == LS_OK) readAnswer(area.p.get(), answerSize);
  return 0;
}

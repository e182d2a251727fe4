// Fuzzes the configuration language: the lexer and the parser over a text in memory (the
// operator commands' IVCnfgBuffer) or over a configuration file read through the file layer
// (IVCnfg4, as the driver reads the file ZUK_CONFIG names). The first input byte picks the
// source and the room for entries; every record built must hold what a reader of a record
// relies on, and is released with what hangs off it.
#include <unistd.h>

#include <string>

#include "foundation/test_hooks.h"
#include "fuzz/config_checks.h"
#include "fuzz/fuzz_input.h"
#include "zuk_cipher.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_queue.h"
#include "zuk_storage.h"

using namespace zuk::fuzz;

namespace {

using BufferBuilder = int (*)(StatusBlock*, uint32_t, ConfigRecord**, const char*);
BufferBuilder fromText = nullptr;
std::string file;

void release(ConfigRecord* r) {
  if (r == nullptr) return;
  StatusBlock st;
  for (SBIN* b = r->servers; b != nullptr;) {
    SBIN* next = b->next;
    ASMemFree(&st, b);
    b = next;
  }
  void* e = nullptr;
  while (r->tableNames.first != nullptr && AADeQueue(&r->tableNames, &e) == 1) ASMemFree(&st, e);
  ASMemFree(&st, r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) broken("control table");
  fromText = reinterpret_cast<BufferBuilder>(ZukTestHook("IVCnfgBuffer"));
  if (fromText == nullptr) broken("IVCnfgBuffer reachable");
  file = scratchFile("config");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const uint8_t how = data[0];
  const uint32_t n = 1 + (how >> 1) % 16;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  StatusBlock st;
  ConfigRecord* r = nullptr;
  if ((how & 1) == 0) {
    fromText(&st, n, &r, text.c_str());  // the text up to its first NUL, as a C caller has it
  } else {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    IVCnfg4(&st, n, &r, nullptr, file.c_str());
  }
  checkRecord(r);
  release(r);
  VHClearSignonKey();
  return 0;
}

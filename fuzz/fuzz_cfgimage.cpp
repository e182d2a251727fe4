// Fuzzes the reading of saved configuration images (ReadCnfg): the input is the image file.
// A record read back is dumped field by field from a copy of exactly its size, as a reader
// of the record would take it (entries, publication records, texts), and serves as the
// template of a new record, which copies it.
#include <unistd.h>

#include <string>

#include "fuzz/config_checks.h"
#include "fuzz/fuzz_input.h"
#include "tools/config_dump.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_queue.h"
#include "zuk_storage.h"

using namespace zuk::fuzz;

namespace {

std::string file;

// A record in an exactly sized heap block, so that a read past its size is seen.
void dumpExact(const ConfigRecord* r) {
  Exact copy(r->size);
  std::memcpy(copy.p.get(), r, r->size);
  auto* c = reinterpret_cast<ConfigRecord*>(copy.p.get());
  if (r->servers != nullptr || r->tableNames.count != 0)
    broken("a record read or copied carries no attachments");
  AAInitElement(&c->tableNames);  // the copy's own (empty) ring
  (void)zuktest::DumpConfig(c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) broken("control table");
  file = scratchFile("cfgimage");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  StatusBlock st;
  ConfigRecord* r = nullptr;
  if (ReadCnfg(&st, &r, file.c_str()) != 1) {
    if (r != nullptr) broken("a refused image hands out no record");
    return 0;
  }
  if (r->size != size) broken("the record's size is the image's");
  checkRecord(r);
  dumpExact(r);
  ConfigRecord* copy = nullptr;
  if (IVCnfg3(&st, 4, &copy, r) == 1 && copy != nullptr) {
    checkRecord(copy);
    dumpExact(copy);
    ASMemFree(&st, copy);
  }
  ASMemFree(&st, r);
  return 0;
}

// Saved configuration images: ReadCnfg reads a record back from a binary file and
// WriteCnfgBuffer writes a text to a file. An image comes from outside, so before it is
// handed out its counts and offsets are checked against its size, every pointer field it
// carried is reset and every text field is given its terminating NUL.
#include <cstring>

#include "foundation/config_internal.h"
#include "zuk_cvt.h"
#include "zuk_files.h"
#include "zuk_storage.h"

namespace {

using namespace zuk::config;

// Larger images are refused before any storage is asked for.
constexpr int64_t kLargestImage = 64ll << 20;

// True when the entry count, the publication area and its count all lie inside the image.
bool Consistent(const ConfigRecord* r, uint64_t size) {
  uint64_t entriesEnd = size;
  if (r->pubCapacity != 0) {
    if (r->pubOffset < ZUK_CFG_ENTRY_TABLE || r->pubOffset > size) return false;
    if (r->pubCapacity > (size - r->pubOffset) / ZUK_CFG_PUB_SIZE) return false;
    entriesEnd = r->pubOffset;
  }
  if (r->pubCount < 0 || static_cast<uint64_t>(r->pubCount) > r->pubCapacity) return false;
  return r->entryCount <= (entriesEnd - ZUK_CFG_ENTRY_TABLE) / ZUK_CFG_ENTRY_SIZE;
}

void Terminate(char* field, size_t width) { field[width - 1] = '\0'; }

// Pointers and working fields of the process that wrote the image mean nothing here.
void Sanitize(ConfigRecord* r, uint64_t size) {
  DropForeignState(r, size);
  Terminate(r->sourceName, sizeof r->sourceName);
  for (char* f : {r->defloc, r->userid, r->userpassword}) Terminate(f, ZUK_CFG_SHORT_TEXT);
  for (char* f : {r->locale, r->gzrUow, r->taskParameters, r->ldTempSpace, r->nl, r->nlCat,
                  r->tlxExit, r->kwtExit, r->fenkAmparms, r->fenkAmparms2, r->explainExit,
                  r->cpuGovernor, r->serverCodepage, r->clientCodepage}) {
    Terminate(f, ZUK_CFG_TEXT);
  }
  for (char* f : {r->rowDelimiter, r->columnDelimiter, r->stringDelimiter}) {
    Terminate(f, ZUK_CFG_DELIMITER);
  }
  Terminate(r->commonFilterTable, sizeof r->commonFilterTable);
  for (uint64_t i = 0; i < r->entryCount; ++i) {
    SIE& s = r->entry[i].sie;
    Terminate(s.eye, sizeof s.eye);
    Terminate(s.taskName, sizeof s.taskName);
    Terminate(s.text, sizeof s.text);  // a data source's value lies in the same bytes
    // A data source's name lies where a service's name does, which may fill its field.
    DSE& d = r->entry[i].dse;
    if (std::memcmp(d.eye, "DSE", 4) == 0) Terminate(d.name, sizeof d.name);
  }
}

int ReadFailure(StatusBlock* status, LdFile* file, void* memory, uint32_t spc) {
  StatusBlock ig;
  if (memory != nullptr) ASMemFree(&ig, memory);
  if (file != nullptr) LDfclose(&ig, file);
  return Fail(status, ZUK_RC_ERROR, spc);
}

}  // namespace

extern "C" {

ZUK_API int ReadCnfg(StatusBlock* status, ConfigRecord** record, const char* fileName) {
  ClearStatus(status);
  if (record == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_RECORD_VAR);
  *record = nullptr;
  if (fileName == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_DEFAULT_FILLED);
  StatusBlock fst;
  LdFile* file = LDfopen(&fst, fileName, LD_OPEN_BINARY, 0, 0);
  if (file == nullptr) return ReadFailure(status, nullptr, nullptr, ZUK_CFG_NOT_READ);
  int64_t size = -1;
  if (LDfseek(&fst, file, 0, 2) == 0) size = LDftell(&fst, file);
  if (size < 0 || LDfseek(&fst, file, 0, 0) != 0) {
    return ReadFailure(status, file, nullptr, ZUK_CFG_NOT_READ);
  }
  if (size < static_cast<int64_t>(ZUK_CFG_BASE_SIZE) || size > kLargestImage) {
    return ReadFailure(status, file, nullptr, ZUK_CFG_NOT_READ);
  }
  const uint64_t bytes = static_cast<uint64_t>(size);
  StatusBlock ig;
  auto* r = static_cast<ConfigRecord*>(ASMemAlloc(&ig, bytes));
  if (r == nullptr) return ReadFailure(status, file, nullptr, ZUK_CFG_NO_MEMORY);
  if (LDfread(&fst, r, 1, bytes, file) != bytes || !Consistent(r, bytes)) {
    return ReadFailure(status, file, r, ZUK_CFG_NOT_READ);
  }
  LDfclose(&ig, file);
  Sanitize(r, bytes);
  *record = r;
  return 1;
}

ZUK_API int WriteCnfgBuffer(StatusBlock* status, const char* text, const char* fileName) {
  StatusBlock fst;
  LdFile* file = fileName != nullptr ? LDfopen(&fst, fileName, LD_OPEN_CREATE, 0, 0) : nullptr;
  if (file == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NOT_READ);
  const uint64_t length = text != nullptr ? std::strlen(text) : 0;
  const uint64_t written = length != 0 ? LDfwrite(&fst, text, 1, length, file) : 0;
  LDfclose(&fst, file);
  return written > 0 ? 1 : 0;
}

}  // extern "C"

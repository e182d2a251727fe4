// The configuration record itself: its storage, the three columns of defaults, template
// copies, the entry table (appends never pass the record's room) and bounded text copies.
// The builders in config_anchor.cpp and the readers of files and the registry stand on these.
#include <cstdio>
#include <cstring>

#include "foundation/config_internal.h"
#include "zuk_cipher.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace zuk::config {

namespace {

// The numbers are positional: AppendDefaultServices copies them into number1, number2, number3,
// sessionCount and traceLevel, so the CNTL row gives number1 0, sessionCount 256 and traceLevel 4.
struct Service {
  const char* task;
  const char* service;
  uint64_t numbers[5];
  const char* text;
};

// The five services of a record built without a source.
constexpr Service kDefaultServices[] = {
    {"ZUKCNTL", "CNTL", {0, 1, 1, 256, 4}, "NO_DATA"},
    {"ZUKLOG", "LOG", {1, 1, 1, 256, 1}, "DISPLAY"},
    {"ZUKOPER", "OPER", {2, 1, 1, 256, 4}, "NO_DATA"},
    {"ZUKQP", "SAMPLE1", {2, 0, 5, 256, 4}, "NO_DATA"},
    {"ZUKQP", "SAMPLE2", {2, 0, 5, 256, 4}, "NO_DATA"},
};

constexpr const char* kTempSpace = "ALCUNIT=TRK,SPACE=15,EXTEND=5";

// Sets just the fields it names; the others keep what they held, which is zero in a record fresh
// from AllocRecord. kFile passes both tests below, so it takes both groups and then its own code
// page.
void StoreColumn(ConfigRecord* r, Defaults column) {
  if (column == Defaults::kNone) return;
  r->messagePoolSize = 0x100000;
  r->interleaveInterval = 100;
  r->joinMaxTables = 4;
  r->traceLevel = 8;
  r->fetchBufferSize = 32768;
  r->decodeBufferSize = 8192;
  r->idleTimeout = 360000;
  r->responseTimeout = 360000;
  r->maxTransportMessageSize = 0x10000;
  if (column != Defaults::kClient) {
    r->btreeBuffers = 4;
    r->memoryFileMaxKb = 100;
    CopyCut(r->ldTempSpace, sizeof r->ldTempSpace, kTempSpace);
    CopyCut(r->rowDelimiter, sizeof r->rowDelimiter, "\n");
    CopyCut(r->columnDelimiter, sizeof r->columnDelimiter, ",");
    CopyCut(r->stringDelimiter, sizeof r->stringDelimiter, "\"");
  }
  if (column != Defaults::kServer) {
    r->textOrientation = ZUK_CFG_NO_ORIENTATION;
    r->symmetricSwapping = 1;
    r->shaping = 1;
  }
  if (column == Defaults::kFile) CopyCut(r->serverCodepage, sizeof r->serverCodepage, "1047");
}

}  // namespace

// The size has to cover at least the fixed fields, since tableNames is initialised inside the
// block. It is kept in the record because EntryRoom derives the entry limit from it.
ConfigRecord* AllocRecord(uint64_t size) {
  StatusBlock ig;
  auto* r = static_cast<ConfigRecord*>(ASMemAlloc(&ig, size));
  if (r == nullptr) return nullptr;
  std::memset(r, 0, size);
  r->size = size;
  AAInitElement(&r->tableNames);
  return r;
}

void FreeRecord(ConfigRecord* r) {
  if (r == nullptr) return;
  StatusBlock ig;
  for (SBIN* b = r->servers; b != nullptr;) {
    SBIN* next = b->next;
    ASMemFree(&ig, b);
    b = next;
  }
  r->servers = nullptr;
  void* e = nullptr;
  while (r->tableNames.first != nullptr && AADeQueue(&r->tableNames, &e) == 1) ASMemFree(&ig, e);
  // Wiped while the memory still belongs to the record, so the password does not stay behind in
  // freed storage.
  ZukWipe(r->userpassword, sizeof r->userpassword);
  ASMemFree(&ig, r);
}

// The size is passed in because the byte copy in ApplyDefaults has already overwritten the
// record's own. If the copied server chain or name queue stayed, FreeRecord would free the same
// blocks for both records.
void DropForeignState(ConfigRecord* r, uint64_t size) {
  r->size = size;
  std::memset(&r->links, 0, sizeof r->links);
  r->lock = 0;
  std::memset(&r->arena, 0, sizeof r->arena);
  r->inputFile = nullptr;
  r->text = nullptr;
  r->textPosition = 0;
  r->servers = nullptr;
  AAInitElement(&r->tableNames);
}

void ApplyDefaults(ConfigRecord* r, Defaults column, const ConfigRecord* tmpl, bool keepBitmap) {
  const uint64_t size = r->size;
  // A template shorter than the fixed part or longer than this record is passed over and the
  // column is used; with a usable template the column has no effect.
  if (tmpl == nullptr || tmpl->size < ZUK_CFG_ENTRY_TABLE || tmpl->size > size) {
    StoreColumn(r, column);
    return;
  }
  std::memcpy(r, tmpl, tmpl->size);
  // What the template pointed at belongs to the template; the copy starts without it.
  DropForeignState(r, size);
  // Cleared before the clamp below, because EntryRoom would otherwise take the template's
  // publication offset as the end of this record's table.
  r->pubCapacity = 0;
  r->pubOffset = 0;
  r->pubCount = 0;
  if (r->entryCount > EntryRoom(r)) r->entryCount = EntryRoom(r);
  if (!keepBitmap) std::memset(r->setBits, 0, sizeof r->setBits);
}

void SetPublicationArea(ConfigRecord* r, uint32_t n) {
  r->pubCapacity = static_cast<uint64_t>(ZUK_CFG_PUBS_PER_ENTRY) * n;
  r->pubOffset = ZUK_CFG_RECORD_SIZE_NOPUB(n);
}

// A publication offset outside the span from the entry table to the record's end is disregarded.
// The division drops a partial entry: space for two and a half entries gives 2.
uint64_t EntryRoom(const ConfigRecord* r) {
  uint64_t end = r->size;
  if (r->pubCapacity != 0 && r->pubOffset >= ZUK_CFG_ENTRY_TABLE && r->pubOffset < end) {
    end = r->pubOffset;
  }
  return end < ZUK_CFG_ENTRY_TABLE ? 0 : (end - ZUK_CFG_ENTRY_TABLE) / ZUK_CFG_ENTRY_SIZE;
}

ConfigEntry* AddEntry(ConfigRecord* r) {
  if (r->entryCount >= EntryRoom(r)) return nullptr;
  ConfigEntry* e = &r->entry[r->entryCount++];
  // The slot may still hold bytes copied from a template beyond its entry count, so it is cleared
  // before use.
  std::memset(e, 0, sizeof *e);
  return e;
}

void MarkFreeEntries(ConfigRecord* r, uint32_t n) {
  if (n == 0 || r->entryCount >= n) return;
  const uint64_t room = EntryRoom(r);
  // Stops one slot short of n, matching the count set below: with n 5 and two entries in use,
  // slots 2 and 3 are marked and the count becomes 4. Writing i + 2 <= n avoids a subtraction that
  // would wrap for n 1.
  for (uint64_t i = r->entryCount; i + 2 <= n && i < room; ++i) {
    SIE& s = r->entry[i].sie;
    if (s.number1 == 0 && s.serviceName[0] == '\0') s.number1 = ZUK_SIE_FREE;
  }
  r->entryCount = n - 1;
}

void SetBit(ConfigRecord* r, unsigned ordinal) {
  // Bits count from the high end of 32-bit groups: ordinal 33 sets 0x40000000 in element 1, and
  // 120 sets 0x80 in element 3.
  if (ordinal >= 1 && ordinal <= 120) r->setBits[ordinal / 32] |= 0x80000000ull >> (ordinal % 32);
}

bool CopyIfFits(char* field, size_t width, std::string_view text) {
  // Equality is refused too, since one byte is kept for the closing NUL; a refused text leaves the
  // field untouched.
  if (text.size() >= width) return false;
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size());
  return true;
}

// False means the text was stored shortened, not that it was refused: "ABCDE" in a field of 4
// becomes "ABC".
bool CopyCut(char* field, size_t width, std::string_view text) {
  const bool fits = text.size() < width;
  CopyIfFits(field, width, fits ? text : text.substr(0, width - 1));
  return fits;
}

// A text that fills the width leaves no closing NUL, so readers of such a field must stop at its
// width.
void CopyFull(char* field, size_t width, std::string_view text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

void Warn(const char* function, uint32_t line, const char* format, ...) {
  StatusBlock st;
  ZukStatusSet(&st, ZUK_RC_WARNING, kFlags, 0, 0, 0);
  if (!ZukLogGate(st.usGenRC, st.usFlags)) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  StatusBlock ig;
  GTID g{};
  VHCurrentGTID(&ig, &g);
  // The finished text goes through "%s" so that percent signs in it are not taken as format
  // directives.
  VHPutLog(function, "CFGREC", line, &st, &g, &hInitPH, &hLogPH, sizeof text, "%s", text);
}

void AppendDefaultServices(ConfigRecord* r) {
  for (const Service& s : kDefaultServices) {
    ConfigEntry* e = AddEntry(r);
    if (e == nullptr) {
      Warn(__func__, __LINE__, "the record has room for %llu entries; default service %s left out",
           static_cast<unsigned long long>(EntryRoom(r)), s.service);
      continue;
    }
    CopyCut(e->sie.taskName, sizeof e->sie.taskName, s.task);
    CopyCut(e->sie.serviceName, sizeof e->sie.serviceName, s.service);
    e->sie.number1 = s.numbers[0];
    e->sie.number2 = s.numbers[1];
    e->sie.number3 = s.numbers[2];
    e->sie.sessionCount = s.numbers[3];
    e->sie.traceLevel = s.numbers[4];
    e->sie.time1Ms = 60000;
    e->sie.time2Ms = 300000;
    CopyCut(e->sie.text, sizeof e->sie.text, s.text);
  }
}

}  // namespace zuk::config

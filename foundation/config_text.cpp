// Configuration held as text in memory: IVCnfgBuffer parses a setting line into a temporary
// record (the operator commands check their input with it), and VHGetNextCnfgValue finds the
// value of a "key = value" line among the configuration lines of control-table slot 10.
#include <cstring>

#include "foundation/config_internal.h"
#include "zuk_cvt.h"

using namespace zuk::config;

extern "C" {

int IVCnfgBuffer(StatusBlock* status, uint32_t n, ConfigRecord** record, const char* text) {
  ClearStatus(status);
  if (record == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_RECORD_VAR);
  *record = nullptr;
  if (text == nullptr || text[0] == '\0') return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_SOURCE);
  if (CTABLE == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  ConfigRecord* r = AllocRecord(ZUK_CFG_RECORD_SIZE_NOPUB(n));
  if (r == nullptr) return Fail(status, ZUK_RC_FATAL, ZUK_CFG_NO_MEMORY);
  r->text = text;
  r->textPosition = 0;
  const int result = Parse(r);
  r->text = nullptr;
  if (result != 0) {
    FreeRecord(r);
    return 0;
  }
  *record = r;
  return 1;
}

ZUK_API char* VHGetNextCnfgValue(StatusBlock* status, const char* prefix, int32_t* position) {
  auto none = [&](uint16_t rc, uint16_t flags) -> char* {
    ZukStatusSet(status, rc, flags, ZUK_CFG_NO_LINE, 0, 0);
    if (position != nullptr) *position = 0;
    return nullptr;
  };
  const auto* lines = static_cast<const ConfigLines*>(ZukCvtSlot(CVT_SLOT_CONFIG_LINES));
  if (lines == nullptr || prefix == nullptr || lines->line == nullptr) {
    return none(ZUK_RC_ERROR, ZUK_FLAGS_CLEARED);
  }
  int64_t from = 1;
  if (position != nullptr) {
    from = *position;
    if (from < 1 || from > static_cast<int64_t>(lines->count)) {
      return none(ZUK_RC_WARNING, ZUK_FLAGS_CLEARED);
    }
  }
  const size_t k = std::strlen(prefix);
  for (int64_t i = from; i <= static_cast<int64_t>(lines->count); ++i) {
    const char* line = lines->line[i - 1];
    if (line == nullptr || std::strncmp(line, prefix, k) != 0) continue;
    const char* p = line + k;
    while (*p == ' ') ++p;
    if (*p != '=') continue;
    ++p;
    while (*p == ' ') ++p;
    if (position != nullptr) *position = static_cast<int32_t>(i);
    ZukStatusClear(status);
    return const_cast<char*>(p);
  }
  return none(ZUK_RC_WARNING, ZUK_FLAGS_CLEARED);
}

}  // extern "C"

// Shared by the configuration fuzz targets: what every record handed out must hold, whatever
// its source said. Its text fields are NUL-terminated inside their widths (readers take them
// with strlen), its entries lie inside the record, and the texts of its data-source and
// service-info entries are terminated too.
#ifndef ZUK_FUZZ_CONFIG_CHECKS_H
#define ZUK_FUZZ_CONFIG_CHECKS_H

#include <cstring>

#include "fuzz/fuzz_input.h"
#include "zuk_config.h"
#include "zuk_sie.h"

namespace zuk::fuzz {

inline void terminated(const char* field, size_t width, const char* what) {
  if (std::memchr(field, 0, width) == nullptr) broken(what);
}

inline void checkRecord(const ConfigRecord* r) {
  if (r == nullptr) return;
  if (ZUK_CFG_ENTRY_TABLE + r->entryCount * uint64_t{ZUK_CFG_ENTRY_SIZE} > r->size)
    broken("a record's entries lie inside it");
  terminated(r->sourceName, sizeof r->sourceName, "the source name is terminated");
  for (const char* f : {r->defloc, r->userid, r->userpassword})
    terminated(f, ZUK_CFG_SHORT_TEXT, "a short text setting is terminated");
  for (const char* f : {r->locale, r->gzrUow, r->taskParameters, r->ldTempSpace, r->nl, r->nlCat,
                        r->tlxExit, r->kwtExit, r->fenkAmparms, r->fenkAmparms2, r->explainExit,
                        r->cpuGovernor, r->serverCodepage, r->clientCodepage})
    terminated(f, ZUK_CFG_TEXT, "a text setting is terminated");
  for (const char* f : {r->rowDelimiter, r->columnDelimiter, r->stringDelimiter})
    terminated(f, ZUK_CFG_DELIMITER, "a delimiter is terminated");
  for (uint64_t i = 0; i < r->entryCount; ++i) {
    const ConfigEntry& e = r->entry[i];
    if (std::memcmp(e.dse.eye, "DSE", 4) == 0) {
      terminated(e.dse.name, sizeof e.dse.name, "a data source's name is terminated");
      terminated(e.dse.value, sizeof e.dse.value, "a data source's value is terminated");
    } else if (e.sie.number1 != ZUK_SIE_FREE) {
      terminated(e.sie.taskName, sizeof e.sie.taskName, "a service's task name is terminated");
      terminated(e.sie.text, sizeof e.sie.text, "a service's text is terminated");
    }
  }
}

}  // namespace zuk::fuzz

#endif

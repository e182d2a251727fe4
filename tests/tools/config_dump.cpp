// The dump of a configuration record (see config_dump.h). Delimiters of one byte that is not
// printable are written as 0xNN; fields that may fill their width are read only to it.
#include "tools/config_dump.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "zuk_cipher.h"

namespace zuktest {

namespace {

// A configuration record is written out as text in a fixed order, without being changed.
// DumpConfig walks two tables, one reaching numbers through member pointers and one reaching texts
// through offset and width, then adds the delimiters and the numbers of the settings marked as
// set. Entries and Attachments follow with the entry array, the linked lists and the publication
// area, all writing to the same stream. Secrets show only as present or absent; the sign-on key's
// state comes from VHGetSignonKey, not from the record.
struct NumberSetting {
  const char* name;
  uint64_t ConfigRecord::*field;
};

// Text members of different widths have different types, so one member pointer type cannot serve
// them all as it does for the numbers; offset and width stand in for it.
struct TextSetting {
  const char* name;
  size_t offset;
  size_t width;
};

// The member must be a character array in the record itself: for a pointer, sizeof would give the
// pointer's size and the dump would read the pointer's own bytes.
#define ZUK_TEXT(name, member) {name, offsetof(ConfigRecord, member), sizeof(ConfigRecord::member)}

// The order here is the order of the output. A new row needs a uint64_t member.
constexpr NumberSetting kNumbers[] = {
    {"MESSAGE POOL SIZE", &ConfigRecord::messagePoolSize},
    {"COMPRESSION", &ConfigRecord::compression},
    {"USER CONFIG", &ConfigRecord::userConfig},
    {"STATIC CATALOGS", &ConfigRecord::staticCatalogs},
    {"BTREE BUFFERS", &ConfigRecord::btreeBuffers},
    {"MEMORY FILE MAX KB", &ConfigRecord::memoryFileMaxKb},
    {"MAX ROWS EXAMINED", &ConfigRecord::maxRowsExamined},
    {"MAX ROWS RETURNED", &ConfigRecord::maxRowsReturned},
    {"MAX ROWS EXCEEDED ACTION", &ConfigRecord::maxRowsExceededAction},
    {"MAX TRANSPORT MESSAGE SIZE", &ConfigRecord::maxTransportMessageSize},
    {"DATA CONVERSION ERROR ACTION", &ConfigRecord::dataConversionErrorAction},
    {"STATEMENT RETENTION", &ConfigRecord::statementRetention},
    {"JOIN MAX TABLES ANALYZED", &ConfigRecord::joinMaxTables},
    {"DEFERRED CLOSE", &ConfigRecord::deferredClose},
    {"PDQ", &ConfigRecord::pdq},
    {"INTERLEAVE INTERVAL", &ConfigRecord::interleaveInterval},
    {"TRACE LEVEL", &ConfigRecord::traceLevel},
    {"RESPONSE TIME OUT", &ConfigRecord::responseTimeout},
    {"IDLE TIME OUT", &ConfigRecord::idleTimeout},
    {"FETCH BUFFER SIZE", &ConfigRecord::fetchBufferSize},
    {"DECODE BUFFER SIZE", &ConfigRecord::decodeBufferSize},
    {"TEXT PRESENTATION", &ConfigRecord::textPresentation},
    {"TEXT ORIENTATION", &ConfigRecord::textOrientation},
    {"SHAPING", &ConfigRecord::shaping},
    {"SYMMETRIC SWAPPING", &ConfigRecord::symmetricSwapping},
    {"DELIMITED OUTPUT", &ConfigRecord::delimitedOutput},
};

const TextSetting kTexts[] = {
    ZUK_TEXT("TASK PARAMETERS", taskParameters), ZUK_TEXT("NL", nl),
    ZUK_TEXT("NL CAT", nlCat), ZUK_TEXT("LD TEMP SPACE", ldTempSpace),
    ZUK_TEXT("EXPLAIN EXIT", explainExit), ZUK_TEXT("KWT EXIT", kwtExit),
    ZUK_TEXT("TLX EXIT", tlxExit), ZUK_TEXT("CPU GOVERNOR", cpuGovernor),
    ZUK_TEXT("LOCALE", locale), ZUK_TEXT("GZR UOW", gzrUow),
    ZUK_TEXT("FENK AMPARMS", fenkAmparms), ZUK_TEXT("FENK AMPARMS2", fenkAmparms2),
    ZUK_TEXT("USERID", userid), ZUK_TEXT("DEFLOC", defloc),
    ZUK_TEXT("SERVER CODEPAGE", serverCodepage), ZUK_TEXT("CLIENT CODEPAGE", clientCodepage),
    ZUK_TEXT("COMMON FILTER TABLE NAME", commonFilterTable),
};

// Stops at the first zero byte or at the width: a field of 8 holding "ABCDEFGH" without a
// terminator gives all 8 characters, one holding "AB" gives 2.
std::string Field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

std::string Delimiter(const char* p) {
  const std::string t = Field(p, ZUK_CFG_DELIMITER);
  // Bytes from 0x80 up are caught on either kind of char: as negative values below 0x20 when it is
  // signed, above 0x7E when it is not. A tab becomes "0x09", ";" stays as it is, and longer or
  // empty delimiters pass unchanged.
  if (t.size() == 1 && (t[0] < 0x20 || t[0] > 0x7E)) {
    char hex[8];
    // Without the cast, a signed char of 0xFE would widen to FFFFFFFE instead of printing as FE.
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(t[0]));
    return hex;
  }
  return t;
}

void Entries(std::ostringstream& o, const ConfigRecord* r) {
  o << "entries: " << r->entryCount << "\n";
  for (uint64_t i = 0; i < r->entryCount; ++i) {
    const ConfigEntry& e = r->entry[i];
    o << "entry " << i << ": ";
    // Four bytes are compared, so the zero after "DSE" must match too. An entry without this mark
    // is read as an SIE.
    if (std::memcmp(e.dse.eye, "DSE", 4) == 0) {
      o << "DSE " << Field(e.dse.name, sizeof e.dse.name) << " = "
        << Field(e.dse.value, sizeof e.dse.value) << "\n";
      continue;
    }
    const SIE& s = e.sie;
    // Free entries are still listed, which keeps the printed number equal to the position in the
    // array.
    if (s.number1 == ZUK_SIE_FREE) {
      o << "free\n";
      continue;
    }
    o << "SIE " << Field(s.taskName, sizeof s.taskName) << " "
      << Field(s.serviceName, sizeof s.serviceName) << " " << s.number1 << "," << s.number2
      << "," << s.number3 << "," << s.sessionCount << "," << s.traceLevel << " " << s.time1Ms
      << "ms," << s.time2Ms << "ms " << Field(s.text, sizeof s.text) << "\n";
  }
}

void Attachments(std::ostringstream& o, const ConfigRecord* r) {
  for (const SBIN* b = r->servers; b != nullptr; b = b->next) {
    o << "server: " << Field(b->name, sizeof b->name) << " type " << int(b->type) << " address "
      << Field(b->address, sizeof b->address) << " options "
      << Field(b->option1, sizeof b->option1) << "," << Field(b->option2, sizeof b->option2)
      << "\n";
  }
  // The table names form a ring closed through the header in the record: the walk ends on coming
  // back to the header's address, or at a null link.
  const auto* ring = reinterpret_cast<const AAQueueElement*>(&r->tableNames);
  for (const AAQueueElement* e = r->tableNames.first; e != nullptr && e != ring; e = e->next) {
    // The cast relies on the queue element standing at the very start of TableNameEntry.
    const auto* t = reinterpret_cast<const TableNameEntry*>(e);
    o << (t->control ? "control table: " : "filter table: ") << Field(t->name, sizeof t->name)
      << "/" << t->number << "\n";
  }
  // The publication area is there only with a capacity: without one its offset means nothing.
  if (r->pubCapacity == 0) return;
  // The offset counts bytes from the start of the record, hence the step through a char pointer.
  const auto* pubs = reinterpret_cast<const PubRecord*>(reinterpret_cast<const char*>(r) +
                                                        r->pubOffset);
  // The count, not the capacity, bounds the loop; slots beyond it are not read.
  for (int32_t i = 0; i < r->pubCount; ++i) {
    const PubRecord& p = pubs[i];
    o << "publication " << i << ": alias " << Field(p.alias, sizeof p.alias) << " ("
      << p.aliasCount << ") topic " << Field(p.topic, sizeof p.topic) << " table "
      << Field(p.table, sizeof p.table) << " queue " << Field(p.queue, sizeof p.queue)
      << " msgtype " << int(p.msgType) << " before " << int(p.beforeValues) << " changed "
      << int(p.changedColsOnly) << " allrows " << int(p.allChangedRows) << "\n";
  }
}

}  // namespace

std::string DumpConfig(const ConfigRecord* r) {
  std::ostringstream o;
  o << "source: " << Field(r->sourceName, sizeof r->sourceName) << "\n";
  o << "size: " << r->size << "\n";
  for (const NumberSetting& s : kNumbers) o << s.name << ": " << r->*s.field << "\n";
  for (const TextSetting& s : kTexts) {
    o << s.name << ": " << Field(reinterpret_cast<const char*>(r) + s.offset, s.width) << "\n";
  }
  // Shows whether a password is there; the fixed eight asterisks do not give away its length.
  o << "USERPASSWORD: " << (r->userpassword[0] != '\0' ? "********" : "") << "\n";
  o << "ROW DELIMITER: " << Delimiter(r->rowDelimiter) << "\n";
  o << "COLUMN DELIMITER: " << Delimiter(r->columnDelimiter) << "\n";
  o << "STRING DELIMITER: " << Delimiter(r->stringDelimiter) << "\n";
  o << "set by source:";
  // With only settings 3 and 17 set the line reads "set by source: 3 17"; with none it ends at the
  // colon.
  for (unsigned k = 1; k <= 120; ++k) {
    if (ZukCfgIsSet(r, k)) o << " " << k;
  }
  o << "\n";
  Entries(o, r);
  Attachments(o, r);
  StatusBlock st;
  char key[ZUK_SIGNON_KEY_MAX + 1];
  const bool keySet = VHGetSignonKey(&st, key) == 1;
  // The key is needed only to learn whether there is one, so the buffer is wiped whatever the call
  // returned, before anything more is written.
  ZukWipe(key, sizeof key);
  o << "SIGNON KEY: " << (keySet ? "set (not shown)" : "not set") << "\n";
  return o.str();
}

}  // namespace zuktest

// The operator's commands on tasks and settings: a task's command handler, the trace level of
// a service-info entry, the display of a configuration record's values and the change of one
// of them (checked by the configuration parser before the record's lock is taken).
// Service-info entries are counted apart from the table's other slots: with m entries in use,
// ordinal 121 + k (k < m) names the (k + 1)-th of them in table order.
#include <cstdlib>
#include <string>

#include "foundation/config_internal.h"
#include "server/dispatch/operator_internal.h"
#include "zuk_cfga.h"
#include "zuk_operator.h"

namespace zuk::op {

namespace {

// Caps the result of room(), and with it the walks over a record's entry slots in slotOfEntry, the
// trace command, the display and the search for a free slot.
constexpr uint32_t kMaxEntries = 32;

// The kind decides how a new value is checked, not how it is stored: kFixed is refused, kInteger
// must begin with a number, kText goes straight to the parser. Ordinals 16 and 18 are kText here
// because they are entered as words, yet kValues keeps them in integer fields.
enum Kind { kFixed = 0, kInteger = 1, kText = 2 };

struct Ordinal {
  uint32_t number;
  const char* name;
  Kind kind;
};

// The name becomes the left side of the line handed to the configuration parser, so its spelling
// must stay one that the parser accepts. Ordinal 17 has no row here although kValues displays it.
const Ordinal kOrdinals[] = {
    {1, "MESSAGE POOL SIZE", kInteger},
    {2, "TASK PARAMETERS", kText},
    {3, "COMPRESSION", kFixed},
    {4, "USER CONFIG", kInteger},
    {5, "STATIC CATALOGS", kInteger},
    {6, "NL", kText},
    {7, "NL CAT", kText},
    {8, "BTREE BUFFERS", kInteger},
    {9, "LD TEMP SPACE", kText},
    {10, "MEMORY FILE MAX KB", kFixed},
    {11, "EXPLAIN EXIT", kFixed},
    {12, "KWT EXIT", kText},
    {13, "TLX EXIT", kText},
    {14, "MAX ROWS EXAMINED", kInteger},
    {15, "MAX ROWS RETURNED", kInteger},
    {16, "MAX ROWS EXCEEDED ACTION", kText},
    {18, "STATEMENT RETENTION", kText},
    {19, "JOIN MAX TABLES ANALYZED", kInteger},
    {20, "DEFERRED CLOSE", kFixed},
    {21, "CPU GOVERNOR", kText},
    {22, "LOCALE", kText},
    {23, "GZR UOW", kText},
    {24, "PDQ", kInteger},
    {25, "INTERLEAVE INTERVAL", kInteger},
    {26, "FENK AMPARMS", kText},
    {27, "FENK AMPARMS2", kFixed},
    {60, "TRACE LEVEL", kInteger},
    {61, "USERID", kText},
    {62, "USERPASSWORD", kText},
    {63, "DEFLOC", kText},
    {64, "DATASOURCE", kText},
    {65, "RESPONSE TIME OUT", kInteger},
    {66, "IDLE TIME OUT", kInteger},
    {67, "FETCH BUFFER SIZE", kInteger},
    {68, "DECODE BUFFER SIZE", kInteger},
    {69, "SERVER CODEPAGE", kText},
    {70, "CLIENT CODEPAGE", kText},
    {121, "SERVICE INFO ENTRY", kText},
};

// Ordinals from the first service entry upwards share the last row, so 125 finds SERVICE INFO
// ENTRY. The caller keeps the original number for its messages and for picking the entry.
const Ordinal* findOrdinal(uint32_t number) {
  if (number >= ZUK_ORD_FIRST_SERVICE_ENTRY) number = ZUK_ORD_FIRST_SERVICE_ENTRY;
  for (const Ordinal& o : kOrdinals) {
    if (o.number == number) return &o;
  }
  return nullptr;
}

// The values that the display shows and a change sets: a number or a text of the record.
struct Value {
  uint32_t number;
  const char* name;
  // Exactly one of integer and text is set in each row. Code that handles a row tests one of them
  // for null and then uses the other, so a new row must keep to this.
  uint64_t ConfigRecord::*integer;
  char (ConfigRecord::*text)[256];
  // Used on a reset when the row has an integer member; a row with a text member takes resetText
  // instead, which therefore must not be null there.
  uint64_t resetInteger;
  const char* resetText;
};

// The display writes the rows in this order. A row alone makes a value visible; to be changeable
// it also needs a row in kOrdinals that is not kFixed.
const Value kValues[] = {
    {1, "MESSAGE POOL SIZE", &ConfigRecord::messagePoolSize, nullptr, 1048576, nullptr},
    {2, "TASK PARAMETERS", nullptr, &ConfigRecord::taskParameters, 0, ""},
    {4, "USER CONFIG", &ConfigRecord::userConfig, nullptr, 0, nullptr},
    {5, "STATIC CATALOGS", &ConfigRecord::staticCatalogs, nullptr, 0, nullptr},
    {6, "NL", nullptr, &ConfigRecord::nl, 0, ""},
    {7, "NL CAT", nullptr, &ConfigRecord::nlCat, 0, ""},
    {8, "BTREE BUFFERS", &ConfigRecord::btreeBuffers, nullptr, 4, nullptr},
    {9, "LD TEMP SPACE", nullptr, &ConfigRecord::ldTempSpace, 0, "ALCUNIT=TRK,SPACE=15,EXTEND=5"},
    {12, "KWT EXIT", nullptr, &ConfigRecord::kwtExit, 0, ""},
    {13, "TLX EXIT", nullptr, &ConfigRecord::tlxExit, 0, ""},
    {14, "MAX ROWS EXAMINED", &ConfigRecord::maxRowsExamined, nullptr, 0, nullptr},
    {15, "MAX ROWS RETURNED", &ConfigRecord::maxRowsReturned, nullptr, 0, nullptr},
    {16, "MAX ROWS EXCEEDED ACTION", &ConfigRecord::maxRowsExceededAction, nullptr, 0, nullptr},
    {17, "DATA CONVERSION ERROR ACTION", &ConfigRecord::dataConversionErrorAction, nullptr, 0,
     nullptr},
    {18, "STATEMENT RETENTION", &ConfigRecord::statementRetention, nullptr, 0, nullptr},
    {19, "JOIN MAX TABLES ANALYZED", &ConfigRecord::joinMaxTables, nullptr, 4, nullptr},
    {21, "CPU GOVERNOR", nullptr, &ConfigRecord::cpuGovernor, 0, ""},
    {22, "LOCALE", nullptr, &ConfigRecord::locale, 0, ""},
    {23, "GZR UOW", nullptr, &ConfigRecord::gzrUow, 0, ""},
    {24, "PDQ", &ConfigRecord::pdq, nullptr, 0, nullptr},
    {25, "INTERLEAVE INTERVAL", &ConfigRecord::interleaveInterval, nullptr, 100, nullptr},
    {26, "FENK AMPARMS", nullptr, &ConfigRecord::fenkAmparms, 0, ""},
};

// Returns null for numbers that kOrdinals may still name, such as 3 or 60. OpSetSpecConfigValue
// relies on that to turn them away before it dereferences the result.
const Value* findValue(uint32_t number) {
  for (const Value& v : kValues) {
    if (v.number == number) return &v;
  }
  return nullptr;
}

// Bits are numbered from the high end of a 32-bit group: ordinal 26 goes to word 0 with mask
// 0x80000000 >> 26 = 0x20.
void markChanged(ConfigRecord* r, uint32_t n, bool on) {
  const uint64_t bit = 0x80000000ull >> (n % 32);
  if (on)
    r->setBits[n / 32] |= bit;
  else
    r->setBits[n / 32] &= ~bit;
}

// The slots the record has room for (32 at most).
uint32_t room(const ConfigRecord* r) {
  // The publication capacity decides when there is one; otherwise the bytes behind the entry
  // table's offset do. The size comparison comes first because the unsigned subtraction would wrap
  // for a record shorter than that offset.
  uint64_t n = r->pubCapacity > 0 ? r->pubCapacity / ZUK_CFG_PUBS_PER_ENTRY
                                  : (r->size > ZUK_CFG_ENTRY_TABLE
                                         ? (r->size - ZUK_CFG_ENTRY_TABLE) / ZUK_CFG_ENTRY_SIZE
                                         : 0);
  // When neither source gives a slot, the record's own entry count is taken, still limited to 32
  // below.
  if (n == 0 && r->entryCount > 0) n = r->entryCount;
  return static_cast<uint32_t>(n < kMaxEntries ? n : kMaxEntries);
}

// Four bytes are compared, so the NUL behind "SIE" must match too. This is not the opposite of
// freeSlot: an entry with the eye-catcher, a number other than ZUK_SIE_FREE and an empty task name
// is neither counted nor reused.
bool inUse(const SIE& s) {
  return std::memcmp(s.eye, "SIE", 4) == 0 && s.number1 != ZUK_SIE_FREE && s.taskName[0] != '\0';
}

// A slot is free if its first byte is zero or if a reset has left the eye-catcher with the free
// mark in it.
bool freeSlot(const ConfigEntry& e) {
  return e.bytes[0] == 0 ||
         (std::memcmp(e.sie.eye, "SIE", 4) == 0 && e.sie.number1 == ZUK_SIE_FREE);
}

// The slot of the (k + 1)-th entry in use, or -1.
int32_t slotOfEntry(ConfigRecord* r, uint32_t k) {
  // Only entries in use lower k. With slots 0 and 2 in use and k = 1, slot 0 brings k to 0, slot 1
  // is skipped and slot 2 is returned. The caller holds the record's lock, or the slot could
  // change hands before it is used.
  const uint32_t n = room(r);
  for (uint32_t i = 0; i < n; ++i) {
    if (!inUse(r->entry[i].sie)) continue;
    if (k-- == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// Picks the largest unit that divides the time without a remainder, so nothing is rounded: 5400000
// ms gives "90M", 1500 ms gives "1500MS" and 0 gives "0H".
std::string timeText(uint64_t ms) {
  char out[32];
  if (ms % 3600000 == 0)
    std::snprintf(out, sizeof out, "%dH", low32(ms / 3600000));
  else if (ms % 60000 == 0)
    std::snprintf(out, sizeof out, "%dM", low32(ms / 60000));
  else if (ms % 1000 == 0)
    std::snprintf(out, sizeof out, "%dS", low32(ms / 1000));
  else
    std::snprintf(out, sizeof out, "%dMS", low32(ms));
  return out;
}

// Copies the bytes so that the block needs no alignment. A null block reads as 0, which makes a
// display without a request show every ordinal.
uint32_t word32(const void* block, uint32_t offset) {
  uint32_t v = 0;
  if (block != nullptr) std::memcpy(&v, static_cast<const char*>(block) + offset, 4);
  return v;
}

// The line's start is a format that keepChanged depends on: the mark in the first column, then the
// number in parentheses, then the name.
void valueLine(Writer& w, const ConfigRecord* r, const Value& v) {
  const char mark = ZukCfgIsSet(r, v.number) ? '*' : ' ';
  const int n = static_cast<int>(v.number);
  if (v.text != nullptr) {
    const char* t = r->*v.text;
    if (t[0] == '\0')
      w.line(0, "%c(%d)%s = NULL\n", mark, n, v.name);
    else
      w.line(0, "%c(%d)%s = %.255s\n", mark, n, v.name, t);
    return;
  }
  const uint64_t x = r->*v.integer;
  if (v.number == 16) {
    w.line(0, "%c(%d)%s = %s\n", mark, n, v.name, x != 0 ? "RETURN" : "ABORT");
  } else if (v.number == 17) {
    const char* words[] = {"FAIL", "REPAIR", "REPAIR REPORT"};
    // The bound keeps a stored number of 3 or more from indexing past the three words.
    w.line(0, "%c(%d)%s = %s\n", mark, n, v.name, x < 3 ? words[x] : "NULL");
  } else if (v.number == 18) {
    // Any number other than 1 or 2 is shown as SYNCPOINT, which includes the reset value 0.
    w.line(0, "%c(%d)STATEMENT RETENTION = %s\n", mark, n,
           x == 1   ? "ROLLBACK"
           : x == 2 ? "DISCONNECT"
                    : "SYNCPOINT");
  } else {
    w.line(0, "%c(%d)%s = %d\n", mark, n, v.name, low32(x));
  }
}

// Keeps the lines that begin with "*(", each from behind its ')'.
void keepChanged(char* buffer) {
  // "*(8)BTREE BUFFERS = 9\n" becomes "BTREE BUFFERS = 9\n", while lines with a blank mark and the
  // "Configuration:" heading are dropped. Lines are only removed or shortened, so the result with
  // its NUL fits back into the same buffer.
  std::string out;
  for (const char* p = buffer; *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    // The length includes the newline. A last line without one, as a full buffer can leave, runs
    // to the NUL.
    const size_t length = end != nullptr ? static_cast<size_t>(end - p) + 1 : std::strlen(p);
    if (length > 2 && p[0] == '*' && p[1] == '(') {
      const char* close = static_cast<const char*>(std::memchr(p, ')', length));
      if (close != nullptr) out.append(close + 1, static_cast<size_t>(p + length - close - 1));
    }
    p += length;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
}

// Writes up to ZUK_OP_VALUE_TEXT bytes, so the caller's text must be that large however short the
// value in it is. Since the same text carries the value in, no argument may point into it.
void message(char* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void message(char* text, const char* format, ...) {
  if (text == nullptr) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, ZUK_OP_VALUE_TEXT, format, ap);
  va_end(ap);
}

}  // namespace

}  // namespace zuk::op

using namespace zuk::op;

extern "C" {

// Runs the handler of the first task in queue order that is in use, has a handler and matches the
// name, and returns the handler's result. If there is none, a warning goes to the buffer and the
// result is 0.
ZUK_API uint16_t OpCmd(StatusBlock* status, void*, TSA** tasksRef, const char* serviceName,
                       void* argument, void* buffer, uint64_t size, void*, uint64_t* needed) {
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  if (tasksRef == nullptr || *tasksRef == nullptr) return 0;
  TSA* tasks = *tasksRef;
  if (__atomic_load_n(&tasks->users, __ATOMIC_ACQUIRE) == 0) return 0;
  const bool named = serviceName != nullptr && serviceName[0] != '\0';
  // The caller's name is compared as a prefix of at most 64 characters: "PAY" also selects a
  // service named "PAYROLL" if that comes first. Without a name the first task with a handler is
  // taken.
  const size_t length = named ? strnlen(serviceName, 64) : 0;
  // The lock lives until the function returns, so the handler is called with the task queue still
  // locked.
  ReportLocks lock(tasks, nullptr);
  TSK* chosen = nullptr;
  forEach(tasks->queue, [&](AAQueueElement* e) {
    TSK* t = reinterpret_cast<TSK*>(e);
    if (__atomic_load_n(&t->usage, __ATOMIC_ACQUIRE) == 0 || t->commandHandler == nullptr)
      return true;
    if (named && std::strncmp(t->serviceName, serviceName, length) != 0) return true;
    chosen = t;
    return false;
  });
  if (chosen != nullptr)
    return chosen->commandHandler(status, argument, buffer, size, chosen, needed);
  Writer w(static_cast<char*>(buffer), size);
  w.line(0, "%s00235W ACTIVE TASK WITH SERVICE NAME NOT FOUND %.64s\n", kPrefix,
         named ? serviceName : "");
  return 0;
}

// Sets the level of the first matching entry in the default record. The result is 1 whether or not
// one was found; only the text in the buffer, which must hold ZUK_OP_TRACE_BUFFER bytes, tells the
// two apart.
ZUK_API uint16_t OpSetSIETraceLevel(void*, void*, const char* serviceName, char* buffer,
                                    uint32_t level) {
  Writer w(buffer, ZUK_OP_TRACE_BUFFER);
  const char* name = serviceName != nullptr ? serviceName : "";
  CFGA* anchor = ZukConfigAnchor();
  ConfigRecord* r = anchor != nullptr ? anchor->defaultRecord : nullptr;
  SIE* found = nullptr;
  // Held from the search to the store, because found points into the record's own slots.
  if (r != nullptr) lockWord(&r->lock);
  if (r != nullptr) {
    const uint32_t n = room(r);
    for (uint32_t i = 0; i < n && found == nullptr; ++i) {
      SIE& s = r->entry[i].sie;
      // Here the entry's name is the prefix: an entry "PAY" matches the request "PAYROLL", but not
      // the other way round. An empty entry name is excluded since a comparison over zero
      // characters would match everything.
      const size_t length = strnlen(s.serviceName, sizeof s.serviceName);
      if (inUse(s) && length > 0 && std::strncmp(s.serviceName, name, length) == 0) found = &s;
    }
  }
  if (found == nullptr) {
    w.line(0, "%s00217W SERVICE NAME NOT FOUND %.64s\n", kPrefix, name);
  } else {
    // Must come before the store, as the message reports the old level.
    w.line(0, "%s00221I %.64s TRACE LEVEL %d CHANGED TO %d\n", kPrefix, name,
           low32(found->traceLevel), static_cast<int32_t>(level));
    found->traceLevel = level;
  }
  if (r != nullptr) unlockWord(&r->lock);
  return 1;
}

// Shows all values when the requested ordinal is 0, otherwise just that one. The buffer must hold
// ZUK_OP_CONFIG_BUFFER bytes.
ZUK_API void OpConfigDisplay(StatusBlock* status, void*, ConfigRecord* r, const void* request,
                             char* buffer) {
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  Writer w(buffer, ZUK_OP_CONFIG_BUFFER);
  // Tested after the writer is built, so that a null record still leaves an empty string in the
  // buffer.
  if (r == nullptr || buffer == nullptr) return;
  const uint32_t wanted = word32(request, ZUK_OP_REQUEST_ORDINAL);
  const bool changedOnly = word32(request, ZUK_OP_REQUEST_CODE) == ZUK_OP_CHANGED_ONLY;
  CFGA* anchor = ZukConfigAnchor();
  if (anchor != nullptr && anchor->defaultRecord == r)
    w.line(0, "Configuration: MASTER\n");
  else
    w.line(0, "Configuration: %.64s\n", r->sourceName);
  bool any = false;
  for (const Value& v : kValues) {
    if (wanted != 0 && wanted != v.number) continue;
    valueLine(w, r, v);
    any = true;
  }
  const uint32_t n = room(r);
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const SIE& s = r->entry[i].sie;
    if (!inUse(s)) continue;
    // k advances before the filter is applied, so an entry has the same ordinal whether it is
    // listed alone or with the others. With slots 0 and 3 in use they are 121 and 122, the numbers
    // that slotOfEntry resolves.
    const uint32_t ordinal = ZUK_ORD_FIRST_SERVICE_ENTRY + k++;
    if (wanted != 0 && wanted != ordinal) continue;
    // Entries carry a fixed '*', so a request for changed values keeps all of those written.
    w.line(0, "*(%d)SERVICE INFO ENTRY = %.16s %.64s %d %d %d %d %d %s %s %.255s\n",
           static_cast<int>(ordinal), s.taskName, s.serviceName, low32(s.number1), low32(s.number2),
           low32(s.number3), low32(s.sessionCount), low32(s.traceLevel),
           timeText(s.time1Ms).c_str(), timeText(s.time2Ms).c_str(), s.text);
    any = true;
  }
  if (wanted != 0 && !any) {
    // A second writer starts again at the front and so replaces the heading. The return also keeps
    // this message from keepChanged, which would remove it.
    Writer again(buffer, ZUK_OP_CONFIG_BUFFER);
    again.line(0, "%s00224W ORDINAL VALUE %d NOT FOUND\n", kPrefix, static_cast<int32_t>(wanted));
    return;
  }
  if (changedOnly) keepChanged(buffer);
}

// Text is both input and output: it brings the new value and returns the message or the accepted
// line. The ordinal is checked first, the value is then parsed into a record of its own, and only
// a successful parse leads to copying the one field or entry under the lock.
ZUK_API void OpSetSpecConfigValue(StatusBlock* status, void*, ConfigRecord* r, uint32_t ordinal,
                                  uint32_t reset, char* text) {
  if (ordinal == 0 || r == nullptr || text == nullptr) return;
  const Ordinal* row = findOrdinal(ordinal);
  const bool entry = ordinal >= ZUK_ORD_FIRST_SERVICE_ENTRY;
  // The settings that the table names but this command does not keep (60 to 70, among them
  // the user's password) change nothing and never reach the parser.
  if (row == nullptr || row->kind == kFixed || (!entry && findValue(ordinal) == nullptr) ||
      ordinal == ZUK_ORD_DATA_CONVERSION_ERROR_ACTION) {
    message(text, "%s00217W ORDINAL VALUE NOT IN RANGE  %d\n", kPrefix,
            static_cast<int32_t>(ordinal));
    return;
  }
  // Stays null on a reset, so the code below may read it only where reset is 0.
  ConfigRecord* parsed = nullptr;
  if (reset != 0) {
    if (entry)
      message(text, "%s00220I (%d) The %s REMOVED FROM CONFIGURATION\n", kPrefix,
              static_cast<int32_t>(ordinal), row->name);
    else
      message(text, "%s00221I (%d) %s RESET TO ITS DEFAULT VALUE\n", kPrefix,
              static_cast<int32_t>(ordinal), row->name);
  } else {
    const size_t length = strnlen(text, ZUK_OP_VALUE_TEXT);
    if (length > ZUK_OP_VALUE_MAX) {
      message(text, "%s00219W SYNTAX ERROR - VALUES NOT CONSISTENT FOR %s\n", kPrefix, row->name);
      return;
    }
    // The copy is needed because message() overwrites text.
    const std::string value(text, length);
    if (row->kind == kInteger) {
      char* end = nullptr;
      // Only a leading number is required here, so "12X" passes this test and is left to the
      // parser.
      std::strtol(value.c_str(), &end, 10);
      if (value.empty() || end == value.c_str()) {
        message(text, "%s00218W (%d) %s CAN ONLY BE AN INTEGER VALUE\n", kPrefix,
                static_cast<int32_t>(ordinal), row->name);
        return;
      }
    }
    // Ordinal 8 with the text "16" gives "BTREE BUFFERS = 16\n". An empty value is sent as 0; this
    // can happen only for kText rows, as the integer test has already refused it.
    const std::string line =
        std::string(row->name) + " = " + (value.empty() ? std::string("0") : value) + "\n";
    StatusBlock local;
    StatusBlock* st = status != nullptr ? status : &local;
    if (!IVCnfgBuffer(st, 2, &parsed, line.c_str()) || parsed == nullptr) {
      message(text, "%s00219W SYNTAX ERROR - VALUES NOT CONSISTENT FOR %s\n", kPrefix, row->name);
      return;
    }
    message(text, "%s", line.c_str());
  }

  lockWord(&r->lock);
  if (entry) {
    const uint32_t k = ordinal - ZUK_ORD_FIRST_SERVICE_ENTRY;
    const int32_t slot = slotOfEntry(r, k);
    if (slot >= 0) {
      ConfigEntry& e = r->entry[slot];
      if (reset != 0) {
        // Freeing an entry renumbers those behind it: with three in use, resetting 122 makes the
        // former 123 answer to 122. A caller removing several should go from the highest ordinal
        // down.
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.sie.eye, "SIE", 4);
        e.sie.number1 = ZUK_SIE_FREE;
      } else {
        // The parser was given a single line, and its entry is read from the first slot of the
        // parsed record.
        e = parsed->entry[0];
      }
    } else if (reset != 0) {
      // Replaces the REMOVED message that was written before the lock was taken.
      message(text, "%s00222W ENTRY IS ALREADY NULL\n", kPrefix);
    } else {
      // Any ordinal past the entries in use means an addition. It takes the first free slot, so
      // its later ordinal follows from its place in the table: with two in use, a request for 130
      // does not create ordinal 130.
      const uint32_t n = room(r);
      uint32_t i = 0;
      while (i < n && !freeSlot(r->entry[i])) ++i;
      if (i == n) {
        message(text, "%s00223W MAX SERVICE INFO ENTRIES IN USE\n", kPrefix);
      } else {
        r->entry[i] = parsed->entry[0];
        // The count is raised to cover the highest slot filled here, for example to 5 for slot 4.
        // A reset does not lower it.
        if (r->entryCount < i + 1) r->entryCount = i + 1;
      }
    }
  } else {
    // Cannot be null: ordinals below the service entries were refused above unless findValue knew
    // them.
    const Value& v = *findValue(ordinal);
    if (v.integer != nullptr)
      r->*v.integer = reset != 0 ? v.resetInteger : parsed->*v.integer;
    else
      std::snprintf(r->*v.text, 256, "%s", reset != 0 ? v.resetText : parsed->*v.text);
    // A change sets the bit and a reset clears it, even if the new value equals the default.
    markChanged(r, ordinal, reset == 0);
  }
  unlockWord(&r->lock);
  // Comes last because the copies above read from the parsed record.
  if (parsed != nullptr) zuk::config::FreeRecord(parsed);
}

}  // extern "C"

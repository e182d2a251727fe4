// What the configuration statements store: settings, DSE and SIE entries, table names,
// server-information blocks and publication records, with the checks and messages of each.
// Every text is copied with its length checked against its field first.
#include "foundation/config_effects.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zuk_storage.h"

namespace zuk::config {

namespace {

// Accepts just the unaccented letters, whatever the locale, unlike isalpha.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int HexDigit(char c) {
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps empty parts, so positions stay meaningful: "A::B" gives "A", "" and "B", and an empty word
// gives one empty part. The parts are views into the word, which must outlive them.
std::vector<std::string_view> Split(std::string_view w, char sep) {
  std::vector<std::string_view> parts;
  size_t p = 0;
  for (;;) {
    size_t q = w.find(sep, p);
    parts.push_back(w.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
    if (q == std::string_view::npos) return parts;
    p = q + 1;
  }
}

}  // namespace

// Returns kFlagged so that a caller can report and return in one statement. The arguments are not
// type-checked here and must match the format.
Effect Effects::Flag(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  return Effect::kFlagged;
}

// Widens through int64_t to keep the sign: -1 is stored with all 64 bits set. The bit marks the
// setting as given by a statement.
void Effects::Number(uint64_t* field, unsigned ordinal, int32_t value) {
  *field = static_cast<uint64_t>(static_cast<int64_t>(value));
  SetBit(r_, ordinal);
}

// The bit is set before the length check, so a text that is too long still counts as given. One
// byte of the field is kept for the terminator, so a width of 16 allows 15 characters.
Effect Effects::Text(char* field, size_t width, unsigned ordinal, const char* name,
                     std::string_view text) {
  SetBit(r_, ordinal);
  if (CopyCut(field, width, text)) return Effect::kDone;
  return Flag("%s cannot be greater than %d characters at line %d\n", name,
              static_cast<int>(width - 1), Line());
}

// An overlong word ends in kFailNow here, where Text would return kFlagged, so this check has to
// come first.
Effect Effects::Defloc(std::string_view word) {
  if (word.size() > ZUK_CFG_SHORT_TEXT - 1) {
    std::fprintf(stderr, "Identifier cannot be greater than 15 characters at line %d\n", Line());
    return Effect::kFailNow;
  }
  return Text(r_->defloc, sizeof r_->defloc, ZUK_ORD_DEFLOC, "DEFLOC", word);
}

// The position in the list is the stored value: FAIL is 0, REPAIR 1 and REPAIR REPORT 2.
// Reordering the words would change what is stored. The match is exact, letter case included.
Effect Effects::ConversionAction(std::string_view text) {
  static constexpr std::string_view kWords[] = {"FAIL", "REPAIR", "REPAIR REPORT"};
  for (size_t i = 0; i < 3; ++i) {
    if (text == kWords[i]) {
      Number(&r_->dataConversionErrorAction, ZUK_ORD_DATA_CONVERSION_ERROR_ACTION,
             static_cast<int32_t>(i));
      return Effect::kDone;
    }
  }
  std::fprintf(stderr, "Value invalid at line %d near %.*s\n", Line(),
               static_cast<int>(text.size()), text.data());
  return Effect::kFailNow;
}

Effect Effects::Delimiter(char* field, unsigned ordinal, std::string_view word) {
  if (word.size() > ZUK_CFG_DELIMITER - 3) {
    std::fprintf(stderr, "Identifier cannot be greater than %d characters at line %d\n",
                 static_cast<int>(ZUK_CFG_DELIMITER - 3), Line());
    return Effect::kFailNow;
  }
  // The hexadecimal form needs exactly four characters: "0x1F" becomes the single byte 1 * 16 + 15
  // = 31. A shorter word such as "0x5" is stored as plain text.
  if (word.size() == 4 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    const int hi = HexDigit(word[2]), lo = HexDigit(word[3]);
    if (hi < 0 || lo < 0) {
      std::fprintf(stderr, "Invalid hexidecimal representation at line %d\n", Line());
      return Effect::kFailNow;
    }
    // The whole field is cleared so that nothing of an earlier, longer delimiter remains behind
    // the single byte.
    std::memset(field, 0, ZUK_CFG_DELIMITER);
    field[0] = static_cast<char>(hi * 16 + lo);
  } else {
    CopyCut(field, ZUK_CFG_DELIMITER, word);
  }
  SetBit(r_, ordinal);
  return Effect::kDone;
}

Effect Effects::CommonFilter(std::string_view word) {
  if (word.size() > 16) {
    return Flag("COMMON FILTER TABLE NAME max value is 16 characters at line %d \n", Line() - 1);
  }
  // A filled field is the mark that the name was already given, so the first definition stays and
  // a later one is flagged.
  if (r_->commonFilterTable[0] != '\0') {
    return Flag("COMMON FILTER TABLE NAME already defined, error line %d \n", Line() - 1);
  }
  CopyCut(r_->commonFilterTable, sizeof r_->commonFilterTable, word);
  return Effect::kDone;
}

Effect Effects::TableName(bool control, std::string_view word) {
  const char* kind = control ? "CONTROL" : "FILTER";
  // A terminated copy of the view, needed by strtoull and the %s messages; the slash has the same
  // offset in both.
  const std::string text(word);
  StatusBlock st;
  auto* e = static_cast<TableNameEntry*>(ASMemAlloc(&st, sizeof(TableNameEntry)));
  if (e == nullptr) {
    return Flag("%s TABLE NAME ASMemAlloc error on %s at line %d \n", kind, text.c_str(),
                Line() - 1);
  }
  std::memset(e, 0, sizeof *e);
  AAzerElement(e);
  e->control = control ? 1 : 0;
  e->one = 1;
  // "ORDERS/12" gives the name ORDERS and the number 12. Without a slash the whole word is the
  // name and the number stays 0 from the memset.
  const size_t slash = word.find('/');
  CopyFull(e->name, sizeof e->name, word.substr(0, slash));
  if (slash != std::string_view::npos) {
    e->number = static_cast<uint64_t>(std::strtoull(text.c_str() + slash + 1, nullptr, 10));
  }
  if (AAEnQueue(&r_->tableNames, e) != 1) {
    // The queue did not take the entry, so it still belongs to this method.
    ASMemFree(&st, e);
    return Flag("%s TABLE NAME AAEnQueue error on %s at line %d \n", kind, text.c_str(),
                Line() - 1);
  }
  return Effect::kDone;
}

// Takes name:address or name:type:address, followed by up to two options. "S1:hostA" gives type 0
// and address hostA; "S1:VZ:hostA:x" gives type 2, address hostA and option1 x. A word without a
// colon is ignored without a message.
Effect Effects::ServerName(std::string_view word) {
  const std::vector<std::string_view> parts = Split(word, ':');
  if (parts.size() < 2) return Effect::kDone;
  const int line = Line() - 1;
  // Cut to the stored width before the comparison, so a long name is compared in the same form as
  // the names already in the list.
  const std::string name(parts[0].substr(0, sizeof(SBIN::name) - 1));
  Effect result = Effect::kDone;
  uint8_t type = 0;
  std::string_view address = parts[1];
  if (parts.size() >= 3) {
    address = parts[2];
    if (parts[1] == "CS") {
      type = 1;
    } else if (parts[1] == "VZ") {
      type = 2;
    } else if (parts[1] == "DS") {
      type = 3;
    } else {
      std::fprintf(stderr, "Wrong ServerType in Config File at line %d ,%s\n", line, name.c_str());
    }
  }
  if (parts.size() > 6) {
    std::fprintf(stderr, "Syntax Error in Config File at line %d ,%s\n", line, name.c_str());
  }
  SBIN** tail = &r_->servers;
  // One walk does two jobs: it looks for an equal name and type, and it leaves tail at the end of
  // the list for the append. A duplicate is flagged but still appended.
  for (; *tail != nullptr; tail = &(*tail)->next) {
    if (std::strncmp((*tail)->name, name.c_str(), sizeof(SBIN::name)) == 0 && (*tail)->type == type) {
      result = Flag("Duplicate ServerName  in Config File at line %d ,%s\n", line, name.c_str());
    }
  }
  StatusBlock st;
  auto* b = static_cast<SBIN*>(ASMemAlloc(&st, sizeof(SBIN)));
  if (b == nullptr) {
    return Flag("Memory Allocation Failed for ServerInfo Structure at line %d ,%d\n", line,
                static_cast<int>(st.SpcRC));
  }
  std::memset(b, 0, sizeof *b);
  std::memcpy(b->eye, "SBIN", 4);
  CopyCut(b->name, sizeof b->name, name);
  CopyCut(b->address, sizeof b->address, address);
  b->type = type;
  char* options[] = {b->option1, b->option2};
  // Options begin at part 3, so four parts fill option1 alone and five fill both.
  for (size_t i = 0; i < 2 && i + 3 < parts.size(); ++i) {
    if (!CopyCut(options[i], sizeof b->option1, parts[i + 3])) {
      // Worse combines the results, so an earlier duplicate finding is not lost.
      result = Worse(result, Flag("SERVER NAME option cannot be greater than %d characters at "
                                  "line %d\n", static_cast<int>(sizeof b->option1 - 1), line));
    }
  }
  *tail = b;
  return result;
}

Effect Effects::DataSource(std::string_view name, std::string_view value,
                           std::string_view third) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string text(value);
  // The third part is joined with a comma: "A" and "B" are stored as "A,B".
  if (!third.empty()) text.append(",").append(third);
  // The entry is taken before the lengths are checked, so a name or value that is too long is
  // flagged but its entry stays in the record.
  ConfigEntry* e = AddEntry(r_);
  if (e == nullptr) {
    return Flag("DATASOURCE cannot be added: the record has room for %d entries at line %d\n",
                static_cast<int>(EntryRoom(r_)), Line());
  }
  DSE& d = e->dse;
  std::memcpy(d.eye, "DSE", 4);
  d.number1 = 2;
  Effect result = Effect::kDone;
  if (!CopyCut(d.name, sizeof d.name, upper)) {
    result = Flag("DATASOURCE name cannot be greater than %d characters at line %d\n",
                  static_cast<int>(sizeof d.name - 1), Line());
  }
  if (!CopyCut(d.value, sizeof d.value, text)) {
    result = Flag("DATASOURCE value cannot be greater than %d characters at line %d\n",
                  static_cast<int>(sizeof d.value - 1), Line());
  }
  return result;
}

Effect Effects::ServiceEntry(const ServiceFields& f) {
  ConfigEntry* e = AddEntry(r_);
  if (e == nullptr) {
    return Flag("SERVICE INFO ENTRY cannot be added: the record has room for %d entries at line "
                "%d\n", static_cast<int>(EntryRoom(r_)), Line());
  }
  SIE& s = e->sie;
  std::memcpy(s.eye, "SIE", 4);
  CopyCut(s.taskName, sizeof s.taskName, f.task);
  CopyFull(s.serviceName, sizeof s.serviceName, f.service);
  // The order of this array ties f.number[0] to f.number[4] to their fields; it must match the
  // order in which ServiceFields is filled.
  uint64_t* numbers[] = {&s.number1, &s.number2, &s.number3, &s.sessionCount, &s.traceLevel};
  for (int i = 0; i < 5; ++i) *numbers[i] = static_cast<uint64_t>(static_cast<int64_t>(f.number[i]));
  s.time1Ms = static_cast<uint64_t>(static_cast<int64_t>(f.time[0]));
  s.time2Ms = static_cast<uint64_t>(static_cast<int64_t>(f.time[1]));
  if (CopyCut(s.text, sizeof s.text, f.text)) return Effect::kDone;
  return Flag("SERVICE INFO ENTRY text cannot be greater than %d characters at line %d\n",
              static_cast<int>(sizeof s.text - 1), Line());
}

PubRecord* Effects::NewPub() {
  const uint64_t size = r_->size, offset = r_->pubOffset, capacity = r_->pubCapacity;
  // Checks that the publication area lies behind the start of the entry table and inside the
  // record. The offset is compared with the size before the subtraction, which could otherwise
  // wrap, and dividing avoids an overflow for a large capacity.
  const bool sound = capacity != 0 && offset >= ZUK_CFG_ENTRY_TABLE && offset <= size &&
                     capacity <= (size - offset) / ZUK_CFG_PUB_SIZE;
  if (!sound || r_->pubCount < 0 || static_cast<uint64_t>(r_->pubCount) >= capacity) {
    std::printf("LIMIT REACHED ON NUMBER OF PUB parameters\n");
    std::fflush(stdout);
    return nullptr;
  }
  // The count before the increment is the index: with 2 records in use, the new one is at index 2
  // and the count becomes 3.
  auto* p = reinterpret_cast<PubRecord*>(reinterpret_cast<char*>(r_) + offset) + r_->pubCount++;
  // PubName takes an empty field as not yet given, so the record must start out zeroed.
  std::memset(p, 0, sizeof *p);
  return p;
}

Effect Effects::PubName(PubRecord* p, PubItem item, std::string_view word) {
  // NewPub has already reported that there is no room, so the names that follow are passed over
  // quietly.
  if (p == nullptr) return Effect::kDone;
  char* field = item == PubItem::kTable ? p->table : item == PubItem::kQueue ? p->queue : p->topic;
  // The table field's width serves for all three fields, so they must keep the same size.
  const size_t width = sizeof p->table;
  bool ok = !word.empty() && IsLetter(word[0]) && field[0] == '\0';
  if (item == PubItem::kTable) {
    ok = ok && word.find('.') != std::string_view::npos;
  } else {
    // A name of exactly the field's width is accepted and leaves no room for a terminator, so
    // readers must limit themselves to the width.
    ok = ok && word.size() <= width;
  }
  if (!ok) {
    return Flag("Error in Config at line %d near %.*s\n", Line(), static_cast<int>(word.size()),
                word.data());
  }
  CopyFull(field, width, word);
  return Effect::kDone;
}

}  // namespace zuk::config

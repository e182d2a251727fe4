// The invalid-data history and its log: values that did not fit their column are remembered
// per task (each distinct value of a column once per record, up to a task-wide limit) and,
// once a change record's images are formatted, written as two lines per image: the invalid
// columns, and the whole row with the bad values in hexadecimal.
#include "cdc/changes/invalid_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cdc/changes/change_records.h"
#include "cdc/changes/column_values.h"
#include "cdc/link/cdc_internal.h"
#include "platform/c_locale.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace zuk::cdc::changes {

namespace {

// Collects bad column values in a linked list hung on the task and turns that list into log text,
// one image at a time. fnSaveInvData creates the history on first use and appends copies of the
// bytes; fnLogInvData picks the entries of one image and shows the row's other columns through
// fnFormatValue. Entries are matched by the addresses of image and column descriptor, so saving
// and logging must be given the same image and column array. ClearInvData has to run before the
// next record, since an image buffer reused at the same address would otherwise match old entries.
InvalidHistory* History(TSK* task) {
  return task != nullptr ? static_cast<InvalidHistory*>(task->invalidDataHistory) : nullptr;
}

// High nibble first, so 0x4F gives "4F" or "4f". Binary columns are shown in upper case, the
// remembered bad values in lower case.
void AppendHex(std::string& out, const uint8_t* p, int32_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int32_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
}

// A zero byte becomes a dot because the text later travels as a terminated string, which an
// embedded NUL would cut short.
void AppendText(std::string& out, const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out += p[i] == 0 ? '.' : static_cast<char>(p[i]);
}

// A packed decimal of n bytes with its scale and precision.
std::string PackedText(const uint8_t* p, int32_t n, int32_t precision, int32_t scale) {
  if (n <= 0) return "";
  std::string digits;
  for (int32_t i = 0; i < n; ++i) {
    // Each byte holds two digits, except that the low nibble of the last one is the sign. A nibble
    // above 9 is shown as 9, so damaged data still gives digits.
    digits += static_cast<char>('0' + std::min(9, p[i] >> 4));
    if (i + 1 < n) digits += static_cast<char>('0' + std::min(9, p[i] & 15));
  }
  // B and D mean minus, every other sign nibble plus. Bytes 00 12 3D with precision 5 and scale 2
  // give the digits 00123 and the text "-1.23".
  const unsigned signNibble = p[n - 1] & 15;
  const bool minus = signNibble == 0xB || signNibble == 0xD;
  const int32_t count = static_cast<int32_t>(digits.size());
  // With no whole digits the sign is written even for plus and no zero stands before the point: 12
  // 3C with precision and scale 3 gives "+.123".
  if (precision == scale) {
    const int32_t shown = std::clamp(scale, 0, count);
    return std::string(minus ? "-" : "+") + "." + digits.substr(static_cast<size_t>(count - shown));
  }
  const int32_t fraction = std::clamp(scale, 0, count);
  std::string whole = digits.substr(0, static_cast<size_t>(count - fraction));
  // Leading zeros are dropped, but one zero stays when the whole part is empty or all zeros.
  const size_t firstNonZero = whole.find_first_not_of('0');
  whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);
  std::string text = minus ? "-" : "";
  text += whole;
  if (fraction > 0) text += "." + digits.substr(static_cast<size_t>(count - fraction));
  return text;
}

// The length of a varying value as the display takes it, bounded by its field and by what
// the image holds behind the prefix.
int32_t DisplayLength(const CatalogColumn* c, int64_t length, int64_t avail) {
  // The two bytes taken off are the length prefix. With a field of 22, a prefix saying 30 and 12
  // bytes left in the image, the smallest of 30, 20 and 10 wins, so 10 bytes are shown; a negative
  // length shows none.
  const int64_t field = std::max(0, c->fieldLength - 2);
  return static_cast<int32_t>(std::clamp<int64_t>(std::min({length, field, avail - 2}), 0, INT32_MAX));
}

std::string DisplayText(const TableDescriptor* table, const CatalogColumn* c,
                        const RecordFragment* fragments, const uint8_t* image,
                        uint32_t imageLength) {
  bool beyond = false;
  const uint8_t* v = ValuePosition(table, c, fragments, image, &beyond);
  // Bytes from the value to the end of its image; every case below checks or clamps against this
  // before it reads.
  const int64_t avail = (image + imageLength) - v;
  if (beyond || c->fieldOffset + c->fieldLength > table->recordLength || v < image || avail <= 0)
    return "null";
  if (c->hasNullValue == 1 && c->nullValueLength > 0 && c->nullValueLength <= 256 &&
      avail >= c->nullValueLength && std::memcmp(v, c->nullValue, static_cast<size_t>(c->nullValueLength)) == 0)
    return "null";
  const int64_t field = std::max<int32_t>(0, c->fieldLength);
  // A fixed field that ends past its image is not there to show.
  auto whole = [&](int64_t need) { return need <= avail; };
  std::string out;
  switch (c->sqlType) {
    case kInteger: {
      if (!whole(4)) return "null";
      char t[24];
      std::snprintf(t, sizeof t, "%ld", static_cast<long>(static_cast<int32_t>(GetBE(v, 4))));
      return t;
    }
    case kSmallint: {
      if (!whole(2)) return "null";
      return std::to_string(static_cast<int16_t>(GetBE(v, 2)));
    }
    case kBinary:
      if (field > 254) return "BINARY VALUE TOO LONG";
      if (!whole(field)) return "null";
      AppendHex(out, v, static_cast<int32_t>(field), true);
      return out;
    case kVarbinary:
    case kVarchar:
    case kLongVarchar:
    case kVargraphic:
    case kLongVargraphic: {
      if (!whole(2)) return "null";
      // What the prefix counts depends on the column: when field and value length are equal it
      // includes its own two bytes, so 12 means 10 bytes of data. Otherwise it counts the data
      // alone, in two-byte characters for the graphic types, where 5 means 10 bytes.
      const int64_t prefix = static_cast<int16_t>(GetBE(v, 2));
      int64_t length = prefix;
      if (c->sqlType == kVargraphic || c->sqlType == kLongVargraphic)
        length = c->fieldLength != c->valueLength ? 2 * prefix : prefix - 2;
      else if (c->fieldLength == c->valueLength)
        length -= 2;
      if (c->sqlType == kVarbinary && length > 254) return "VARBIN VALUE TOO LONG";
      const int32_t n = DisplayLength(c, length, avail);
      if (c->sqlType == kVarbinary) AppendHex(out, v + 2, n, true);
      else AppendText(out, v + 2, n);
      return out;
    }
    case kFloat: {
      const bool isLong = c->fieldLength == 8;
      if (!whole(isLong ? 8 : 4)) return "null";
      uint8_t ieee[8];
      char t[64];
      // Held while the number is printed, because the decimal point that snprintf writes follows
      // the current locale.
      zuk::platform::CLocaleScope cLocale;
      if (isLong) {
        HexFloatToIeee8(v, ieee);
        // The converted bytes are read high byte first into an integer and then copied into the
        // double, so the result does not depend on the host's byte order.
        const uint64_t bits = GetBE(ieee, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        std::snprintf(t, sizeof t, "%g", d);
      } else {
        HexFloatToIeee4(v, ieee);
        const uint32_t bits = static_cast<uint32_t>(GetBE(ieee, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // The largest finite float needs 47 characters here (sign, 39 digits, point and six
        // decimals), which the 64 bytes hold.
        std::snprintf(t, sizeof t, "%f", static_cast<double>(f));
      }
      return t;
    }
    case kDecimal:
      if (!whole(field)) return "null";
      if (c->storedType == 'C') {
        AppendText(out, v, static_cast<int32_t>(field));
        return out;
      }
      return PackedText(v, static_cast<int32_t>(field), c->precision, c->scale);
    default:
      if (!whole(field)) return "null";
      AppendText(out, v, static_cast<int32_t>(field));
      return out;
  }
}

// Writes a line in pieces of at most 256 characters, each numbered on in *piece.
void WriteLine(TSK* task, const std::string& line, bool asData, uint32_t* piece) {
  // An empty line still yields one empty piece. A line of 300 characters gives pieces of 256 and
  // 44, and the number goes up even when the gate lets nothing through.
  for (size_t at = 0; at < line.size() || (at == 0 && line.empty()); at += kLogPiece) {
    const std::string part = line.substr(at, kLogPiece);
    const uint32_t number = ++*piece;
    StatusBlock st;
    if (asData) {
      ZukStatusSet(&st, 4, kDataFlags, kSpcInvalidData, 0, number);
      if (Gate(task, 4, kDataFlags))
        VHSysEvent(&st, task, "fnLogInvData", kChangesMember, __LINE__, nullptr, nullptr,
                   part.data(), static_cast<uint32_t>(part.size()));
    } else {
      ZukStatusSet(&st, 4, kEventFlags, kSpcInvalidData, 0, number);
      if (Gate(task, 4))
        VHSysEvent(&st, task, "fnLogInvData", kChangesMember, __LINE__, nullptr, nullptr, "%s",
                   part.c_str());
    }
    if (line.empty()) break;
  }
}

std::string Qualified(const TableDescriptor* table) {
  char owner[9], name[21];
  fnCopyText(owner, table->owner, 8);
  fnCopyText(name, table->name, 20);
  return std::string(owner) + "." + name;
}

}  // namespace

// The out buffer needs max + 1 bytes, as the terminator comes on top of the copied characters.
int32_t fnCopyText(char* out, const char* text, int32_t max) {
  int32_t n = 0;
  for (; n < max && text[n] != '\0' && text[n] != ' '; ++n) out[n] = text[n];
  out[n] = '\0';
  return n;
}

// Values that were counted but not stored do not make this true.
bool HasInvData(TSK* task) {
  const InvalidHistory* h = History(task);
  return h != nullptr && h->entryCount > 0;
}

void fnSaveInvData(TSK* task, const CaptureParameters* settings, const TableDescriptor* table,
                   const CatalogColumn* column, const uint8_t* image, const uint8_t* position,
                   const uint8_t* imageEnd) {
  if (task == nullptr) return;
  InvalidHistory* h = History(task);
  StatusBlock st;
  if (h == nullptr) {
    h = static_cast<InvalidHistory*>(ASMemAlloc(&st, sizeof(InvalidHistory)));
    if (h == nullptr) return;
    std::memset(h, 0, sizeof *h);
    std::memcpy(h->eyeCatcher, "INVH", 4);
    task->invalidDataHistory = h;
  }
  // Counted before any setting is looked at, so the total also includes values that are not kept.
  ++h->totalCount;
  if (settings == nullptr || settings->invalidDataMode != 2) return;
  // The total already includes this value: with a limit of 5 the fifth call is the first one
  // refused. A limit of 0 means no limit.
  if (settings->invalidDataLimit != 0 && h->totalCount >= settings->invalidDataLimit) return;
  // Room for one entry per column in each of two images; a column count of zero or less stores
  // nothing.
  if (h->entryCount >= 2u * static_cast<uint32_t>(std::max<int16_t>(0, table->columnCount))) return;
  // The field's bytes up to 256, and never past the image.
  const int64_t avail = imageEnd - position;
  // A field of 300 bytes with 100 left in the image is kept as 100; with nothing left the entry
  // has length 0 and only marks the column.
  const int16_t length = static_cast<int16_t>(
      std::clamp<int64_t>(std::min<int64_t>(column->fieldLength, 256), 0, std::max<int64_t>(avail, 0)));
  // Only the column's earliest entry is compared, and the image plays no part: the same bad bytes
  // found again in the other image add no second entry.
  for (const InvalidEntry* e = h->first; e != nullptr; e = e->next) {
    if (e->column != column) continue;
    if (e->length == length && std::memcmp(e->bytes, position, static_cast<size_t>(length)) == 0)
      return;
    break;
  }
  auto* e = static_cast<InvalidEntry*>(ASMemAlloc(&st, sizeof(InvalidEntry) + static_cast<size_t>(length)));
  if (e == nullptr) return;
  std::memcpy(e->eyeCatcher, "INVH", 4);
  e->next = nullptr;
  e->table = table;
  e->column = column;
  e->image = image;
  e->position = position;
  e->length = length;
  if (length > 0) std::memcpy(e->bytes, position, static_cast<size_t>(length));
  // Appending at the tail keeps the entries in the order they were saved, which fnLogInvData
  // depends on.
  if (h->last != nullptr) h->last->next = e;
  else h->first = e;
  h->last = e;
  ++h->entryCount;
}

// The history block itself stays on the task for the next record; only its entries are released,
// each successor being read before its entry is freed.
void ClearInvData(TSK* task) {
  InvalidHistory* h = History(task);
  if (h == nullptr) return;
  StatusBlock st;
  for (InvalidEntry* e = h->first; e != nullptr;) {
    InvalidEntry* next = e->next;
    ASMemFree(&st, e);
    e = next;
  }
  h->first = h->last = nullptr;
  h->entryCount = 0;
}

// The out buffer must hold kDisplayText bytes; longer text is cut to leave room for the
// terminator.
void fnFormatValue(char* out, const TableDescriptor* table, const CatalogColumn* column,
                   const RecordFragment* fragments, const uint8_t* image, uint32_t imageLength) {
  const std::string text = DisplayText(table, column, fragments, image, imageLength);
  const size_t n = std::min(text.size(), static_cast<size_t>(kDisplayText - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void fnLogInvData(TSK* task, const TableDescriptor* table, const CatalogColumn* columns,
                  const RecordFragment* fragments, const uint8_t* image, uint32_t imageLength) {
  const InvalidHistory* h = History(task);
  if (h == nullptr || h->entryCount == 0) return;
  // Nothing is written for an image without entries of its own, even if the other image has some.
  const InvalidEntry* first = nullptr;
  for (const InvalidEntry* e = h->first; e != nullptr && first == nullptr; e = e->next)
    if (e->image == image) first = e;
  if (first == nullptr) return;
  const std::string qualified = Qualified(table);
  std::string line1 = "Table: " + qualified + ", Column(s): ";
  bool firstName = true;
  for (const InvalidEntry* e = first; e != nullptr; e = e->next) {
    if (e->image != image) continue;
    char name[33];
    fnCopyText(name, e->column->name, 32);
    if (!firstName) line1 += ", ";
    line1 += name;
    firstName = false;
  }
  std::string line2 = qualified;
  // The cursor moves on only when its own column comes up, so an image's entries must have been
  // saved in column order. The finished line looks like OWNER.TABLE,17,X'404a',ABC.
  const InvalidEntry* next = first;
  char text[kDisplayText];
  for (int16_t i = 0; i < table->columnCount; ++i) {
    const CatalogColumn* c = &columns[i];
    line2 += ",";
    if (next != nullptr && next->column == c) {
      line2 += "X'";
      AppendHex(line2, next->bytes, next->length, false);
      line2 += "'";
      // Skips the entries of the other image, which share this list.
      do next = next->next;
      while (next != nullptr && next->image != image);
    } else {
      fnFormatValue(text, table, c, fragments, image, imageLength);
      line2 += text;
    }
  }
  // One counter serves both lines: if the names take pieces 1 and 2, the row starts at piece 3.
  uint32_t piece = 0;
  WriteLine(task, line1, false, &piece);
  WriteLine(task, line2, true, &piece);
}

}  // namespace zuk::cdc::changes

// Column data checks: zoned and packed decimals, unsigned binaries and varying lengths read
// straight from non-relational records, checked before they become SQL values. The action
// code decides whether a bad value passes, fails the request or is repaired; repairs are
// reported as SQL information messages and, on request, recorded for the caller.
#include <cstdio>
#include <cstring>
#include <string>

#include "server/values/sql_values.h"
#include "zuk_connection.h"
#include "zuk_log.h"
#include "zuk_tsk.h"

namespace zuk::server {

namespace {

constexpr uint32_t kModuleChecks = 0x1A;
constexpr int32_t kSqlBadData = -4908;
constexpr const char* kMember = "AAECCONV";
// The limit for hexDump: 36 input bytes, which make 72 hex digits in the message.
constexpr uint32_t kDumpBytes = 36;
constexpr size_t kQualifiedName = 128;

// The checks and what their bad values do.
enum class Check { zoned, packed, binary, varying };

struct Reasons {
  uint32_t fail;     // the -4908 reason of a failing action
  uint32_t entry;    // tDecimalInfo not obtained
  uint32_t head;     // DecimalHead not obtained
};

Reasons reasonsOf(Check c) {
  switch (c) {
    case Check::zoned: return {3585, 3611, 3645};
    case Check::packed: return {4141, 4168, 4202};
    case Check::binary: return {4429, 4456, 4490};
    // Serves the varying check. Its fail reason is 0 because treatmentOf sets fail for the other
    // three checks only.
    default: return {0, 4795, 4829};
  }
}

struct Treatment {
  bool fail = false, record = false, perTable = false;
};

// Actions 2 and 5 record the repair; actions from 3 up report once per table instead of once per
// value. Failing is action 0 for zoned data but action 3 for packed and binary data, whose action
// 0 has already let the value pass unchecked. So a packed value under action 1 is repaired with a
// message each time, and under action 5 it is repaired, recorded and reported once.
Treatment treatmentOf(Check c, uint16_t action) {
  Treatment t;
  t.record = action == 2 || action == 5;
  t.perTable = action >= 3;
  if (c == Check::zoned) t.fail = action == 0;
  if (c == Check::packed || c == Check::binary) t.fail = action == 3;
  return t;
}

TSK* taskOf(const QueryContext* ctx) {
  return ctx != nullptr && ctx->request != nullptr ? ctx->request->sqlMessages.task : nullptr;
}

// The result is 0 on every path, so callers can return it directly as their own failure.
uint16_t colError(StatusBlock* status, QueryContext* ctx, const QueryNode* node, int32_t sqlcode,
                  uint32_t reason) {
  setSqlError(status, sqlcode, kModuleChecks, reason,
              node != nullptr ? 0xFF000000u + static_cast<uint16_t>(ZukNodeKind(node)) : 0);
  ParseDisplayContext* display = ctx != nullptr ? ctx->display : nullptr;
  if (node != nullptr && display != nullptr && status != nullptr) {
    // LogNode works with the display's own status. If there is one, the error is copied into it;
    // if not, the caller's status is lent for the call. The display gets its old pointer back
    // afterwards, so it does not keep a pointer to the caller's block.
    StatusBlock* saved = display->status;
    if (saved != nullptr) {
      *saved = *status;
    } else {
      display->status = status;
    }
    LogNode(display, node, 1, 0, "Node in error:");
    display->status = saved;
  }
  return 0;
}

// The allocation failure line, under the task's gate (no definition: no line).
void traceFailure(StatusBlock* status, QueryContext* ctx, const char* function, uint32_t line,
                  const char* what, int size) {
  TSK* task = taskOf(ctx);
  // The status carries the error just for the gate and the log line and is set back to 0 at the
  // end. The caller must therefore set the real SQL error after this call, as record does with
  // colError.
  ZukStatusSet(status, ZUK_RC_ERROR, 0x7FFF, 0, 0, 0);
  if (task != nullptr && ZukTaskGate(task, ZUK_RC_ERROR, 0x7FFF) && status != nullptr) {
    VHPutLog(function, kMember, line, status, &task->gtid, &hInitPH, &hLogPH, 256,
             "ERROR: Allocating %s (%d)", what, size);
  }
  ZukStatusSet(status, 0, 0x7FFF, 0, 0, 0);
}

std::string columnName(const QueryNode* node) {
  const char* name = node != nullptr ? static_cast<const char*>(ZukRawPtr(node, ZUK_QN_OPERAND3))
                                     : nullptr;
  return name != nullptr ? name : "";
}

const CatalogColumn* catalogOf(const QueryNode* node) {
  return node != nullptr ? static_cast<const CatalogColumn*>(ZukRawPtr(node, ZUK_QN_CATALOG))
                         : nullptr;
}

// OWNER.NAME: the owner up to its first blank (8 at most), at most 18 characters of the name,
// the text ending at its first blank.
void qualifiedName(const TableDescriptor* table, char out[kQualifiedName + 1]) {
  std::memset(out, 0, kQualifiedName + 1);
  size_t n = 0;
  for (size_t i = 0; i < sizeof table->owner && table->owner[i] != ' ' && table->owner[i]; ++i) {
    out[n++] = table->owner[i];
  }
  out[n++] = '.';
  for (size_t i = 0; i < 18 && table->name[i] != 0; ++i) out[n++] = table->name[i];
  // The first blank turned into 0 ends the text, which drops the padding of the name. Owner PROD
  // and name ORDERS, both padded with blanks, give PROD.ORDERS.
  for (size_t i = 0; i < kQualifiedName; ++i) {
    if (out[i] == ' ') out[i] = 0;
  }
}

// One bad value: its treatment, the record of its repair and the report.
class BadValue {
 public:
  // The calls follow a fixed order: fails and, if so, fail; otherwise record, then the repair
  // written to the output, then repaired. The action is turned into a treatment once, here. The
  // varying check leaves out the first step because it has no failing action.
  BadValue(StatusBlock* status, QueryContext* ctx, Check check, uint16_t action,
           const QueryNode* node, const char* function)
      : status_(status), ctx_(ctx), check_(check), treatment_(treatmentOf(check, action)),
        node_(node), function_(function) {}

  bool fails() const { return treatment_.fail; }
  uint16_t fail() { return colError(status_, ctx_, node_, kSqlBadData, reasonsOf(check_).fail); }

  // Records the input before the repair (actions 2 and 5); false with the status set.
  bool record(const uint8_t* input, int16_t length, uint8_t kind) {
    if (!treatment_.record) return true;
    const Reasons reasons = reasonsOf(check_);
    // The allocator reports into this local block, so the caller's status holds just the errors
    // set here on purpose.
    StatusBlock ignored;
    entry_ = ctx_ != nullptr && ctx_->allocate != nullptr
                 ? static_cast<tDecimalInfo*>(
                       ctx_->allocate(&ignored, ctx_->allocator2, sizeof(tDecimalInfo)))
                 : nullptr;
    if (entry_ == nullptr) {
      traceFailure(status_, ctx_, function_, __LINE__, "tDecimalInfo",
                   static_cast<int>(sizeof(tDecimalInfo)));
      // colError gives 0, so the comparison turns it into false with the status set.
      return colError(status_, ctx_, nullptr, kSqlNoIndicator, reasons.entry) != 0;
    }
    std::memset(entry_, 0, sizeof *entry_);
    AAzerElement(entry_);
    // The entry keeps the address of the input, not a copy of its bytes, so it can be read only as
    // long as the record buffer stays unchanged.
    entry_->input = input;
    entry_->inputLength = length;
    entry_->kind = kind;
    entry_->column = catalogOf(node_);
    // The list head is made with the first recorded value and then shared by later ones on this
    // context, until DeltDecInfoLst frees it.
    if (ctx_->decimalHead == nullptr) {
      AAQueueHead* head = static_cast<AAQueueHead*>(
          ctx_->allocate(&ignored, ctx_->allocator2, sizeof(AAQueueHead)));
      if (head == nullptr) {
        traceFailure(status_, ctx_, function_, __LINE__, "DecimalHead",
                     static_cast<int>(sizeof(AAQueueHead)));
        // Without a head the entry cannot be queued, and DeltDecInfoLst would not find it, so it
        // is given back here.
        if (ctx_->release != nullptr) ctx_->release(&ignored, ctx_->allocator2, entry_);
        entry_ = nullptr;
        return colError(status_, ctx_, nullptr, kSqlNoIndicator, reasons.head) != 0;
      }
      AAInitElement(head);
      ctx_->decimalHead = head;
    }
    AAEnQueue(ctx_->decimalHead, entry_);
    return true;
  }

  // After the repair: the recorded output and the message.
  uint16_t repaired(uint8_t* output, int16_t length, const std::string& dump) {
    // No entry exists when the action does not record. Output and length are filled in after the
    // entry was queued, through the same pointer.
    if (entry_ != nullptr) {
      entry_->output = output;
      entry_->outputLength = length;
    }
    ConnectionRecord* request = ctx_ != nullptr ? ctx_->request : nullptr;
    // With no request there is nowhere to put a message, but the value is repaired all the same
    // and counts as success.
    if (request == nullptr) return 1;
    // The message has its own status, so trouble in storing it does not turn a repaired value into
    // a failure.
    StatusBlock st;
    if (!treatment_.perTable) {
      AllocSQLMsg(&st, &request->sqlMessages, ZUK_SQLMSG_INFO, ZUK_REPAIR_PER_VALUE_MESSAGE,
                  "%s %s", columnName(node_).c_str(), dump.c_str());
      return 1;
    }
    // Zoned checks have their own flag; packed, binary and varying checks share the other. After a
    // packed repair has been reported, a later varying repair on the same context stays silent
    // unless the flag is reset.
    uint16_t& issued = check_ == Check::zoned ? ctx_->columnCheck.zonedIssued
                                              : ctx_->columnCheck.checkIssued;
    if (issued == 1) return 1;
    // The flag is set before the table is looked at, so a context without a table uses up its one
    // report with no message.
    issued = 1;
    if (const TableDescriptor* table = ctx_->columnCheck.table) {
      char name[kQualifiedName + 1];
      qualifiedName(table, name);
      AllocSQLMsg(&st, &request->sqlMessages, ZUK_SQLMSG_INFO, ZUK_REPAIR_PER_TABLE_MESSAGE, "%s",
                  name);
    }
    return 1;
  }

 private:
  StatusBlock* status_;
  QueryContext* ctx_;
  Check check_;
  Treatment treatment_;
  const QueryNode* node_;
  const char* function_;
  tDecimalInfo* entry_ = nullptr;
};

// Two hex digits per byte: the bytes 0x12 0x3C give "123C". A length of zero or less gives an
// empty text.
std::string hexDump(const uint8_t* in, int16_t len) {
  std::string out;
  char pair[4];
  for (int i = 0; i < len && i < static_cast<int>(kDumpBytes); ++i) {
    std::snprintf(pair, sizeof pair, "%02X", in[i]);
    out += pair;
  }
  return out;
}

// The packed and binary checks copy values of such a table unchecked; the zoned and varying checks
// do not ask.
bool exempt(const QueryContext* ctx) {
  const TableDescriptor* t = ctx != nullptr ? ctx->columnCheck.table : nullptr;
  return t != nullptr && std::memcmp(t->tableType, "VZI ", 4) == 0;
}

// A decimal's value length holds the precision in the high byte and the scale in the low one: 1794
// for DECIMAL(7,2), and 1794 >> 8 = 7.
unsigned precisionOf(const QueryNode* node) {
  return node != nullptr ? static_cast<unsigned>(ZukNodeValueLength(node) >> 8) : 0;
}

// -(10^p - 1) in packed form: p nines (after a leading zero for an even p), sign 0xD.
void packNines(uint8_t* out, unsigned p) {
  // Precision 5 gives 99 99 9D and precision 4 gives 09 99 9D. The sign byte is written last, over
  // one of the 99 bytes.
  const unsigned bytes = ZukPackedBytes(p);
  std::memset(out, 0x99, bytes);
  if (p % 2 == 0) out[0] = 0x09;
  out[bytes - 1] = 0x9D;
}

// memmove lets a value be checked in place, with out and in overlapping.
void copyBytes(uint8_t* out, const uint8_t* in, int16_t len) {
  if (len > 0) std::memmove(out, in, static_cast<size_t>(len));
}

// No exception leaves the exports: storage for the message texts that runs out fails the
// check like any other lack of storage.
template <typename F>
uint16_t guarded(StatusBlock* status, F body) {
  try {
    return body();
  } catch (...) {
    return setSqlError(status, kSqlNoIndicator, kModuleChecks, 0);
  }
}

}  // namespace

}  // namespace zuk::server

using namespace zuk::server;

extern "C" {

static uint16_t fnZonedDec2DecBody(StatusBlock* status, QueryContext* context, uint8_t* out,
                                const uint8_t* in, int16_t len, const QueryNode* column,
                                uint16_t action) {
  const unsigned p = precisionOf(column);
  // A packed number has an odd count of digits, since the sign takes the last half byte. Precision
  // 4 is therefore built with 5 digits in 3 bytes.
  const unsigned working = p % 2 == 0 ? p + 1 : p;
  // A missing column or a negative length is handled as a bad value and so follows the action,
  // rather than being an error of its own.
  bool bad = column == nullptr || len < 0;
  bool negative = false, signSeen = false, pointSeen = false;
  std::string digits;
  for (int i = 0; !bad && i < len; ++i) {
    const uint8_t b = in[i];
    // One sign is allowed in the whole value, whether as a character or in a digit's zone; a
    // second one makes the value bad.
    if (b == '+' || b == '-') {
      bad = signSeen;
      signSeen = true;
      negative = b == '-';
    } else if (b == '.') {
      // The point is dropped and the digits run on, so "12.5" leaves 125.
      bad = pointSeen;
      pointSeen = true;
    } else {
      const unsigned zone = b >> 4, digit = b & 0x0F;
      if (digit > 9) bad = true;
      // Zones C and D carry the sign along with a digit: 0xC5 is a positive 5, 0xD5 a negative
      // one. Zones 3 and F, the ASCII and EBCDIC digits, carry no sign.
      if (zone == 0xC || zone == 0xD) {
        bad = bad || signSeen;
        signSeen = true;
        negative = zone == 0xD;
      } else if (zone != 0x3 && zone != 0xF) {
        bad = true;
      }
      // A wrong digit is entered as 0 just to keep the text numeric; the value is already marked
      // bad.
      digits += static_cast<char>('0' + (digit > 9 ? 0 : digit));
    }
  }
  // More digits than the precision: leading zeros go, a significant digit is a bad value.
  size_t first = 0;
  while (digits.size() - first > p && digits[first] == '0') ++first;
  // For precision 3, "00123" loses two zeros and fits, while "01234" still has four digits after
  // its zero is gone and is bad.
  if (digits.size() - first > p) bad = true;
  const unsigned bytes = (working + 1) / 2;
  if (bad) {
    BadValue v(status, context, Check::zoned, action, column, "fnZonedDec2Dec");
    if (v.fails()) return v.fail();
    if (!v.record(in, len, 0)) return 0;
    packNines(out, p);
    return v.repaired(out, static_cast<int16_t>(bytes), hexDump(in, len));
  }
  // The digits are set to the right over zeros, then taken in pairs with the sign as the last half
  // byte. F1 F2 D3 at precision 5 gives "00123" and the bytes 00 12 3D. An input without digits,
  // such as one of length 0, becomes a positive zero.
  std::string packed(working, '0');
  const std::string kept = digits.substr(first);
  packed.replace(working - kept.size(), kept.size(), kept);
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned high = static_cast<unsigned>(packed[2 * i] - '0');
    const unsigned low = 2 * i + 1 < working ? static_cast<unsigned>(packed[2 * i + 1] - '0')
                                             : (negative ? 0xDu : 0xCu);
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return 1;
}

static uint16_t fnPackedCheckBody(StatusBlock* status, QueryContext* context, uint8_t* out,
                               const uint8_t* in, int16_t len, uint16_t signMode,
                               const QueryNode* column, uint16_t action) {
  // Action 0 and exempt tables pass the bytes on as they are, whatever they hold.
  if (action == 0 || exempt(context)) {
    copyBytes(out, in, len);
    return 1;
  }
  bool bad = len <= 0;
  // Every byte but the last must hold two decimal digits. The last holds a digit and the sign and
  // is tested apart.
  for (int i = 0; !bad && i < len - 1; ++i) bad = (in[i] >> 4) > 9 || (in[i] & 0x0F) > 9;
  if (!bad) {
    const unsigned high = in[len - 1] >> 4, sign = in[len - 1] & 0x0F;
    // Sign mode 1 takes every sign code from A to F. Other modes refuse B and D, the negative
    // ones, so 12 3D passes in mode 1 and is bad otherwise.
    const bool signOk = signMode == 1 ? sign >= 0xA
                                      : (sign == 0xA || sign == 0xC || sign == 0xE || sign == 0xF);
    bad = high > 9 || !signOk;
  }
  if (!bad) {
    copyBytes(out, in, len);
    return 1;
  }
  BadValue v(status, context, Check::packed, action, column, "fnPackedCheck");
  if (v.fails()) return v.fail();
  if (!v.record(in, len, 1)) return 0;
  const unsigned p = precisionOf(column);
  // The repair has the size of the column's precision, not of the input, so out needs room for
  // that many bytes even if len is smaller.
  packNines(out, p);
  return v.repaired(out, static_cast<int16_t>(ZukPackedBytes(p)), hexDump(in, len));
}

static uint16_t fnUnsignBinCheckBody(StatusBlock* status, QueryContext* context, uint8_t* out,
                                  const uint8_t* in, int16_t len, uint16_t signMode,
                                  const QueryNode* column, uint16_t action) {
  if (action == 0 || exempt(context)) {
    copyBytes(out, in, len);
    return 1;
  }
  const unsigned type = column != nullptr ? baseType(ZukNodeValueType(column)) : 0;
  // The repair below knows a value for these two types only, so other columns are refused before
  // any data is looked at.
  if (type != ZUK_SQLT_INTEGER && type != ZUK_SQLT_SMALLINT) {
    return colError(status, context, column, kSqlNoIndicator, 4420);
  }
  // The first byte is the most significant one. Up to 0x7F the unsigned value also fits the signed
  // type: 7F FF is 32767 and passes, while 80 00 would turn negative and is bad. Sign mode 1 skips
  // this test.
  if (signMode == 1 || (len > 0 && in[0] <= 0x7F)) {
    copyBytes(out, in, len);
    return 1;
  }
  BadValue v(status, context, Check::binary, action, column, "fnUnsignBinCheck");
  if (v.fails()) return v.fail();
  if (!v.record(in, len, 1)) return 0;
  // Both repair values are written highest byte first, in the order of the record data.
  static const uint8_t kInteger[4] = {0xC4, 0x65, 0x36, 0x01};  // -999999999
  static const uint8_t kSmallint[2] = {0xD8, 0xF1};             // -9999
  if (type == ZUK_SQLT_INTEGER) {
    std::memcpy(out, kInteger, sizeof kInteger);
  } else {
    std::memcpy(out, kSmallint, sizeof kSmallint);
  }
  return v.repaired(out, len, hexDump(in, len));
}

static uint16_t fnVarCharCheckBody(StatusBlock* status, QueryContext* context, uint8_t* out,
                                const uint8_t* in, int16_t len, int16_t max,
                                const QueryNode* column, uint16_t action) {
  const unsigned type = column != nullptr ? baseType(ZukNodeValueType(column)) : 0;
  const bool doubleByte = type == ZUK_SQLT_VARGRAPHIC || type == ZUK_SQLT_LONGVARGRAPHIC;
  const CatalogColumn* cat = catalogOf(column);
  // The lengths below come from the catalog column, so a node without one cannot be checked.
  if (cat == nullptr || (!doubleByte && type != ZUK_SQLT_VARCHAR &&
                         type != ZUK_SQLT_LONGVARCHAR && type != ZUK_SQLT_VARBINARY)) {
    return colError(status, context, column, kSqlNoIndicator, 4756);
  }
  const int unit = doubleByte ? 2 : 1;
  // Writes the two-byte length and then the value behind it. A negative length is stored as 0, and
  // memmove allows the input to overlap the output.
  auto write = [&](int16_t length, int32_t bytes) {
    const int16_t n = length < 0 ? 0 : length;
    std::memcpy(out, &n, sizeof n);
    if (bytes > 0) std::memmove(out + 2, in, static_cast<size_t>(bytes));
  };
  // A record image keeps its length as it is, with no test against max or the field.
  if (cat->recordImage == 1) {
    write(len, len > 0 ? len * unit : 0);
    return 1;
  }
  const int32_t f = cat->fieldLength, d = cat->valueLength;
  // m is the longest value the column may hold. With f = 22 and d = 20 it is 20; with both 20 it
  // is 18, as the prefix is taken off; with f = 18 and d = 20 it starts at 18 and the room limit
  // below brings it to 16.
  int32_t m = f > d ? d : (f == d ? f - 2 : f);
  // The field's length counts its two-byte prefix: the value never runs past the field.
  const int32_t room = doubleByte ? (f - 2) / 2 : f - 2;
  if (m > room) m = room;
  if (m < 0) m = 0;
  // The length must respect both the caller's max and the catalog's limit.
  if (len >= 0 && len <= max && len <= m) {
    write(len, len * unit);
    return 1;
  }
  // When f equals d, the length is reported as bytes with the prefix counted in: 9 becomes (9 + 1)
  // * 2 = 20.
  const int16_t reported = static_cast<int16_t>(f == d ? (len + 1) * 2 : len);
  BadValue v(status, context, Check::varying, action, column, "fnVarCharCheck");
  // The recorded input starts at the length prefix, so in must point just behind its two prefix
  // bytes.
  if (!v.record(in - 2, reported, 1)) return 0;
  // A value that is too long is cut to the smaller limit: length 50 with m = 20 and max = 30 keeps
  // 20. A negative length keeps nothing.
  int32_t k = len < 0 ? 0 : (m < max ? m : max);
  if (k < 0) k = 0;
  int16_t written;
  if (doubleByte) {
    const int32_t n = 2 * k < max ? 2 * k : (max < 0 ? 0 : max);
    written = static_cast<int16_t>(n);
    write(written, n);
  } else {
    written = static_cast<int16_t>(k);
    write(written, k);
  }
  char dump[16];
  // The message shows the bad length, not the data: 300 appears as 12C. The cast to 16 bits keeps
  // a negative length to four digits, so -1 appears as FFFF.
  std::snprintf(dump, sizeof dump, "%.2X", static_cast<unsigned>(static_cast<uint16_t>(reported)));
  return v.repaired(out, written, dump);
}

// A result of 1 means that out holds a value, converted or repaired; 0 means that the status tells
// the error. The body builds strings, so it runs inside guarded.
ZUK_API uint16_t fnZonedDec2Dec(StatusBlock* status, QueryContext* context, uint8_t* out,
                                const uint8_t* in, int16_t len, const QueryNode* column,
                                uint16_t action) {
  return guarded(status, [&] {
    return fnZonedDec2DecBody(status, context, out, in, len, column, action);
  });
}

ZUK_API uint16_t fnPackedCheck(StatusBlock* status, QueryContext* context, uint8_t* out,
                               const uint8_t* in, int16_t len, uint16_t signMode,
                               const QueryNode* column, uint16_t action) {
  // Only the repair and its message build strings; a good value is copied without any.
  return guarded(status, [&] {
    return fnPackedCheckBody(status, context, out, in, len, signMode, column, action);
  });
}

ZUK_API uint16_t fnUnsignBinCheck(StatusBlock* status, QueryContext* context, uint8_t* out,
                                  const uint8_t* in, int16_t len, uint16_t signMode,
                                  const QueryNode* column, uint16_t action) {
  return guarded(status, [&] {
    return fnUnsignBinCheckBody(status, context, out, in, len, signMode, column, action);
  });
}

ZUK_API uint16_t fnVarCharCheck(StatusBlock* status, QueryContext* context, uint8_t* out,
                                const uint8_t* in, int16_t len, int16_t max,
                                const QueryNode* column, uint16_t action) {
  return guarded(status, [&] {
    return fnVarCharCheckBody(status, context, out, in, len, max, column, action);
  });
}

// This conversion is refused for every value and action: the result is an error and out is not
// written.
ZUK_API uint16_t fnBinary2Dec(StatusBlock* status, QueryContext* context, uint8_t* /*out*/,
                              const uint8_t* /*in*/, int16_t /*len*/, const QueryNode* column,
                              uint16_t /*action*/) {
  return colError(status, context, column, kSqlBadData, 4029);
}

// Frees what record queued on the context. It may be called with nothing recorded, or twice, and
// then just returns 1.
ZUK_API uint16_t DeltDecInfoLst(StatusBlock* /*status*/, QueryContext* context) {
  if (context == nullptr || context->decimalHead == nullptr) return 1;
  AAQueueHead* head = context->decimalHead;
  StatusBlock ignored;
  void* entry = nullptr;
  while (AADeQueue(head, &entry) && entry != nullptr) {
    if (context->release != nullptr) context->release(&ignored, context->allocator2, entry);
    entry = nullptr;
  }
  // The head goes last because the entries are reached through it. Clearing the pointer lets the
  // next recorded value start a new list.
  if (context->release != nullptr) context->release(&ignored, context->allocator2, head);
  context->decimalHead = nullptr;
  return 1;
}

}  // extern "C"

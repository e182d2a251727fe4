// Building and sending the driver's SQL requests. The body is laid out in host form: the
// 44-byte header, string A (cursor name), string B (statement name) and the SQL text, each at
// the next multiple of 4; open and fetch bodies end with the row-description block of the
// result description. AmtoServer turns the body to network form, VMEncode the CSF1, SQLCA
// and header; the message is sent in one put under the connection's send lock.
#include "odbc/handler/request.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "odbc/api/frame.h"
#include "odbc/convert/convert.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_protocol.h"
#include "odbc/handler/server_session.h"
#include "odbc/handles/process_state.h"
#include "zuk_codepage.h"
#include "zuk_message.h"
#include "zuk_msgapi.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeNoBodyStorage = 0x560050;
constexpr uint32_t kNativeUnknownRequest = 0x56003F;
constexpr uint8_t kProgressServerSent = 0x04;
constexpr uint32_t kCsfStatusImage = 0x7FFF;  // severity 0, flags 0x7FFF
constexpr size_t kUserTagBytes = 8;

// Returns 0 for a type that has no body. BuildRequestBody and SendServerRequest both take 0 as an
// unknown request, so a new type must be added here before it can be sent.
uint8_t BodyKind(uint16_t type) {
  switch (type) {
    case kSrtPrepare: return 8;
    case kSrtCommit:
    case kSrtRollback: return 1;
    case kSrtDescribe: return 3;
    case kSrtExecute: return 5;
    case kSrtOpen: return 7;
    case kSrtFetch: return 6;
    case kSrtClose: return 2;
    default: return 0;
  }
}

// Neither writer grows the vector or checks the offset; the caller must have sized it first.
void Put16(std::vector<uint8_t>& b, uint64_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A string of 16-bit length and bytes at item offset `at` (relative to body byte 4).
void PutString(std::vector<uint8_t>& b, uint32_t at, std::string_view text) {
  Put16(b, ZUK_AM_BASE + at, static_cast<uint16_t>(text.size()));
  std::memcpy(b.data() + ZUK_AM_BASE + at + 2, text.data(), text.size());
}

// Appends the row-description block of the SQLDA (types and lengths, no values).
bool AppendRowDescriptionTo(std::vector<uint8_t>& b, uint64_t* total, const SQLDA* sqlda) {
  // Rounds the current end up to a multiple of 4, because the text item before it is not padded: a
  // total of 57 puts the block at 60.
  uint64_t at = (*total + 3) & ~uint64_t{3};
  // When sqld is above sqln the SQLDA was too small for all its columns, and only sqln entries
  // exist to be read.
  uint32_t n = sqlda->sqld <= sqlda->sqln ? sqlda->sqld : sqlda->sqln;
  // A 12-byte block header and 6 bytes per column, rounded up to a multiple of 4: 3 columns need
  // 30 bytes and take 32.
  uint64_t size = (6 * uint64_t{n} + 15) & ~uint64_t{3};
  if (at + size > 0xFFFFFFF0u) return false;
  // May move the buffer, so no pointer into the body survives this call. The writes below go
  // through offsets for that reason.
  b.resize(ZUK_AM_BASE + at + size, 0);
  uint64_t block = ZUK_AM_BASE + at;
  Put32(b, block + ZUK_RB_SIZE, static_cast<uint32_t>(size));
  // The data offset equals the block size, which marks an empty data area: the block describes
  // columns and carries no values.
  Put32(b, block + ZUK_RB_DATA, static_cast<uint32_t>(size));
  Put16(b, block + ZUK_RB_SQLN, static_cast<uint16_t>(n));
  Put16(b, block + ZUK_RB_SQLD, static_cast<uint16_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t e = block + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{i};
    Put16(b, e, sqlda->sqlvar[i].sqltype);
    Put16(b, e + 2, sqlda->sqlvar[i].sqllen);
  }
  // Only the row offset in the header is updated here. The total word at the start of the body is
  // left to the caller, which must store the new *total itself.
  Put32(b, ZUK_AM_OFF_ROW, static_cast<uint32_t>(at));
  *total = at + size;
  return true;
}

// The statement's parameter records as the parameter encoder reads them: the application
// parameter descriptor (explicit, else implicit) and the implementation one.
class DescriptorParameters final : public ParameterSource {
 public:
  // Keeps both pointers without owning them, so the object may not outlive the statement or the
  // descriptor. Each lookup returns the address of a member that the next call of the same method
  // overwrites.
  DescriptorParameters(StatementRecord* s, DescriptorRecord* apd) : s_(s), apd_(apd) {}
  const ParamAppRecord* application(uint16_t number) override {
    const DescRecord* r = FindDescRecord(apd_, number, false);
    if (r == nullptr) return nullptr;
    // A type of 0 counts as not set, and the concise type stands in for it.
    app_.type = r->type != 0 ? r->type : r->conciseType;
    app_.data = r->dataPtr;
    app_.octetLength = r->octetLength;
    // The octet length pointer wins when both are bound; the indicator pointer is used only
    // without it.
    app_.lengthIndicator = reinterpret_cast<SQLLEN*>(r->octetLengthPtr != nullptr ? r->octetLengthPtr : r->indicatorPtr);
    app_.elementSize = r->elementSize;
    return &app_;
  }
  const ParamImplRecord* implementation(uint16_t number) override {
    const DescRecord* r = FindDescRecord(s_->ipd, number, false);
    if (r == nullptr) return nullptr;
    impl_.sqlType = r->type != 0 ? r->type : r->conciseType;
    // A parameter whose direction was not set is taken as input.
    impl_.parameterType = r->parameterType != 0 ? r->parameterType : SQL_PARAM_INPUT;
    return &impl_;
  }
  // A buffer that SQLPutData filled reads like a bound value: its data area and its count.
  const ParamAppRecord* executionBuffer(uint16_t number, uint64_t set) override {
    const DescRecord* r = FindDescRecord(apd_, number, false);
    if (r == nullptr) return nullptr;
    // The buffer is looked up for one parameter set, so another set of the same parameter can have
    // its own or none. Null tells the encoder that there is none for this set.
    DataAtExecBuffer* b = DataAtExecBufferOf(r, set);
    if (b == nullptr) return nullptr;
    buffer_.type = b->record.type != 0 ? b->record.type : b->record.conciseType;
    buffer_.data = b->record.dataPtr;
    // The length offered is the capacity of the buffer, while the number of bytes in use is
    // reached through lengthIndicator. The result has its own member, so it does not disturb what
    // application() returned.
    buffer_.octetLength = b->capacity;
    buffer_.lengthIndicator = reinterpret_cast<SQLLEN*>(b->record.octetLengthPtr);
    buffer_.elementSize = b->record.elementSize;
    return &buffer_;
  }
  void post(const char* sqlstate, int returnCode, int32_t native) override {
    PostDiagState(&s_->h, sqlstate, returnCode, 0, static_cast<uint32_t>(native), nullptr,
                  static_cast<int32_t>(s_->rowNumber + 1), Here());
  }
  void trace(int level, const char* text) override { TraceF(level, "request", __LINE__, "%.500s", text); }

 private:
  StatementRecord* s_;
  DescriptorRecord* apd_;
  ParamAppRecord app_;
  ParamAppRecord buffer_;
  ParamImplRecord impl_;
};

// Room for the parameter rows: per set the entries and, per parameter, its buffer or its
// described length with room for a length word and a float text. Values start below 64 KiB
// (their offsets are 16-bit), so a row never passes twice that.
uint64_t ParameterRoom(StatementRecord* s, DescriptorRecord* apd, uint64_t sets) {
  const auto* described = static_cast<const SQLDA*>(s->paramSqlda);
  uint64_t perSet = 16 + 6ull * s->paramCount;
  for (uint16_t j = 1; j <= s->paramCount; ++j) {
    const DescRecord* r = FindDescRecord(apd, j, false);
    // A missing record or a length that is not positive still reserves 8 bytes.
    uint64_t n = r != nullptr && r->octetLength > 0 ? static_cast<uint64_t>(r->octetLength) : 8;
    // Data at execution: the largest value the parameter's buffers received.
    if (r != nullptr) {
      for (auto* b = static_cast<const DataAtExecBuffer*>(r->dataAtExecChain); b != nullptr;
           b = static_cast<const DataAtExecBuffer*>(b->record.currentBuffer)) {
        n = std::max<uint64_t>(n, b->capacity);
      }
    }
    if (described != nullptr && j <= described->sqld) n = std::max<uint64_t>(n, 2ull * described->sqlvar[j - 1].sqllen);
    // Adds 40 bytes of slack and rounds up to a multiple of 4, so 8 bytes reserve 48 and 200
    // reserve 240. Two 8-byte parameters thus make a set of 16 + 12 + 48 + 48 = 124 bytes. The
    // clamp to 0xFFFF keeps one large buffer from inflating the sum.
    perSet += (std::min<uint64_t>(n, 0xFFFF) + 40 + 3) & ~uint64_t{3};
  }
  // The cap is 131136 bytes for each set, multiplied only afterwards by the number of sets.
  return std::min<uint64_t>(perSet, 2 * 0x10000 + 64) * sets;
}

// Appends the parameter rows to an execute or open body; false after posting.
bool AppendParameters(StatementRecord* s, ConnectionRecord* c, std::vector<uint8_t>& body, uint64_t* sets) {
  DescriptorRecord* apd = s->explicitApd != nullptr ? s->explicitApd : s->apd;
  ParamStatement ps;
  ps.kind = s->kind;
  // A count that is not positive is passed as 0, so it cannot turn into a large unsigned number.
  ps.recordCount = static_cast<uint16_t>(apd->count > 0 ? apd->count : 0);
  ps.parameterCount = s->paramCount;
  ps.arraySize = apd->arraySize;
  ps.arrayStatus = static_cast<const SQLUSMALLINT*>(apd->arrayStatusPtr);
  ps.bindType = apd->bindType;
  ps.bindOffset = static_cast<const SQLLEN*>(apd->bindOffsetPtr);
  ps.described = static_cast<const SQLDA*>(s->paramSqlda);
  ps.nls = c->converters;
  ScratchBuffer scratch{s->h.pool};
  ps.scratch = &scratch;
  // An array size of 0 is treated as 1: there is one row to encode even when no array was set.
  const uint64_t rows = apd->arraySize > 1 ? apd->arraySize : 1;
  const uint64_t used = body.size();
  // The encoder gets a fixed buffer and its size, so the whole estimate is reserved beforehand.
  // This may throw std::bad_alloc, which SendServerRequest catches.
  body.resize(used + ParameterRoom(s, apd, rows) + 8, 0);
  DescriptorParameters source(s, apd);
  const int ok = fnEncodeParameters(body.data(), ps, source, body.size(), sets);
  // Released before the result is looked at, so that a failed encoding gives its scratch memory
  // back to the pool as well.
  fnReleaseScratch(scratch);
  uint32_t total;
  std::memcpy(&total, body.data(), 4);
  // Cuts the unused part of the estimate off again. The total word excludes its own 4 bytes, so
  // ZUK_AM_BASE is added; without the cut, body.size() would send the spare bytes too.
  body.resize(ZUK_AM_BASE + uint64_t{total});
  return ok != 0;
}

uint32_t Sequence() {
  // One counter serves all connections of the process. Relaxed order is enough because only the
  // distinctness of the numbers matters, not the visibility of other data.
  static std::atomic<uint32_t> next{1};
  uint32_t n = next.fetch_add(1, std::memory_order_relaxed);
  // When the counter wraps, the value 0 is skipped by drawing again: after 0xFFFFFFFF the next
  // request gets 1.
  return n != 0 ? n : next.fetch_add(1, std::memory_order_relaxed);
}

// Diagnostics and the message storage belong to the statement when there is one, otherwise to the
// connection, as for a commit without a statement.
HandleHeader* Target(StatementRecord* s, ConnectionRecord* c) { return s != nullptr ? &s->h : &c->h; }

void CopyName(char* field, size_t bytes, const char* text) {
  // Copies at most the width of the field and adds no terminator, so a name that fills it ends at
  // its edge. The bytes behind a shorter name keep what they held.
  if (text != nullptr) std::memcpy(field, text, strnlen(text, bytes));
}

}  // namespace

bool BuildRequestBody(const RequestItems& items, const void* convertedText, uint64_t convertedBytes,
                      bool longText, const SQLDA* rowDescription, std::vector<uint8_t>* out) {
  uint8_t kind = BodyKind(items.type);
  if (kind == 0) return false;
  AmMessage hdr{};
  uint64_t total = ZUK_AM_HEADER_TOTAL;
  std::string_view cursor = items.cursorName != nullptr ? items.cursorName : "";
  std::string_view name = items.statementName != nullptr ? items.statementName : "";
  // Null and empty differ: a null name leaves its offset and length 0, while an empty one still
  // takes an item with a zero length word.
  if (items.cursorName != nullptr) {
    hdr.usLenA = static_cast<uint16_t>(cursor.size());
    hdr.ulOffA = ZUK_AM_HEADER_TOTAL;
    // 45 is the 40 bytes counted before the string, its 2-byte length and 3 for rounding up to a
    // multiple of 4. A 5-byte name gives 50, masked to 48.
    total = (cursor.size() + 45) & 0xFFFC;
  }
  uint64_t offB = 0;
  if (items.statementName != nullptr) {
    offB = total;
    hdr.ulOffB = static_cast<uint32_t>(total);
    hdr.usLenB = static_cast<uint16_t>(name.size());
    // The 5 is again the length word plus 3 for rounding: at offset 48 a 6-byte name gives 59,
    // masked to 56, where the text starts.
    total = (total + name.size() + 5) & 0xFFFC;
  }
  uint64_t offText = 0;
  if (convertedText != nullptr) {
    offText = total;
    hdr.ulOffText = static_cast<uint32_t>(total);
    // The converted text begins with its own length word of 4 or 2 bytes. That word is copied into
    // the body with the text but not counted in the length. For the long form the header holds a
    // marker instead, and the real length is found only in the 4-byte word.
    uint64_t textBytes = convertedBytes - (longText ? 4 : 2);
    hdr.usLenText = longText ? ZUK_AM_TEXT_LONG : static_cast<uint16_t>(textBytes);
    total += convertedBytes;
  }
  // Checked before anything is allocated, since offsets and the total are 32-bit fields.
  if (total > 0xFFFFFFF0u) return false;
  hdr.bKind = kind;
  if (items.type == kSrtPrepare || items.type == kSrtDescribe) {
    hdr.bOption = items.option;
    const uint32_t marks = 0x01000101;  // bytes 10 and 11 are 1, the request word 256
    // In little-endian order the word is stored as 01 01 00 01, which sets the two bytes and the
    // 16-bit 0x0100 behind them in one copy.
    std::memcpy(reinterpret_cast<uint8_t*>(&hdr) + 10, &marks, 4);
  } else if (items.type == kSrtCommit) {
    hdr.bOption = 6;
  } else if (items.type == kSrtRollback) {
    hdr.bOption = 16;
  }
  std::vector<uint8_t>& b = *out;
  b.assign(ZUK_AM_BASE + total, 0);
  if (items.cursorName != nullptr) PutString(b, ZUK_AM_HEADER_TOTAL, cursor);
  if (items.statementName != nullptr) PutString(b, static_cast<uint32_t>(offB), name);
  if (convertedText != nullptr) std::memcpy(b.data() + ZUK_AM_BASE + offText, convertedText, convertedBytes);
  // Must come before the row description is appended: that step writes its offset into the header
  // inside the body, and a later copy of hdr would put 0 back.
  std::memcpy(b.data(), &hdr, sizeof hdr);
  if (rowDescription != nullptr && (items.type == kSrtOpen || items.type == kSrtFetch) &&
      !AppendRowDescriptionTo(b, &total, rowDescription)) {
    return false;
  }
  // Written last because appending the row description moves the end of the body.
  Put32(b, ZUK_AM_TOTAL, static_cast<uint32_t>(total));
  return true;
}

// Fills the block in host form for a single row. The caller overrides ulWord48 and ulRows for a
// parameter array and then encodes the block.
void FillRequestCsf(CSF1* csf, uint16_t type, uint64_t bodyBytes) {
  std::memset(csf, 0, sizeof *csf);
  std::memcpy(csf->cEyeCatcher, "CSF1", 4);
  csf->ulLength = ZUK_CSF1_SIZE;
  csf->ulRequest = type;
  csf->ulWord16 = static_cast<uint32_t>(bodyBytes);
  csf->status.usGenRC = 0;
  csf->status.usFlags = kCsfStatusImage;
  csf->ulWord44 = type == kSrtFetch ? 1 : 0;
  csf->ulWord48 = 1;
  csf->ulRows = 1;
}

int SendServerRequest(StatusBlock* status, const RequestItems& items, StatementRecord* s,
                      ConnectionRecord* c, uint32_t* sequence) {
  // From here to the allocation of the message, most failures only post a diagnostic and leave
  // this initial status; a failed text conversion also copies its own.
  ZukStatusClear(status);
  status->usFlags = 0x0100;
  HandleHeader* h = Target(s, c);
  if (BodyKind(items.type) == 0) {
    PostDiag(h, SqlState::kHY000, kError, kNativeUnknownRequest);
    return 0;
  }
  if (LinkBroken(c)) {
    PostDiag(h, SqlState::k08S01, kError, kNativeLinkLost);
    return 0;
  }
  void* converted = nullptr;
  uint16_t longForm = 0;
  uint64_t convertedBytes = 0;
  if (items.text != nullptr) {
    if (c->converters == nullptr) {
      PostDiag(h, SqlState::kHY000, kError, NLS_RC_SQL);
      return 0;
    }
    StatusBlock cs;
    ZukStatusClear(&cs);
    // The result comes from the pool of the converters, not from the handle, and must go back to
    // that pool. longForm tells the width of the length word in front of the text.
    converted = VHNLSESQL(&cs, c->converters, items.text, items.textLength, &longForm);
    if (converted == nullptr) {
      PostDiag(h, cs.SpcRC == NLS_RC_STORAGE ? SqlState::kHY001 : SqlState::kHY000, kError, cs.SpcRC);
      *status = cs;
      return 0;
    }
    // Turns the text length into the size of the whole item: a short form of 10 bytes gives 12, a
    // long form of 70000 gives 70004.
    if (longForm != 0) {
      uint32_t n;
      std::memcpy(&n, converted, 4);
      convertedBytes = uint64_t{n} + 4;
    } else {
      uint16_t n;
      std::memcpy(&n, converted, 2);
      convertedBytes = uint64_t{n} + 2;
    }
  }
  const SQLDA* rows = nullptr;
  if (s != nullptr && (items.type == kSrtFetch ||
                       (items.type == kSrtOpen && (c->serverOptionFlags & kServerRowsWithOpen) != 0))) {
    // May be null when the statement has no result description; the body is then sent without one.
    rows = static_cast<const SQLDA*>(s->resultSqlda);
  }
  std::vector<uint8_t> body;
  bool built;
  try {
    // An open with parameters is built without the row description, since the parameter rows have
    // to be placed first. A fetch is not affected.
    const bool rowsLater = s != nullptr && s->paramCount > 0 && items.type == kSrtOpen;
    built = BuildRequestBody(items, converted, convertedBytes, longForm != 0, rowsLater ? nullptr : rows, &body);
  } catch (const std::bad_alloc&) {
    built = false;
  }
  // Runs whether or not the body was built. BuildRequestBody has copied the text by now, so
  // nothing refers to this storage any more.
  if (converted != nullptr) {
    StatusBlock fs;
    ASPoolFree(&fs, c->converters->pool, converted);
  }
  if (!built) {
    PostDiag(h, SqlState::kHY001, kError, kNativeNoBodyStorage);
    return 0;
  }
  uint64_t sets = 0;
  const bool withParameters =
      s != nullptr && s->paramCount > 0 && (items.type == kSrtExecute || items.type == kSrtOpen);
  if (withParameters) {
    bool appended;
    try {
      appended = AppendParameters(s, c, body, &sets);
    } catch (const std::bad_alloc&) {
      PostDiag(h, SqlState::kHY001, kError, kNativeNoBodyStorage);
      return 0;
    }
    // Nothing is posted here because the encoder reports through DescriptorParameters::post.
    if (!appended) return 0;
  }
  // The row description of an open goes behind its parameter rows.
  if (withParameters && items.type == kSrtOpen && rows != nullptr) {
    uint64_t total = 0;
    uint32_t t32;
    // The total is read back from the body because encoding the parameters has moved the end that
    // BuildRequestBody recorded.
    std::memcpy(&t32, body.data(), 4);
    total = t32;
    if (!AppendRowDescriptionTo(body, &total, rows)) {
      PostDiag(h, SqlState::kHY001, kError, kNativeNoBodyStorage);
      return 0;
    }
    t32 = static_cast<uint32_t>(total);
    std::memcpy(body.data(), &t32, 4);
  }
  DescriptorRecord* apd = s != nullptr ? (s->explicitApd != nullptr ? s->explicitApd : s->apd) : nullptr;
  // withParameters is tested first and implies a statement, so apd is not followed when it is
  // null. An open does not count as an array, whatever the array size.
  const bool array = withParameters && items.type == kSrtExecute && apd->arraySize > 1;
  StatusBlock st;
  // Allocated once the body has its final size. Each later step only clears ok on failure instead
  // of returning, so control always reaches the one VMPoolFree at the end.
  MSG1* m = VMPoolAlloc(&st, h->pool, kRequestPart1, body.size());
  if (m == nullptr) {
    PostDiag(h, SqlState::kHY001, kError, kNativeNoBodyStorage);
    return 0;
  }
  // Saved now because encoding the header further down changes it in place, after which this field
  // no longer reads as a host number.
  const uint64_t total = m->ulTotalLength;
  int ok = 1;
  uint8_t* part1 = reinterpret_cast<uint8_t*>(m) + ZUK_MSG1_SIZE;
  // Converts the body in its vector before it is copied into the message. The number of sets goes
  // along so that the parameter rows are converted too.
  if (AmtoServer(&st, h, body.data(), sets) == 0) {
    PostDiag(h, SqlState::kHY000, kError, st.SpcRC);
    ok = 0;
  }
  if (ok != 0) {
    std::memcpy(part1 + kRequestPart1, body.data(), body.size());
    CSF1 csf;
    FillRequestCsf(&csf, items.type, body.size());
    if (array) {
      csf.ulWord48 = c->autocommit != 0 ? 0xFFFFFFFFu : 0xFFFFFFFEu;  // -1 and -2
      // The number of sets the encoder reported, which replaces the 1 that FillRequestCsf stored.
      csf.ulRows = static_cast<uint32_t>(sets);
    }
    SQLCA ca{};
    // Both blocks are encoded as local copies and placed in the message only when both succeeded.
    if (VMEncode(&st, &csf, VMK_CSF1) == 0 || VMEncode(&st, &ca, VMK_SQLCA) == 0) {
      PostDiag(h, SqlState::kHY000, kError, st.SpcRC);
      ok = 0;
    } else {
      std::memcpy(part1, &csf, sizeof csf);
      std::memcpy(part1 + ZUK_CSF1_SIZE, &ca, sizeof ca);
    }
  }
  if (ok != 0) {
    m->ulMessageClass = MC_DATA;
    m->ulRequest = items.type;
    PutCorrelation(m, c);
    *sequence = Sequence();
    // The server echoes this word, and ReadReplyParts returns it as the sequence by which a reply
    // is matched to its request.
    m->ulOrigin[3] = *sequence;
    m->lRouteIndex = 1;
    // Stops the build if the route table ever outgrows the header field that the next line copies
    // it into.
    static_assert(sizeof c->routeTable <= sizeof m->route);
    std::memcpy(m->route, c->routeTable, sizeof c->routeTable);
    CopyName(m->cTarget, sizeof m->cTarget, c->dataSourceName);
    auto* env = reinterpret_cast<EnvironmentRecord*>(c->h.parent);
    std::string_view client = ClientName(env);
    std::memcpy(m->cSecondName, client.data(), std::min(client.size(), sizeof m->cSecondName));
    // A user id longer than 8 bytes is cut to the first 8.
    CopyName(m->cTag, kUserTagBytes, c->userId);
    // Every header field must be set before this call, since it leaves the header in network form.
    if (VMEncode(&st, m, VMK_MSG1) == 0) {
      PostDiag(h, SqlState::kHY000, kError, st.SpcRC);
      ok = 0;
    }
  }
  if (ok != 0) {
    // Set before the put, so the mark is also there when the put fails.
    AddProgress(h, kProgressServerSent);
    // From now on a cancel from another thread names this request.
    if (s != nullptr) SetRequestInFlight(s, *sequence);
    if (PutToServer(&st, c, m, total) == 0) {
      // Withdraws the number again, so that a cancel does not name a request that was not sent.
      if (s != nullptr) EndRequestInFlight(s, *sequence);
      PostDiag(h, SqlState::k08S01, kError, st.SpcRC);
      ok = 0;
    }
  }
  // st holds the result of the last step that ran, which is the failed one, because later steps
  // are skipped once ok is 0.
  if (ok == 0) *status = st;
  StatusBlock fs;
  // The message is freed after a successful send as well; only the sequence number is left for
  // matching the reply.
  VMPoolFree(&fs, h->pool, m);
  return ok;
}

}  // namespace zuk::odbc

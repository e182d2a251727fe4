// Change records: an insert, update or delete built as one payload message in the work area's
// message buffer (descriptive fields, the before and after images one element per column, the
// column flags), and the send that hands it to the frame layer, which coalesces change records
// into shared frames.
#include <algorithm>
#include <cstring>
#include <string>

#include "cdc/changes/change_records.h"
#include "cdc/changes/column_values.h"
#include "cdc/changes/images.h"
#include "cdc/senders/sender.h"
#include "zuk_tsk.h"

namespace zuk::cdc::changes {

namespace {

using senders::PayloadContext;
using senders::PoolBlock;
using senders::PoolRelease;
using senders::TextLength;

// Turns one row change into a payload message and, in a separate call, passes a finished message
// on to be sent. The build checks its records, opens the message in the work area's buffer, sets
// the single fields, lets fnFormatImage fill the image and flag arrays, then adds those arrays and
// closes the message. Buffer and arrays belong to the context's work area and are reused, so a
// built message must be consumed before the next build on the same context. The send does not look
// at that work area: it finds its message through the block its caller passes. Both return 0 on
// failure and clear the caller's message flag.
constexpr uint32_t kMessageBuffer = 65536;

// The event gets a status of its own, so tracing entry and exit leaves the caller's status as it
// was.
void EntryExit(TSK* task, const char* function, bool entry, const char* tag) {
  if (!Gate(task, 1)) return;
  StatusBlock t;
  ZukStatusSet(&t, 1, kEventFlags, entry ? 0xFFFFFFFCu : 0xFFFFFFFDu, 0, 0);
  VHSysEvent(&t, task, function, kChangesMember, __LINE__, tag, nullptr, entry ? "Entry" : "Exit");
}

// Allocates a block of the anchor's pool where *slot holds none.
template <typename T>
bool Ensure(StatusBlock* st, CdcAnchor* a, T** slot, uint64_t size) {
  // A block already in the slot is kept without a look at its size, so each slot must be asked for
  // with the same size every time.
  if (*slot == nullptr) *slot = static_cast<T*>(PoolBlock(st, a, size));
  return *slot != nullptr;
}

// Storage of at least size bytes in *data, its size in *have.
bool EnsureStorage(StatusBlock* st, CdcAnchor* a, uint8_t** data, uint32_t* have, uint32_t size) {
  // Storage only grows: a larger block left by an earlier, wider table serves a narrower one too.
  if (*data != nullptr && *have >= size) return true;
  // The old block goes back before the new one is requested and its contents are not carried over.
  // If the request fails, data is null and the size 0, so the next call tries again.
  PoolRelease(a, *data);
  *data = static_cast<uint8_t*>(PoolBlock(st, a, size));
  *have = *data != nullptr ? size : 0;
  return *data != nullptr;
}

}  // namespace

const char* ObjectTag(const SubscriptionContext* context) {
  return context != nullptr && context->subscription != nullptr ? context->subscription->name
                                                                : nullptr;
}

// The status is set even when the event is gated off, so the caller learns of the refusal either
// way.
uint16_t Refuse(StatusBlock* status, TSK* task, uint32_t detail, const char* text) {
  ZukStatusSet(status, 12, kEventFlags, kSpcBadMessage, detail, 0);
  if (Gate(task, 12))
    VHSysEvent(status, task, "VNBuild_InsUpdDelMsg", kChangesMember, __LINE__, nullptr, nullptr,
               "%s", text);
  return 0;
}

uint32_t fnMappedDataLen(TSK* task, const TableDescriptor* table, const CatalogColumn* columns) {
  // Summed in 64 bits so that many wide columns cannot overflow before the cap below. A CHAR of
  // 10, a VARCHAR with field length 22 and a packed DECIMAL with field length 5 give 10 + 20 + 5 =
  // 35.
  int64_t length = 0;
  for (int16_t i = 0; i < table->columnCount; ++i) {
    const CatalogColumn* c = &columns[i];
    int64_t add = 0;
    switch (EvenType(c)) {
      case kVarchar: case kLongVarchar: case kVargraphic: case kLongVargraphic: case kVarbinary:
        // The field length counts the 2-byte length prefix, which is not part of the data.
        add = c->fieldLength - 2;
        break;
      case kChar: case kBinary: case kFloat: case kInteger: case kSmallint:
        add = c->valueLength;
        break;
      case kGraphic:
        // The value length counts characters of two bytes here.
        add = 2 * static_cast<int64_t>(c->valueLength);
        break;
      case kDecimal:
        // This and the binary case below come to the size of a packed decimal, two digits a byte
        // with a half byte for the sign: precision 5 gives 3 bytes, and so does precision 4.
        if (c->storedType == 'C') add = (c->precision + 2) / 2;
        else if (IsBinaryStored(c->storedType)) add = c->precision / 2 + 1;
        else add = c->fieldLength;
        break;
      default:
        // One column of another type makes the whole result 0, not just its own share.
        return 0;
    }
    // A varying field shorter than its prefix would give a negative share, which must not shrink
    // the sum.
    length += std::max<int64_t>(add, 0);
    CDC_TRACE(task, 3, kSpcInfo,
              "Table %.8s.%.18s\nColumn: %.32s Type: %i\nCol len %i Fld len %i\nCurrent row len %i",
              table->owner, table->name, c->name, static_cast<int>(c->sqlType),
              static_cast<int>(c->valueLength), static_cast<int>(c->fieldLength),
              static_cast<int>(length));
  }
  // Keeps the result positive for callers and traces that hold it as a signed 32-bit value.
  length = std::min<int64_t>(length, INT32_MAX);
  CDC_TRACE(task, 3, kSpcInfo, "Table %.8s.%.18s\nCurrent row len %i", table->owner, table->name,
            static_cast<int>(length));
  return static_cast<uint32_t>(length);
}

uint32_t MappedLength(TSK* task, TableMapping* mapping, const TableDescriptor* table,
                      const CatalogColumn* columns) {
  if (mapping == nullptr || mapping->state == nullptr) return fnMappedDataLen(task, table, columns);
  // Zero stands for "not computed yet", so a table whose length really is 0 is computed again on
  // each call. Once stored, the value is not compared with the columns again.
  if (mapping->state->mappedRowLength == 0)
    mapping->state->mappedRowLength = fnMappedDataLen(task, table, columns);
  return mapping->state->mappedRowLength;
}

void KeyTrace(TSK* task, const TableDescriptor* table, const CatalogColumn* columns,
              const uint8_t* image, uint32_t imageLength, const char* label) {
  if (!Gate(task, 3, kDataFlags) || image == nullptr) return;
  char text[368] = {};
  size_t n = 0;
  // Appends to the text and cuts whatever would pass its end, so long names or keys shorten the
  // trace and never overrun the buffer.
  auto put = [&](const void* p, size_t k) {
    k = std::min(k, sizeof text - n);
    std::memcpy(text + n, p, k);
    n += k;
  };
  put(table->owner, senders::Significant(table->owner, 8));
  put(".", 1);
  put(table->name, senders::Significant(table->name, 20));
  put(label, std::strlen(label));
  for (int16_t i = 0; i < table->columnCount; ++i) {
    const CatalogColumn* c = &columns[i];
    // The end is exclusive and must stay below 240: a key at offset 236 with length 3 ends at 239
    // and is shown, with length 4 it ends at 240 and is left out.
    const int32_t end = c->fieldOffset + c->fieldLength;
    // Key columns of the first 240 bytes, as far as the image holds them.
    if (c->keySequence == 0 || c->fieldOffset < 0 || c->fieldLength <= 0 || end >= 240 ||
        static_cast<uint32_t>(end) > imageLength)
      continue;
    put(image + c->fieldOffset, static_cast<size_t>(c->fieldLength));
  }
  while (n > 0 && text[n - 1] == 0) --n;
  CDC_DATA_TRACE(task, 3, kSpcInfo, text, n);
}

bool KindFits(uint32_t messageId, uint32_t kind) {
  switch (messageId) {
    case CDC_GWD_DELETE: return kind == CDC_CHANGE_DELETE;
    case CDC_GWD_INSERT: return kind == CDC_CHANGE_INSERT;
    case CDC_GWD_UPDATE: return kind == CDC_CHANGE_UPDATE;
    case CDC_GWD_GROUP_REFRESH: return kind == CDC_CHANGE_INSERT;
    // Ids not listed pass here. The build refuses them later, in the default case of its own
    // switch, and a group refresh id with insert images ends there too.
    default: return true;
  }
}

// A negative count has to be stopped here, because the build converts it to unsigned for its array
// sizes. A table without columns passes.
bool TableUsable(const ChangeTableContext* t) {
  return t != nullptr && t->table != nullptr && t->columns != nullptr &&
         t->table->columnCount >= 0 && t->table->columnCount <= static_cast<int16_t>(DP_MAX_ELEMENTS);
}

}  // namespace zuk::cdc::changes

using namespace zuk::cdc;
using namespace zuk::cdc::changes;

namespace {

// One build: the caller's status, task and message flag, and the payload failure's report.
struct Build {
  StatusBlock* st;
  TSK* task;
  uint16_t* flag;
  const char* tag;

  // Leaves the status alone: whichever check or call found the failure has already had its chance
  // to set it.
  uint16_t Fail() {
    if (flag != nullptr) *flag = 0;
    return 0;
  }
  // Turns a payload return code into a bool, so that calls can be chained with || and the first
  // failure ends the chain with its status and event already made.
  bool Payload(int rc) {
    if (rc == DP_RC_OK) return true;
    ZukStatusSet(st, 8, kEventFlags, kSpcNoBlockPayload, 0, 0);
    if (Gate(task, 8))
      VHSysEvent(st, task, "VNBuild_InsUpdDelMsg", kChangesMember, __LINE__, tag, nullptr,
                 "DP API failed: %i", rc);
    return false;
  }
};

const char* OperationCode(uint32_t id) {
  switch (id) {
    case CDC_GWD_DELETE: return "DL";
    case CDC_GWD_INSERT: return "PT";
    case CDC_GWD_UPDATE: return "UP";
    // The caller copies two bytes, so the literal spells out two zeros; an empty one would hold a
    // single byte.
    default: return "\0\0";
  }
}

}  // namespace

extern "C" {

// Returns 1 both for a finished message and for an update that changed nothing; in the latter case
// the message flag is cleared and the message and length outputs stay untouched. The flag is only
// ever cleared here, never set, so its earlier value survives a normal build.
ZUK_API uint16_t VNBuild_InsUpdDelMsg(StatusBlock* status, TSK* task,
                                      const ChangePosition* position,
                                      const ChangeIdentity* identity, const ChangeImages* images,
                                      const ChangeHeader* header, uint32_t messageId,
                                      uint32_t tableId, const uint8_t* changeFlag,
                                      SubscriptionContext* context, TableMapping* mapping,
                                      const char* timestamp, ChangeTableContext* table,
                                      uint16_t* messageFlag, uint8_t** message,
                                      uint32_t* length) {
  const char* tag = ObjectTag(context);
  Build b{status, task, messageFlag, tag};
  CdcAnchor* a = VNGetAnchor(status, task);
  if (a == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return b.Fail();
  }
  if (a->pool == nullptr) return b.Fail();
  EntryExit(task, __func__, true, tag);
  // Clears what an earlier call left, so a status found after this point belongs to this build.
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  // Records the message cannot be built without, and images whose kind does not fit the
  // message: refused before anything is touched.
  if (context == nullptr || context->workArea == nullptr || position == nullptr ||
      position->position == nullptr || identity == nullptr || images == nullptr ||
      header == nullptr || timestamp == nullptr || !TableUsable(table)) {
    Refuse(status, task, messageId, "A record of the change is missing");
    return b.Fail();
  }
  if (!KindFits(messageId, images->kind)) {
    Refuse(status, task, messageId, "The images' kind does not fit the message");
    return b.Fail();
  }
  ChangeWorkArea* w = context->workArea;
  // Allocated on the first build of this context and kept for later ones.
  if (!Ensure(status, a, &w->messageBuffer, kMessageBuffer)) {
    CDC_REPORT(status, task, nullptr);
    return b.Fail();
  }
  DPContext* dp = PayloadContext(status, a);
  if (dp == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return b.Fail();
  }
  DPMessageRecord record;
  const uint8_t r = 'R';
  const uint32_t one = 1;
  // Each step runs only if the one before it succeeded, so the status describes the first field
  // that failed.
  if (!b.Payload(dpNewMessage(dp, &record, messageId, w->messageBuffer, kMessageBuffer)) ||
      !b.Payload(dpSetField(&record, 7, position->position, CDC_POSITION_BYTES)) ||
      !b.Payload(dpSetField(&record, 19, header->value, 8)) ||
      !b.Payload(dpSetField(&record, 11, &r, 1)) ||
      !b.Payload(dpSetField(&record, 28, OperationCode(messageId), 2)) ||
      !b.Payload(dpSetField(&record, 36, header->text36, static_cast<int32_t>(TextLength(header->text36, CDC_CHANGE_TEXT)))) ||
      !b.Payload(dpSetField(&record, 38, header->text38, static_cast<int32_t>(TextLength(header->text38, CDC_CHANGE_TEXT)))) ||
      !b.Payload(dpSetField(&record, 103, &one, 4)) ||
      !b.Payload(dpSetField(&record, 55, header->text55, static_cast<int32_t>(TextLength(header->text55, CDC_CHANGE_TEXT)))) ||
      !b.Payload(dpSetField(&record, 74, &tableId, 4)) ||
      !b.Payload(dpSetField(&record, 83, header->text83, static_cast<int32_t>(TextLength(header->text83, CDC_CHANGE_TEXT)))) ||
      !b.Payload(dpSetField(&record, 84, header->text84, static_cast<int32_t>(TextLength(header->text84, CDC_CHANGE_TEXT)))))
    return b.Fail();
  // The field is present only when the flag is 1; for null or another value the message simply
  // lacks it.
  if (changeFlag != nullptr && *changeFlag == 1 && !b.Payload(dpSetField(&record, 60, changeFlag, 1)))
    return b.Fail();
  const TableDescriptor* t = table->table;
  const CatalogColumn* columns = table->columns;
  const uint32_t n = static_cast<uint32_t>(t->columnCount);
  // Two bytes a column plus 4, rounded up to a multiple of 8: 3 columns need 10 and get 16, 10
  // columns need 24 and get 24.
  const uint32_t flagSize = (2 * n + 11) & ~7u;
  if (!Ensure(status, a, &w->afterArray, sizeof(DPArrayRecord)) ||
      !Ensure(status, a, &w->beforeArray, sizeof(DPArrayRecord)) ||
      !Ensure(status, a, &w->flagArray, sizeof(DPArrayRecord)) ||
      !EnsureStorage(status, a, &w->flagData, &w->flagDataSize, flagSize)) {
    CDC_REPORT(status, task, nullptr);
    return b.Fail();
  }
  // The flags are collected in storage of their own while the images are being formatted, and join
  // the message only at the end.
  if (!b.Payload(dpNewExternalArray(w->flagArray, 17, n, 1, w->flagData,
                                    static_cast<int32_t>(w->flagDataSize), dp)))
    return b.Fail();
  if (Gate(task, 3)) {
    const bool known = messageId == CDC_GWD_DELETE || messageId == CDC_GWD_INSERT ||
                       messageId == CDC_GWD_UPDATE;
    const char* what = messageId == CDC_GWD_DELETE ? "DELETE"
                       : messageId == CDC_GWD_INSERT ? "INSERT"
                       : messageId == CDC_GWD_UPDATE ? "UPDATE" : "UNKNOWN";
    StatusBlock ev;
    // An id outside the three changes is raised from 3 to 4, which is why the gate is asked again
    // with the event's own code.
    ZukStatusSet(&ev, known ? 3 : 4, kEventFlags, known ? kSpcInfo : kSpcUnknown, 0, 0);
    if (Gate(task, ev.usGenRC))
      VHSysEvent(&ev, task, __func__, kChangesMember, __LINE__, tag, nullptr, "%s", what);
    CDC_DATA_TRACE(task, 1, zuk::cdc::kSpcDataTrace, position, sizeof *position);
    CDC_DATA_TRACE(task, 1, zuk::cdc::kSpcDataTrace, identity, sizeof *identity);
    CDC_DATA_TRACE(task, 1, zuk::cdc::kSpcDataTrace, images, sizeof *images);
    if (images->nullIndicators != nullptr)
      CDC_DATA_TRACE(task, 1, zuk::cdc::kSpcDataTrace, images->nullIndicators, n);
    KeyTrace(task, t, columns, images->imageA, images->lengthA, "BUFFER1 KEY:    ");
    if (messageId == CDC_GWD_UPDATE)
      KeyTrace(task, t, columns, images->imageB, images->lengthB, "BUFFER2 KEY:    ");
  }
  const uint32_t mapped = MappedLength(task, mapping, t, columns);
  const int32_t largest = static_cast<int32_t>(std::min<uint32_t>(mapped, INT32_MAX));
  // Starts as "no difference" and is handed to fnFormatImage; only the update case acts on it.
  uint16_t unchanged = 1;
  DPArrayRecord* before = w->beforeArray;
  DPArrayRecord* after = w->afterArray;
  switch (messageId) {
    case CDC_GWD_DELETE:
    case CDC_GWD_INSERT: {
      // A delete carries only a before image (field 5) and an insert only an after image (field
      // 3). The other array is passed to fnFormatImage as null.
      DPArrayRecord* image = messageId == CDC_GWD_DELETE ? before : after;
      const uint32_t field = messageId == CDC_GWD_DELETE ? 5 : 3;
      if (!b.Payload(dpSetField(&record, 40, &identity->value, 4)) ||
          !b.Payload(dpSetField(&record, 81, timestamp, static_cast<int32_t>(strnlen(timestamp, 27)))) ||
          !b.Payload(dpNewArrayField(image, field, n, largest, &record)))
        return b.Fail();
      if (!fnFormatImage(status, task, t, columns, table->fragments,
                         messageId == CDC_GWD_DELETE ? before : nullptr,
                         messageId == CDC_GWD_INSERT ? after : nullptr, w->flagArray, images,
                         context, &unchanged))
        return b.Fail();
      if (!b.Payload(dpAddArrayField(&record, field, image))) return b.Fail();
      break;
    }
    case CDC_GWD_UPDATE: {
      // At most 27 characters are read, so a timestamp that fills its 27 bytes needs no
      // terminator.
      const int32_t stamp = static_cast<int32_t>(strnlen(timestamp, 27));
      // The data, 4 bytes a column and 4 more, rounded up to a multiple of 8: a mapped length of
      // 35 with 3 columns needs 51 and gets 56. The sum is 64-bit because the mapped length may be
      // close to the 32-bit limit.
      const uint64_t afterSize = (static_cast<uint64_t>(mapped) + 4ull * n + 11) & ~7ull;
      if (!b.Payload(dpSetField(&record, 40, &identity->value, 4)) ||
          !b.Payload(dpSetField(&record, 81, timestamp, stamp)) ||
          !b.Payload(dpSetField(&record, 112, &identity->value, 4)) ||
          !b.Payload(dpSetField(&record, 113, timestamp, stamp)) ||
          !b.Payload(dpNewArrayField(before, 5, n, largest, &record)))
        return b.Fail();
      // Storage larger than the whole message buffer is refused before it is allocated. A mapped
      // length of 65500 with 10 columns gives 65544, over the 65536 limit.
      if (afterSize > kMessageBuffer ||
          !EnsureStorage(status, a, &w->afterData, &w->afterDataSize, static_cast<uint32_t>(afterSize))) {
        // No payload function has run for this case, so the code is passed in by hand to get the
        // same status and event as a real payload failure.
        if (afterSize > kMessageBuffer) b.Payload(DP_RC_TOO_SMALL);
        CDC_REPORT(status, task, nullptr);
        return b.Fail();
      }
      // Both images are filled in one fnFormatImage call, so they are open together: the before
      // image is tied to the message while the after image gets its own storage and is added once
      // the before image is in.
      if (!b.Payload(dpNewExternalArray(after, 3, n, largest, w->afterData,
                                        static_cast<int32_t>(w->afterDataSize), dp)))
        return b.Fail();
      if (!fnFormatImage(status, task, t, columns, table->fragments, before, after,
                         w->flagArray, images, context, &unchanged))
        return b.Fail();
      // Nothing to send: the half-built message is abandoned in the buffer, and the next build
      // starts over there. Success with a cleared flag is how the caller tells this from a
      // finished message.
      if (unchanged == 1) {
        CDC_TRACE(task, 3, kSpcInfo, "%s", "Before and after images match for all columns in update");
        EntryExit(task, __func__, false, tag);
        if (messageFlag != nullptr) *messageFlag = 0;
        return 1;
      }
      if (!b.Payload(dpAddArrayField(&record, 5, before)) ||
          !b.Payload(dpAddArrayField(&record, 3, after)))
        return b.Fail();
      break;
    }
    default:
      ZukStatusSet(status, 12, kEventFlags, kSpcBadMessage, messageId, 0);
      CDC_REPORT(status, task, nullptr);
      return 0;
  }
  int32_t total = 0;
  // The flags can only be added now, since fnFormatImage fills them along with the images. Closing
  // the message yields its total length.
  if (!b.Payload(dpAddArrayField(&record, 17, w->flagArray)) ||
      !b.Payload(dpEndMessage(&record, &total)))
    return b.Fail();
  CDC_DATA_TRACE(task, 1, zuk::cdc::kSpcDataTrace, w->messageBuffer, total);
  // The caller gets a pointer into the work area, not a copy; the next build on this context
  // overwrites it.
  if (message != nullptr) *message = w->messageBuffer;
  if (length != nullptr) *length = static_cast<uint32_t>(total);
  EntryExit(task, __func__, false, tag);
  return 1;
}

ZUK_API uint16_t VNSend_InsUpdDelMsg(StatusBlock* status, TSK* task, void* /*unused3*/,
                                     const void* messageBlock, void* /*unused5*/,
                                     void* /*unused6*/, uint32_t messageId, void* /*unused8*/,
                                     void* /*unused9*/, uint32_t sessionSlot, uint32_t linkSlot,
                                     uint32_t convSlot, SubscriptionContext* context,
                                     void* /*unused14*/, void* /*unused15*/, void* /*unused16*/,
                                     uint16_t* messageFlag) {
  auto fail = [&]() -> uint16_t {
    if (messageFlag != nullptr) *messageFlag = 0;
    return 0;
  };
  senders::Sender s(status, task, __func__, nullptr);
  s.SetTag(ObjectTag(context));
  if (!s.Start()) return fail();
  // The three slots are resolved in this order and the first that fails ends the call, even for a
  // message id that would not be sent.
  if (!s.Session(sessionSlot) || !s.Link(linkSlot) || !s.Conversation(convSlot)) return fail();
  // Other ids count as success without anything being sent, and the message flag keeps its value.
  if (messageId != CDC_GWD_DELETE && messageId != CDC_GWD_INSERT && messageId != CDC_GWD_UPDATE)
    return static_cast<uint16_t>(s.Finish(1));
  if (messageBlock == nullptr || context == nullptr || context->subscription == nullptr) {
    Refuse(status, task, messageId, "No message block or subscription");
    return fail();
  }
  // The block begins with two 4-byte numbers in native byte order: the message's offset from the
  // block's start and its size. With 32 and 200 the message takes bytes 32 to 231. They are copied
  // out because the block need not be aligned.
  uint32_t offset = 0, size = 0;
  std::memcpy(&offset, messageBlock, 4);
  std::memcpy(&size, static_cast<const uint8_t*>(messageBlock) + 4, 4);
  auto* message = const_cast<uint8_t*>(static_cast<const uint8_t*>(messageBlock) + offset);
  uint32_t sent = 0;
  const int rc = VNV5Send(status, task, 4, s.conversation(), s.link(), message, size, messageId,
                          context->subscription->subscriptionId, &sent);
  // Zero means failure here, the reverse of the payload functions' return codes.
  if (rc == 0) {
    s.Finish(0);
    return fail();
  }
  // Counts the bytes VNV5Send reports rather than the message size; a context without statistics
  // is fine.
  if (context->statistics != nullptr) context->statistics->bytesSent += sent;
  return static_cast<uint16_t>(s.Finish(1));
}

}  // extern "C"

// Group refresh: the rows of a refresh collected into one message (id 0x2039) built in place
// in the link's frame buffer, each row an after image nested in an element of the row array,
// until the message holds as many rows as the link's coalescing size allows; then it is sent,
// and a flush sends what is left. The group state lives in two words of the out direction.
#include <algorithm>
#include <cstring>

#include "cdc/changes/change_records.h"
#include "cdc/changes/column_values.h"
#include "cdc/changes/images.h"
#include "cdc/senders/sender.h"
#include "zuk_tsk.h"

namespace zuk::cdc::changes {

// Rows per message for a coalescing size, the two texts' lengths, the row size and the column
// count, and the room of the frame buffer behind the header: computed signed, 0 when no row
// fits, at most 8000.
uint32_t dtrCalcSegments(uint32_t coalescing, uint32_t text83, uint32_t text55, uint32_t rowSize,
                         uint32_t columns, uint32_t frameRoom) {
  // Each row is charged its own size, 4 bytes per column and 8 more, rounded up to a multiple of
  // 8: a row size of 100 with 5 columns gives (100 + 20 + 15) / 8 = 16, times 8 = 128. The result
  // is at least 8, so the divisions below never divide by zero.
  const int64_t per = ((static_cast<int64_t>(rowSize) + 4 * static_cast<int64_t>(columns) + 15) / 8) * 8;
  const int64_t overhead = static_cast<int64_t>(text83) + text55 + 86;
  // With texts of 10 and 6 bytes the overhead is 102, so a coalescing size of 32000 and 128 bytes
  // per row give 31898 / 128 = 249 rows. A size below the overhead gives zero or a negative number
  // here, which unsigned arithmetic would turn into a huge count.
  const int64_t byCoalescing = (static_cast<int64_t>(coalescing) - overhead) / per;
  const int64_t byFrame = (static_cast<int64_t>(frameRoom) - overhead) / per;
  const int64_t rows = std::min<int64_t>({byCoalescing, byFrame, DP_MAX_ELEMENTS});
  return rows > 0 ? static_cast<uint32_t>(rows) : 0;
}

namespace {

// The row array as it goes out: as many elements as rows were collected (the element table
// of the unfilled ones dropped, the data behind it moved up).
void TrimRows(DPArrayRecord* a, uint32_t rows) {
  if (rows >= a->count) return;
  const uint32_t drop = (a->count - rows) * a->width;
  // The element table starts 4 bytes into the buffer, behind a leading byte and the 3-byte row
  // count. With 10 elements of width 4 and 4 rows kept, the table ends at 44 and drop is 24, so
  // the data moves from 44 down to 20.
  uint8_t* tableEnd = a->buffer + 4 + static_cast<size_t>(a->count) * a->width;
  std::memmove(tableEnd - drop, tableEnd, static_cast<size_t>(a->buffer + a->used - tableEnd));
  a->used -= static_cast<int32_t>(drop);
  // Offsets in use follow the data down by the same distance; an offset of 0 stays 0, since
  // subtracting would wrap it.
  for (uint32_t i = 0; i < rows; ++i)
    if (a->offsets[i] != 0) a->offsets[i] -= drop;
  // The count is held twice, in the record and big-endian in the buffer, and both must agree
  // before the array is added to the message.
  a->count = rows;
  PutBE(a->buffer + 1, rows, 3);
}

}  // namespace

}  // namespace zuk::cdc::changes

using namespace zuk::cdc;
using namespace zuk::cdc::changes;

extern "C" {

// A call with flush 0 adds one row and sends when the message is full; a call with flush set adds
// nothing and sends the rows collected so far. On a flush the images, table and timestamp are not
// read. The open message stays in the link's frame buffer and the work area between calls, so the
// calls of one group must use the same link and context.
ZUK_API uint16_t VNSend_GrpRefreshRecMsg(StatusBlock* status, TSK* task,
                                         const ChangePosition* position,
                                         const ChangeIdentity* identity,
                                         const ChangeImages* images, const ChangeHeader* header,
                                         uint32_t messageId, uint32_t tableId, void* /*unused9*/,
                                         uint32_t sessionSlot, uint32_t linkSlot,
                                         uint32_t convSlot, SubscriptionContext* context,
                                         TableMapping* mapping, const char* timestamp,
                                         ChangeTableContext* table, uint16_t flush) {
  senders::Sender s(status, task, __func__, nullptr);
  s.SetTag(ObjectTag(context));
  if (!s.Start()) return 0;
  if (!s.Session(sessionSlot) || !s.Link(linkSlot) || !s.Conversation(convSlot)) return 0;
  CdcLinkDirection& d = s.link()->direction[1];
  // References, not copies: changes made below must outlast this call, because the next row
  // continues from them.
  uint32_t& rowsPerMessage = d.reserved[0];
  uint32_t& rows = d.reserved[1];
  // A flush with nothing collected succeeds before the context is checked, and clears the capacity
  // so that the next refresh computes its own.
  if (flush != 0 && rows == 0) {
    rowsPerMessage = 0;
    return static_cast<uint16_t>(s.Finish(1));
  }
  if (context == nullptr || context->workArea == nullptr || context->subscription == nullptr ||
      header == nullptr) {
    Refuse(status, task, messageId, "No subscription or change header");
    return static_cast<uint16_t>(s.Finish(0));
  }
  // A row call must be a refresh row of a usable table; the table is needed to size the
  // message as well.
  if (flush == 0) {
    if (messageId != CDC_GWD_GROUP_REFRESH) {
      Refuse(status, task, messageId, "Not a group refresh record message");
      return static_cast<uint16_t>(s.Finish(0));
    }
    if (images == nullptr || !KindFits(messageId, images->kind) || !TableUsable(table) ||
        timestamp == nullptr) {
      Refuse(status, task, images != nullptr ? images->kind : 0,
             "A refresh row needs images of kind 2 and its table");
      return static_cast<uint16_t>(s.Finish(0));
    }
  }
  CdcAnchor* a = s.anchor();
  DPContext* dp = senders::PayloadContext(status, a);
  if (dp == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return static_cast<uint16_t>(s.Finish(0));
  }
  ChangeWorkArea* w = context->workArea;
  // Both lengths are needed twice when a message is started: in the overhead of the capacity and
  // as the lengths of fields 83 and 55.
  const uint32_t l83 = static_cast<uint32_t>(senders::TextLength(header->text83, CDC_CHANGE_TEXT));
  const uint32_t l55 = static_cast<uint32_t>(senders::TextLength(header->text55, CDC_CHANGE_TEXT));
  // Turns a payload return code into a condition, so that the calls below can be chained and stop
  // at the first failure.
  auto payload = [&](int rc) {
    if (rc == DP_RC_OK) return true;
    s.PayloadFailure(rc);
    return false;
  };
  // The frame buffer the message is built in.
  if (!EnsureFrameBuffer(status, a, &d, senders::kFrameRoom, senders::kFrameAlloc)) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  // Reached with no rows only by a row call, since an empty flush has returned already; table and
  // timestamp have therefore been checked.
  if (rows == 0) {
    const TableDescriptor* t = table->table;
    // Without a mapping a row counts as three times its record length, so 100 bytes reserve 300; a
    // negative record length counts as 0.
    const uint32_t rowSize = mapping != nullptr ? MappedLength(task, mapping, t, table->columns)
                                                : 3u * static_cast<uint32_t>(std::max<int16_t>(t->recordLength, 0));
    // The capacity outlives a full message and is computed again only after a flush has cleared
    // it, so the following messages of the same refresh keep the first one's row count.
    if (rowsPerMessage == 0) {
      rowsPerMessage = dtrCalcSegments(d.coalescingSize, l83, l55, rowSize,
                                       static_cast<uint32_t>(t->columnCount),
                                       d.frameBufferLength - kFrameHeader);
      if (rowsPerMessage == 0) {
        ZukStatusSet(status, 8, kEventFlags, kSpcBadMessage, d.coalescingSize, rowSize);
        if (Gate(task, 8)) {
          StatusBlock ig;
          GTID g;
          VHCurrentGTID(&ig, &g);
          VHPutLog(__func__, kChangesMember, __LINE__, status, &g, &hInitPH, &hLogPH, 0, "");
        }
        return static_cast<uint16_t>(s.Finish(0));
      }
      CDC_TRACE(task, 2, kSpcInfo, "imaxSegments: %d", static_cast<int>(rowsPerMessage));
    }
    // These records are taken from the pool once and then reused through the work area by later
    // messages; a pointer already set is skipped.
    if (!(w->groupMessage != nullptr ||
          (w->groupMessage = static_cast<DPMessageRecord*>(senders::PoolBlock(status, a, sizeof(DPMessageRecord)))) != nullptr) ||
        !(w->groupArray != nullptr ||
          (w->groupArray = static_cast<DPArrayRecord*>(senders::PoolBlock(status, a, sizeof(DPArrayRecord)))) != nullptr) ||
        !(w->afterArray != nullptr ||
          (w->afterArray = static_cast<DPArrayRecord*>(senders::PoolBlock(status, a, sizeof(DPArrayRecord)))) != nullptr)) {
      CDC_REPORT(status, task, nullptr);
      return 0;
    }
    const int32_t stamp = static_cast<int32_t>(strnlen(timestamp != nullptr ? timestamp : "", 27));
    if (!payload(dpNewMessage(dp, w->groupMessage, messageId, d.frameBuffer + kFrameHeader,
                              static_cast<int32_t>(d.frameBufferLength - kFrameHeader))) ||
        !payload(dpSetField(w->groupMessage, 81, timestamp, stamp)) ||
        !payload(dpSetField(w->groupMessage, 74, &tableId, 4)) ||
        !payload(dpSetField(w->groupMessage, 83, header->text83, static_cast<int32_t>(l83))) ||
        !payload(dpSetField(w->groupMessage, 55, header->text55, static_cast<int32_t>(l55))))
      return static_cast<uint16_t>(s.Finish(0));
    CDC_TRACE(task, 3, kSpcInfo, "%s", messageId == CDC_GWD_GROUP_REFRESH ? "GROUP REFRESH RECORD" : "UNKNOWN");
    if (Gate(task, 1, kDataFlags)) {
      if (position != nullptr) CDC_DATA_TRACE(task, 1, zuk::cdc::kSpcDataTrace, position, sizeof *position);
      if (identity != nullptr) CDC_DATA_TRACE(task, 1, zuk::cdc::kSpcDataTrace, identity, sizeof *identity);
      if (images != nullptr)
        KeyTrace(task, t, table->columns, images->imageA, images->lengthA, "BUFFER1 KEY:    ");
    }
    // Opened last, after the scalar fields, and with an element table for the full capacity,
    // because the number of rows that will come is not known yet.
    if (!payload(dpNewArrayField(w->groupArray, 98, rowsPerMessage,
                                 static_cast<int32_t>(std::min<uint32_t>(rowSize, INT32_MAX)),
                                 w->groupMessage)))
      return static_cast<uint16_t>(s.Finish(0));
  }
  if (flush == 0) {
    const TableDescriptor* t = table->table;
    const uint32_t rowSize = mapping != nullptr ? MappedLength(task, mapping, t, table->columns)
                                                : 3u * static_cast<uint32_t>(std::max<int16_t>(t->recordLength, 0));
    int32_t room = 0;
    if (!payload(dpNewNestedArray(w->groupArray, w->afterArray, 3,
                                  static_cast<uint32_t>(t->columnCount),
                                  static_cast<int32_t>(std::min<uint32_t>(rowSize, INT32_MAX)), &room, dp)))
      return static_cast<uint16_t>(s.Finish(0));
    // A refresh row has just an after image, so the before array and the flags are null. If this
    // fails, rows has not moved and the next row call uses the same element again.
    if (!fnFormatImage(status, task, t, table->columns, table->fragments, nullptr, w->afterArray,
                       nullptr, images, context, nullptr))
      return static_cast<uint16_t>(s.Finish(0));
    const DPVarElement row{w->afterArray->buffer, w->afterArray->used};
    int32_t stored = 0;
    if (!payload(dpSetVarArrayElement(w->groupArray, &row, rows, &stored)))
      return static_cast<uint16_t>(s.Finish(0));
    // Counted once the row is stored. With a capacity of 249, the first 248 rows return on the
    // next line and the 249th goes on to the send.
    ++rows;
    if (rows < rowsPerMessage) return static_cast<uint16_t>(s.Finish(1));
  }
  // Does nothing for a full message; a flush with 40 of 249 rows drops 209 table entries. It has
  // to come before the array is added, so that the message takes the final size.
  TrimRows(w->groupArray, rows);
  int32_t total = 0;
  if (!payload(dpAddArrayField(w->groupMessage, 98, w->groupArray)) ||
      !payload(dpEndMessage(w->groupMessage, &total)))
    return static_cast<uint16_t>(s.Finish(0));
  uint32_t sent = 0;
  const int rc = VNV5Send(status, task, 4, s.conversation(), s.link(), d.frameBuffer + kFrameHeader,
                          static_cast<uint32_t>(total), CDC_GWD_GROUP_REFRESH,
                          context->subscription->subscriptionId, &sent);
  // The group is emptied only after a successful send; the next row then starts a new message at
  // the same place in the frame buffer.
  if (rc == 1) {
    rows = 0;
    if (context->statistics != nullptr) context->statistics->bytesSent += sent;
    if (flush != 0) rowsPerMessage = 0;
  }
  return static_cast<uint16_t>(s.Finish(rc));
}

}  // extern "C"

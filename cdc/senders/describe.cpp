// Table descriptions on a conversation's data link: the skip message, the start of a table's
// description, one message per column and the end.
#include <cstdio>
#include <cstring>

#include "cdc/senders/sender.h"

namespace {

using namespace zuk::cdc;
using namespace zuk::cdc::senders;

// The data kind and data length of a column by its SQL type (low bit ignored); false for a
// type that is not described.
bool Kind(uint32_t type, int32_t sqlLength, uint32_t* kind, int32_t* length, bool* graphic) {
  *graphic = false;
  // The caller clears the low bit before the call, so the cases list even values only. On a false
  // return kind and length are left as they were.
  switch (type) {
    case 448: case 456: *kind = 23; *length = sqlLength; return true;
    case 452: *kind = 6; *length = sqlLength; return true;
    // The stored length is doubled here: 10 gives a data length of 20. The graphic flag lets the
    // column message choose a different code page.
    case 464: case 468: case 472: *kind = 1; *length = 2 * sqlLength; *graphic = true; return true;
    case 480: *kind = 12; *length = sqlLength; return true;
    // Integer division: a stored length of 15 gives 8, and 16 gives 9.
    case 484: *kind = 17; *length = sqlLength / 2 + 1; return true;
    case 496: case 500: *kind = 13; *length = sqlLength; return true;
    case 908: case 912: *kind = 3; *length = sqlLength; return true;
    default: return false;
  }
}

// The conversation first, then the link of the given slot.
bool ConvThenLink(Sender& s, uint32_t convSlot, uint32_t linkSlot) {
  // Stops at the first failure, so the link is not looked up when the conversation is not found.
  return s.Conversation(convSlot) && s.Link(linkSlot);
}

}  // namespace

extern "C" {

ZUK_API int VNSend_GWD_SKIP_TBL_DESC(StatusBlock* status, TSK* task, uint32_t convSlot,
                                     uint32_t linkSlot, uint32_t callerValue,
                                     DPArrayRecord* first, DPArrayRecord* second,
                                     DPArrayRecord* third, uint32_t* bytesSent) {
  // The order shared by the messages here: start, find the slots, open the message, add fields,
  // send. Failures before the message is opened return 0 directly; later exits go through Finish.
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!ConvThenLink(s, convSlot, linkSlot)) return 0;
  if (!s.Message(0x2028)) return s.Finish(0);
  if (!s.AddArray(76, first) || !s.AddArray(78, second) || !s.AddArray(80, third))
    return s.Finish(0);
  return s.Finish(s.Send(4, callerValue));
}

// linkSlot comes before convSlot here, the reverse of VNSend_GWD_SKIP_TBL_DESC. Both are uint32_t,
// so the compiler does not notice a swap.
ZUK_API int VNSend_GWD_START_TABLE_DESCRIBE(StatusBlock* status, TSK* task, uint32_t unused,
                                            uint32_t linkSlot, uint32_t convSlot,
                                            uint32_t callerValue, const char* secondName,
                                            const char* firstName, const char* timestamp,
                                            uint32_t tableId, uint32_t* bytesSent) {
  (void)unused;
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!ConvThenLink(s, convSlot, linkSlot)) return 0;
  if (!s.Message(0x202F) || !s.Require(timestamp != nullptr)) return s.Finish(0);
  // Field 75 takes firstName although secondName comes first in the parameter list. The first
  // field that fails ends the chain, and nothing is sent.
  if (!s.Text(75, firstName, kTextRoom) || !s.Text(77, secondName, kTextRoom) ||
      !s.Integer(74, tableId) || !s.Text(79, timestamp, kTextRoom) || !s.Integer(6, 1))
    return s.Finish(0);
  return s.Finish(s.Send(4, callerValue));
}

ZUK_API int VNSend_GWD_COLUMN_DESCRIBE(StatusBlock* status, TSK* task,
                                       const SubscriptionRecord* record, uint32_t linkSlot,
                                       uint32_t convSlot, uint32_t subscriptionId,
                                       uint32_t tableId, uint32_t columnValue,
                                       const CatalogColumn* column, uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!ConvThenLink(s, convSlot, linkSlot)) return 0;
  // The null test has to precede the reads of the column below.
  if (!s.Message(0x2004) || !s.Require(column != nullptr)) return s.Finish(0);
  // One name and one length serve both field 14 and field 15.
  const uint32_t nameLength = Significant(column->name, sizeof column->name);
  if (!s.Field(14, column->name, static_cast<int32_t>(nameLength)) ||
      !s.Field(15, column->name, static_cast<int32_t>(nameLength)) ||
      !s.Integer(16, columnValue))
    return s.Finish(0);

  // The extra zeroed byte keeps the copy terminated when the name fills all CDC_SUBSCRIPTION_NAME
  // bytes. Without a record the copy stays empty, and Make gets null instead of it.
  char object[CDC_SUBSCRIPTION_NAME + 1] = {};
  if (record != nullptr) std::memcpy(object, record->name, TextLength(record->name, CDC_SUBSCRIPTION_NAME));
  Utf8Names names(s);
  if (!names.Make(record != nullptr ? object : nullptr)) return s.Finish(0);
  // Local copies, because a graphic column replaces these texts further down.
  char pageText[kNameRoom + 1];
  char converterText[kNameRoom + 1];
  std::memcpy(pageText, names.pageText, sizeof pageText);
  std::memcpy(converterText, names.converterText, sizeof converterText);

  // Going through uint16_t avoids sign extension, and clearing the low bit folds type pairs
  // together: 453 becomes 452, the value Kind tests for.
  const uint32_t type = static_cast<uint16_t>(column->sqlType) & ~1u;
  const int32_t sqlLength = static_cast<int16_t>(column->sqlLength);
  uint32_t kind = 0;
  int32_t dataLength = 0;
  bool graphic = false;
  if (!Kind(type, sqlLength, &kind, &dataLength, &graphic)) {
    // Reported whatever the trace level, so that the caller can tell why; the event is gated.
    ZukStatusSet(s.status(), ZUK_RC_ERROR, kEventFlags, kSpcUndescribed, 0, 0);
    // The column's names are printed with a precision, so they need no terminator within that many
    // bytes. Type shows the value with its low bit cleared, so 453 is reported as 452.
    if (Gate(task, ZUK_RC_ERROR))
      VHSysEvent(s.status(), task, __func__, kSenderMember, __LINE__, object, nullptr,
                 "Subscription ID: %i\nTable: %.8s.%18.18s\nColumn: %.32s; Type: %i\n",
                 static_cast<int>(subscriptionId), column->owner, column->tableName,
                 column->name, static_cast<int>(type));
    return s.Finish(0);
  }
  const uint32_t dbcs = ZukCdcControllerWord(s.anchor()->controllerParameters,
                                             ZUK_CONTROLLER_DBCS_CODEPAGE);
  // With a controller code page of 0, a graphic column keeps the texts that Utf8Names produced, as
  // other columns do.
  if (graphic && dbcs != 0) {
    std::snprintf(pageText, sizeof pageText, "%.3u", dbcs);
    const char* converter = nullptr;
    // The result may be null or point into a per-thread buffer, so it is tested and copied at
    // once; on null the earlier converter text stays.
    VNCcsidConverterName(dbcs, &converter);
    if (converter != nullptr) std::snprintf(converterText, sizeof converterText, "%s", converter);
  }
  const uint8_t nullsFlag = reinterpret_cast<const uint8_t*>(column)[offsetof(CatalogColumn, nullsFlag)];
  const uint32_t typeNameLength = Significant(column->typeName, sizeof column->typeName);
  // Widened to a 32-bit local so that four bytes can be sent from its address.
  const int32_t scale = column->scale;
  // Field 43 carries the derived length and field 54 the stored one: type 464 with length 10 sends
  // 20 and 10. In field 51 a flag of 'Y' gives 1 and any other byte gives 0.
  if (!s.Text(12, pageText, sizeof pageText) || !s.Integer(24, kind) ||
      !s.Field(43, &dataLength, 4) || !s.Integer(51, nullsFlag == 'Y' ? 1 : 0) ||
      !s.Field(54, &sqlLength, 4) || !s.Field(64, &scale, 4) || !s.Integer(74, tableId) ||
      !s.Field(50, column->typeName, static_cast<int32_t>(typeNameLength)))
    return s.Finish(0);
  // Field 111 is left out altogether when there is no converter text.
  if (converterText[0] != '\0' && !s.Text(111, converterText, sizeof converterText))
    return s.Finish(0);
  // Passes the subscription id where the other messages here pass callerValue.
  return s.Finish(s.Send(4, subscriptionId));
}

ZUK_API int VNSend_GWD_END_TABLE_DESCRIBE(StatusBlock* status, TSK* task, uint32_t linkSlot,
                                          uint32_t convSlot, uint32_t callerValue,
                                          uint32_t tableId, uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!ConvThenLink(s, convSlot, linkSlot)) return 0;
  if (!s.Message(0x2013)) return s.Finish(0);
  // The same field number carries the table id in the start and column messages, which ties the
  // three together.
  if (!s.Integer(74, tableId)) return s.Finish(0);
  return s.Finish(s.Send(4, callerValue));
}

}  // extern "C"

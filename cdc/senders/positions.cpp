// Positions and table identifiers: the position report and request, the table identifier,
// the journal number and the offset of local time from UTC.
#include <cstring>

#include "cdc/senders/sender.h"
#include "zuk_time.h"

namespace {

using namespace zuk::cdc;
using namespace zuk::cdc::senders;

}  // namespace

extern "C" {

// The lookups raise their own events, so their failures return 0 directly. From the message on,
// each exit goes through Finish, which adds the status event and the exit trace. The caller's
// position must hold at least CDC_REPORT_POSITION_BYTES readable bytes.
ZUK_API int VNSend_GWD_REPORT_POSITION(StatusBlock* status, TSK* task, const uint8_t* position,
                                       uint32_t sessionSlot, uint32_t linkSlot,
                                       uint32_t convSlot, uint32_t callerValue,
                                       const char* timestamp, uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.Session(sessionSlot)) return 0;
  const uint32_t own = s.session()->linkSlot;
  // CDC_NO_SLOT selects the session's own link. With the session on link 3, a linkSlot of
  // CDC_NO_SLOT or 3 gives send code 2 below, while 5 gives code 4. The session has to be found
  // first, because own is read from it.
  const uint32_t used = linkSlot == CDC_NO_SLOT ? own : linkSlot;
  if (!s.Link(used) || !s.Conversation(convSlot)) return 0;
  if (!s.Message(0x2020) || !s.Require(position != nullptr && timestamp != nullptr))
    return s.Finish(0);
  // The length 7 counts the letters alone, so the literal's terminating zero stays out of the
  // field.
  if (!s.Field(39, "VANTREL", 7) || !s.Text(81, timestamp, kTextRoom) ||
      !s.Field(7, position, CDC_REPORT_POSITION_BYTES))
    return s.Finish(0);
  return s.Finish(s.Send(used == own ? 2 : 4, callerValue));
}

ZUK_API int VNSend_GWD_GET_POSITION(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                    uint32_t convSlot, const SubscriptionRecord* record,
                                    uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionLink(sessionSlot) || !s.Conversation(convSlot)) return 0;
  if (!s.Message(0x2016) || !s.Require(record != nullptr)) return s.Finish(0);
  if (!s.Field(39, "VANTREL", 7)) return s.Finish(0);
  // The subscription identifier travels as the send's caller value, not as a field. The record is
  // read only here, after Require has turned a null into a payload failure.
  return s.Finish(s.Send(2, record->subscriptionId));
}

ZUK_API int VNSend_GWD_REPORT_TABLE_ID(StatusBlock* status, TSK* task, uint32_t tableId,
                                       const char* firstName, const char* secondName,
                                       const char* timestamp, uint32_t sessionSlot,
                                       uint32_t linkSlot, uint32_t convSlot,
                                       uint32_t callerValue, uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionGivenLink(sessionSlot, linkSlot, convSlot)) return 0;
  if (!s.Message(0x2022) || !s.Require(timestamp != nullptr)) return s.Finish(0);
  // Only the timestamp is checked for null. A null name reaches the payload call as a null pointer
  // with length 0, and that call's result decides whether the sender goes on.
  if (!s.Integer(74, tableId) || !s.Text(75, firstName, kTextRoom) ||
      !s.Text(77, secondName, kTextRoom) || !s.Text(79, timestamp, kTextRoom))
    return s.Finish(0);
  return s.Finish(s.Send(4, callerValue));
}

ZUK_API int VNSend_GWD_REPORT_JOURNAL_NO(StatusBlock* status, TSK* task, const char* journal,
                                         uint32_t journalNumber, uint32_t sessionSlot,
                                         uint32_t linkSlot, uint32_t convSlot,
                                         uint32_t callerValue, uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionGivenLink(sessionSlot, linkSlot, convSlot)) return 0;
  if (!s.Message(0x203A)) return s.Finish(0);
  // There is no Require here: a null journal is passed on with length 0. Its text goes into field
  // 39, which the position senders fill with a constant.
  if (!s.Integer(103, journalNumber) || !s.Text(39, journal, kTextRoom)) return s.Finish(0);
  return s.Finish(s.Send(4, callerValue));
}

ZUK_API int VNSend_GWD_REPORT_UTC_OFFSET(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                         uint32_t linkSlot, uint32_t convSlot,
                                         const SubscriptionRecord* record, uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionGivenLink(sessionSlot, linkSlot, convSlot)) return 0;
  if (!s.Message(0x203B) || !s.Require(record != nullptr)) return s.Finish(0);
  const int32_t offset = GetZone();
  // The offset is signed, so its four bytes are passed as they stand instead of through Integer,
  // which takes an unsigned value.
  if (!s.Field(85, &offset, 4)) return s.Finish(0);
  return s.Finish(s.Send(4, record->subscriptionId));
}

}  // extern "C"

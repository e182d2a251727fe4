// Replication's start, the brackets of a table refresh, the commit, the shut-down and the
// sign-off.
#include <cstring>

#include "cdc/senders/sender.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;
using namespace zuk::cdc::senders;

// The task's replication mode as sent: 1 when its parameters hold 1, else 2.
uint32_t ReplicationMode(TSK* task) {
  // A missing task or service definition is no error: the mode falls back to 2 and no lock is
  // taken.
  ServiceDefinition* def = task != nullptr ? task->serviceDef : nullptr;
  if (def == nullptr) return 2;
  ZukLockServiceParameters(def);
  // The mode is copied out while the parameters are locked, so the comparison after the unlock
  // works on a stable value. A stored 1 gives 1; a stored 0, 2 or 7 gives 2.
  const uint32_t mode = ZukCaptureParameters(def)->replicationMode;
  ZukUnlockServiceParameters(def);
  return mode == 1 ? 1 : 2;
}

// A data-link message whose only field is the table identifier.
int TableMessage(StatusBlock* status, TSK* task, const char* name, uint32_t messageId,
                 uint32_t sessionSlot, uint32_t linkSlot, uint32_t convSlot, uint32_t tableId,
                 const SubscriptionRecord* record, uint32_t* bytesSent) {
  // The exported sender's name comes in as an argument, because __func__ here would put this
  // helper's name into the events. The three callers differ only in that name and the message
  // identifier.
  Sender s(status, task, name, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionGivenLink(sessionSlot, linkSlot, convSlot)) return 0;
  if (!s.Message(messageId)) return s.Finish(0);
  // The record supplies no field, but its subscription identifier is the caller value of the send,
  // so a null has to stop the run before that line.
  if (!s.Require(record != nullptr)) return s.Finish(0);
  if (!s.Integer(74, tableId)) return s.Finish(0);
  return s.Finish(s.Send(4, record->subscriptionId));
}

}  // namespace

extern "C" {

ZUK_API int VNSend_GWD_START_REPLICATE(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                       uint32_t linkSlot, uint32_t convSlot,
                                       const uint32_t* value, const SubscriptionRecord* record,
                                       uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionGivenLink(sessionSlot, linkSlot, convSlot)) return 0;
  if (!s.Message(0x202C) || !s.Require(value != nullptr && record != nullptr))
    return s.Finish(0);
  // The mode is read only after the message has started and both pointers have been checked, so a
  // rejected call never takes the parameter lock. The one reading fills both 117 and 118, which
  // therefore always agree within a message.
  const uint32_t mode = ReplicationMode(task);
  if (!s.Field(63, value, 4) || !s.Integer(117, mode) || !s.Integer(118, mode))
    return s.Finish(0);
  return s.Finish(s.Send(4, record->subscriptionId));
}

ZUK_API int VNSend_GWD_START_TBL_REFRESH(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                         uint32_t linkSlot, uint32_t convSlot, uint32_t tableId,
                                         uint32_t refreshValue, const char* refreshText,
                                         const SubscriptionRecord* record,
                                         uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionGivenLink(sessionSlot, linkSlot, convSlot)) return 0;
  if (!s.Message(0x2030) || !s.Require(record != nullptr)) return s.Finish(0);
  if (!s.Integer(74, tableId) || !s.Integer(116, refreshValue)) return s.Finish(0);
  // The text is optional: null leaves field 126 out and the message still goes, while an empty
  // string calls Text with length 0. A failure to set a given text ends the run unsent.
  if (refreshText != nullptr && !s.Text(126, refreshText, kTextRoom)) return s.Finish(0);
  return s.Finish(s.Send(4, record->subscriptionId));
}

ZUK_API int VNSend_GWD_END_TBL_REFRESH(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                       uint32_t linkSlot, uint32_t convSlot, uint32_t tableId,
                                       const SubscriptionRecord* record, uint32_t* bytesSent) {
  // The arguments after the message identifier are three slots and a table identifier of the same
  // integer type, so the compiler does not catch a swapped pair.
  return TableMessage(status, task, __func__, 0x2014, sessionSlot, linkSlot, convSlot, tableId,
                      record, bytesSent);
}

ZUK_API int VNSend_GWD_ACTIVE_REFRESH(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                      uint32_t linkSlot, uint32_t convSlot, uint32_t tableId,
                                      const SubscriptionRecord* record, uint32_t* bytesSent) {
  return TableMessage(status, task, __func__, 0x2001, sessionSlot, linkSlot, convSlot, tableId,
                      record, bytesSent);
}

ZUK_API int VNSend_GWD_END_ACTIVE_REFRESH(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                          uint32_t linkSlot, uint32_t convSlot,
                                          uint32_t tableId, const SubscriptionRecord* record,
                                          uint32_t* bytesSent) {
  return TableMessage(status, task, __func__, 0x200C, sessionSlot, linkSlot, convSlot, tableId,
                      record, bytesSent);
}

ZUK_API int VNSend_GWD_COMMIT(StatusBlock* status, TSK* task, const ChangePosition* position,
                              uint32_t unused1, uint32_t unused2, const ChangeHeader* header,
                              uint32_t sessionSlot, uint32_t linkSlot, uint32_t convSlot,
                              SubscriptionContext* context, const char* timestamp) {
  (void)unused1;
  (void)unused2;
  // This sender has no bytes-sent parameter, so it counts in a local word that Start zeroes and
  // the send receives. The word must be declared before the Sender, which keeps its address.
  uint32_t sent = 0;
  Sender s(status, task, __func__, &sent);
  if (!s.Start()) return 0;
  if (!s.SessionGivenLink(sessionSlot, linkSlot, convSlot)) return 0;
  if (!s.Message(0x2006)) return s.Finish(0);
  // The order of the tests matters: each outer pointer is checked before the member read through
  // it. Any null gives the same payload failure as Require, and nothing is sent. The statistics
  // pointer is not among them because it may be null.
  if (position == nullptr || position->position == nullptr || header == nullptr ||
      context == nullptr || context->subscription == nullptr || timestamp == nullptr) {
    s.PayloadFailure(DP_RC_MALFORMED);
    return s.Finish(0);
  }
  if (!s.Field(7, position->position, CDC_POSITION_BYTES) || !s.Field(19, header->value, 8) ||
      !s.Integer(103, 1) || !s.Text(81, timestamp, kTextRoom))
    return s.Finish(0);
  const int rc = s.Send(4, context->subscription->subscriptionId);
  // The statistics grow only when the send returned exactly 1, so a failed commit adds nothing.
  // With 1000 already counted and 140 sent, the total becomes 1140. Without a statistics block the
  // count is dropped and the result stays the same.
  if (rc == 1 && context->statistics != nullptr) context->statistics->bytesSent += sent;
  return s.Finish(rc);
}

ZUK_API int VNSend_GWD_SHUT_DOWN(StatusBlock* status, TSK* task, uint32_t unused,
                                 uint32_t sessionSlot, uint32_t convSlot,
                                 const SubscriptionRecord* record, uint32_t first,
                                 uint32_t second, uint32_t* bytesSent) {
  (void)unused;
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionLink(sessionSlot) || !s.Conversation(convSlot)) return 0;
  int rc = 0;
  // Unlike the other senders, this one does not leave at the first failure after the message has
  // started. It keeps rc at 0 and falls through, so that the payload is traced for a null record
  // or a failed field too.
  if (s.Message(0x2024)) {
    if (record == nullptr) {
      s.PayloadFailure(DP_RC_MALFORMED);
    } else if (s.Integer(66, first) && s.Integer(67, second)) {
      rc = s.Send(2, record->subscriptionId);
    }
    // The payload as far as it was written: the ended message, or the bytes the message had
    // reached when starting or filling it failed (never the buffer behind them, which holds
    // earlier frames of the link).
    const int32_t written = s.length() > 0 ? s.length() : s.record().used;
    // The trace starts behind the frame header, where the message was built, and is skipped when
    // nothing was written. It must come before Finish, so that it falls inside the exit trace.
    if (written > 0)
      CDC_DATA_TRACE(task, ZUK_RC_WARNING, kSpcShutDownTrace, s.frame() + kFrameHeader, written);
  }
  return s.Finish(rc);
}

ZUK_API int VNSend_GWD_SIGN_OFF(StatusBlock* status, TSK* task, uint32_t unused,
                                uint32_t sessionSlot, uint32_t convSlot,
                                const SubscriptionRecord* record, uint32_t* bytesSent) {
  (void)unused;
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionLink(sessionSlot) || !s.Conversation(convSlot)) return 0;
  if (!s.Message(0x2025) || !s.Require(record != nullptr)) return s.Finish(0);
  // The message carries no fields. The record is needed only for the subscription identifier
  // handed to the send, which uses the session's own link and code 2.
  return s.Finish(s.Send(2, record->subscriptionId));
}

}  // extern "C"

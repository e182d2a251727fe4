// What the payload senders share: the steps every sender takes (anchor, control-block
// lookups, the frame buffer of the link's out direction, the process's payload context, the
// message built in place behind the frame header, the send) with their events, and the
// code-page names and text helpers of the hand-shake and describe messages.
#pragma once

#include <cstdint>

#include "cdc/connection/frames.h"
#include "cdc/link/cdc_internal.h"
#include "zuk_capture.h"
#include "zuk_codepage.h"

namespace zuk::cdc::senders {

inline constexpr const char* kSenderMember = "aancapi";
inline constexpr uint32_t kSpcPayload = 0x00920012;     // a payload-layout call failed
inline constexpr uint32_t kSpcShutDownTrace = 0x00920010;
inline constexpr uint32_t kSpcUndescribed = 0x00920019;  // a column type that is not described
inline constexpr uint32_t kFrameRoom = 65536;            // smallest frame buffer kept
inline constexpr uint32_t kFrameAlloc = 65536 + 512;
inline constexpr uint32_t kConvertBlock = 1087;
inline constexpr uint32_t kNameRoom = 21;
inline constexpr size_t kTextRoom = 65536;  // a caller's NUL-terminated text, read at most this far

// One sender's run: its name for the events, the caller's status, task and bytes-sent word,
// the blocks it looked up and the message it builds.
class Sender {
 public:
  Sender(StatusBlock* st, TSK* task, const char* name, uint32_t* bytesSent);

  // Steps 1 and 2: the anchor with its pool, bytes sent 0, the entry trace.
  bool Start();
  // Step 3: the lookups. SessionLink: the session and the link it names; Session: the
  // session only to check that it exists; Link: the link of that slot; Conversation.
  bool SessionLink(uint32_t sessionSlot);
  bool Session(uint32_t sessionSlot);
  bool Link(uint32_t linkSlot);
  bool Conversation(uint32_t convSlot);
  // The session (which must exist), the given link and the conversation.
  bool SessionGivenLink(uint32_t sessionSlot, uint32_t linkSlot, uint32_t convSlot) {
    return Session(sessionSlot) && Link(linkSlot) && Conversation(convSlot);
  }
  // A record or text the caller must give: false after a payload failure with code 1.
  bool Require(bool given) {
    if (!given) PayloadFailure(DP_RC_MALFORMED);
    return given;
  }
  // Steps 4 to 6: the frame buffer, the payload context and the message started at offset 26.
  bool Message(uint32_t messageId);
  // Step 8: one scalar field; false after the payload failure was reported.
  bool Field(uint32_t fieldId, const void* value, int32_t length);
  bool Integer(uint32_t fieldId, uint32_t value) { return Field(fieldId, &value, 4); }
  bool Short(uint32_t fieldId, uint16_t value) { return Field(fieldId, &value, 2); }
  bool Text(uint32_t fieldId, const char* text, size_t room);
  // An array of count text elements (null: an empty element) as one field.
  bool TextArray(uint32_t fieldId, const char* const* texts, uint32_t count, int32_t largest);
  bool AddArray(uint32_t fieldId, DPArrayRecord* array);
  // Steps 9 and 10: the message ended and sent; the send's result.
  int Send(uint16_t code, uint32_t callerValue);
  // Step 11: the status event, the exit trace and the result.
  int Finish(int rc);

  // The payload failure: severity 8, 0x00920012, "DP API failed: %i".
  void PayloadFailure(int code);
  // A status event when the status has a severity the task's level lets through.
  void StatusEvent(const char* tag = nullptr);
  // The object name of the events that follow (a subscription's name).
  void SetTag(const char* tag) { tag_ = tag; }

  StatusBlock* status() const { return st_; }
  TSK* task() const { return task_; }
  CdcAnchor* anchor() const { return anchor_; }
  CdcSession* session() const { return session_; }
  CdcLink* link() const { return link_; }
  CdcConversation* conversation() const { return conv_; }
  DPMessageRecord& record() { return record_; }
  uint8_t* frame() const { return frame_; }
  int32_t length() const { return length_; }
  bool started() const { return started_; }
  const char* name() const { return name_; }
  uint32_t* bytesSent() const { return bytes_; }

 private:
  StatusBlock* st_;
  TSK* task_;
  const char* name_;
  const char* tag_ = nullptr;
  uint32_t* bytes_;
  uint32_t ignored_ = 0;
  CdcAnchor* anchor_ = nullptr;
  CdcSession* session_ = nullptr;
  CdcLink* link_ = nullptr;
  CdcConversation* conv_ = nullptr;
  uint8_t* frame_ = nullptr;
  bool started_ = false;
  bool quiet_ = false;
  int32_t length_ = 0;
  DPMessageRecord record_;  // started whole by dpNewMessage; empty until then
};

// The process's payload context, created under the senders' lock on first use with a status
// block of its own; null (the caller's status set for a payload failure) when it cannot be.
DPContext* PayloadContext(StatusBlock* st, CdcAnchor* a);

// Blocks of the anchor's pool for the senders (the frame buffer, the conversion block).
void* PoolBlock(StatusBlock* st, CdcAnchor* a, uint64_t size);
void PoolRelease(CdcAnchor* a, void* block);

// The code-page text and converter text of a code-page message or column description: code
// page 37's names converted from the controller's code page to UTF-8. Holds the converter and
// the block until it goes.
class Utf8Names {
 public:
  Utf8Names(Sender& s) : s_(s) {}
  ~Utf8Names();
  // 1, or 0 with the status set (converter, storage or conversion failure).
  bool Make(const char* tag);
  char pageText[kNameRoom + 1] = {};
  char converterText[kNameRoom + 1] = {};

 private:
  bool Convert(const char* name, char* out, const char* tag);
  Sender& s_;
  NlsHandle* converter_ = nullptr;
  uint8_t* block_ = nullptr;
  uint32_t level_ = 0;
};

// The bytes of text up to its first byte at or below a blank, at most max.
uint32_t Significant(const char* text, uint32_t max);
// The length of a NUL-terminated text in an array of that room.
inline size_t TextLength(const char* text, size_t room) {
  return text != nullptr ? strnlen(text, room) : 0;
}

}  // namespace zuk::cdc::senders

extern "C" {
// Code-page names and text helpers (hidden; reached through ZukTestHook).
void VNCcsidConverterName(uint32_t ccsid, const char** name);
void VNCcsidCodePageName(char* out, uint32_t ccsid);
int VNHexEncode(const uint8_t* in, const uint32_t* inLength, char* out, uint32_t* capacity);
uint32_t VNSignificantLength(const char* text, uint32_t max);
// Test hook: the next n allocations of the payload allocator fail.
void CdcFailPayloadAllocations(uint32_t n);
}

// The hand-shake on the session's control link: sign-on, the code-page messages, the
// capabilities report, the end of the hand-shake, the data channel's start and the heartbeat.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cdc/senders/sender.h"
#include "zuk_cipher.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;
using namespace zuk::cdc::senders;

// The user id and password as the sign-on sends them, wiped when they go.
struct Credentials {
  // The buffers start uninitialised; the lengths stay 0 until Credential succeeds and say how much
  // of a buffer is meaningful.
  uint8_t userId[CDC_CREDENTIAL_BYTES];
  uint32_t userIdLength = 0;
  uint8_t password[CDC_CREDENTIAL_BYTES];
  uint32_t passwordLength = 0;
  // Wipes the full buffers, not just the used lengths, on whichever path leaves the scope,
  // including a failure after the user id alone was produced.
  ~Credentials() {
    ZukWipe(userId, sizeof userId);
    ZukWipe(password, sizeof password);
  }
};

// The failure of a credential step: severity 8, flags 0x7FFF, SpcRC 0, the line.
bool CredentialFailure(StatusBlock* st, int line) {
  // The line comes from the caller, so the status tells which credential step failed. Returning
  // false lets the caller set the status and leave in one statement.
  ZukStatusSet(st, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, 0, static_cast<uint32_t>(line), 0);
  return false;
}

// One credential into its buffer: hexadecimal text for form 1, else what the decipher step
// yields. A stored length beyond the credential's room is refused.
bool Credential(StatusBlock* st, const CdcCredential& c, uint32_t form, uint8_t* out,
                uint32_t* outLength) {
  // Checked before the bytes are used, since a larger length would read past the stored
  // credential. Hexadecimal form is stricter still: it doubles the length, so VNHexEncode refuses
  // anything over half of CDC_CREDENTIAL_BYTES.
  if (c.length > CDC_CREDENTIAL_BYTES) return CredentialFailure(st, __LINE__);
  const uint32_t length = c.length;
  // Goes in as the room at out and comes back as the length produced. *outLength is set on success
  // alone.
  uint32_t capacity = CDC_CREDENTIAL_BYTES;
  if (form == CDC_CREDENTIALS_HEX) {
    if (!VNHexEncode(c.bytes, &length, reinterpret_cast<char*>(out), &capacity))
      return CredentialFailure(st, __LINE__);
  } else if (!secDecrypt(nullptr, c.bytes, &length, out, &capacity)) {
    return CredentialFailure(st, __LINE__);
  }
  *outLength = capacity;
  return true;
}

// The computer name up to its first byte at or below a blank.
uint32_t ComputerNameLength(const CdcAnchor* a) {
  return Significant(a->computerName, sizeof a->computerName);
}

// Adds the sign-on's fields to a message that the caller has already opened, and returns 1 when
// all were added. Both r and form are read without a null test, so the caller checks them first.
int SignOnFields(Sender& s, const SubscriptionRecord* r, const uint32_t* form) {
  StatusBlock* st = s.status();
  if (Gate(s.task(), ZUK_RC_INFO)) {
    // A separate block for the trace event, so that its informational severity does not overwrite
    // the sender's own status.
    StatusBlock info;
    ZukStatusSet(&info, ZUK_RC_INFO, kEventFlags, kSpcCapture, 0, 0);
    VHSysEvent(&info, s.task(), s.name(), kSenderMember, __LINE__, nullptr, nullptr, "%i",
               static_cast<int>(*form));
  }
  Credentials c;
  // The key has to be set before the first decipher step below; the hexadecimal form needs none.
  if (*form != CDC_CREDENTIALS_HEX && !secSetKey()) return CredentialFailure(st, __LINE__);
  if (!Credential(st, r->userId, *form, c.userId, &c.userIdLength)) return 0;
  if (!Credential(st, r->password, *form, c.password, &c.passwordLength)) return 0;

  const CdcAnchor* a = s.anchor();
  const uint32_t computer = ComputerNameLength(a);
  // Zero-filled, which supplies the terminator that the two copies below leave out and that strlen
  // relies on later.
  char client[61] = {};
  std::memcpy(client, a->computerName, computer);
  std::memcpy(client + computer, ".VANTREL.", 9);
  // The suffix: the text at the user-id entry, that is the low byte of its length.
  const uint8_t suffix = static_cast<uint8_t>(r->userId.length & 0xFF);
  // Lands right behind the nine bytes just copied: with a five-character computer name they occupy
  // 5 through 13 and this byte is at 14. For 0 the text simply ends after the final dot.
  if (suffix != 0) client[computer + 9] = static_cast<char>(suffix);
  char level[9];
  // Takes the low 32 bits, clears bits 20 to 23 and prints eight upper-case digits: 0x12345678
  // gives "12045678". The ninth byte of the buffer holds the terminator, which is not sent.
  std::snprintf(level, sizeof level, "%08" PRIX32,
                static_cast<uint32_t>(a->level & 0xFFFFFFFFu) & ~0x00F00000u);
  // An empty first text falls back to the alternate one, so field 68 is sent either way.
  const char* text68 = r->signOnText68[0] != '\0' ? r->signOnText68 : r->alternateText;
  // Holds up to eight characters of the computer name, padded with zeros; field 72 sends all nine
  // bytes, padding included.
  char computer9[9] = {};
  std::memcpy(computer9, a->computerName, strnlen(a->computerName, 8));
  const size_t nameLength = TextLength(r->name, 8);

  // From field 22 on, the frame contains the password, and from field 25 the user id as well. A
  // failure further along the chain therefore leaves credentials in it, which VNSend_GWD_SIGN_ON
  // wipes.
  if (!s.Text(21, r->signOnText21, CDC_SIGN_ON_TEXT) ||
      !s.Field(22, c.password, static_cast<int32_t>(c.passwordLength)) ||
      !s.Short(23, r->signOnNumber) ||
      !s.Field(25, c.userId, static_cast<int32_t>(c.userIdLength)) ||
      !s.Field(35, client, static_cast<int32_t>(std::strlen(client))) ||
      !s.Text(53, r->signOnText53, CDC_SIGN_ON_TEXT) || !s.Field(65, level, 8) ||
      !s.Short(101, 13) || !s.Text(68, text68, CDC_SIGN_ON_TEXT) ||
      !s.Field(69, r->name, static_cast<int32_t>(nameLength)) || !s.Field(72, computer9, 9) ||
      !s.Field(102, "OYL", 3))
    return 0;
  return 1;
}

// The code-page messages' texts by form: 2 the host form, 6 the UTF-8 form.
struct CodePageTexts {
  // Both texts start zeroed, so the shorter host-form copies end up terminated.
  char page[kNameRoom + 1] = {};
  char converter[kNameRoom + 1] = {};
  uint32_t converted = 0;
  uint16_t code = 0;
};

// Shared by the two code-page messages, which differ in message id and in whether they pass a
// callerWord. A form other than 2 or 6 returns 0 before a message is opened.
int CodePageMessage(StatusBlock* status, TSK* task, const char* name, uint32_t messageId,
                    uint32_t form, uint32_t sessionSlot, uint32_t convSlot, uint32_t callerValue,
                    uint32_t* callerWord, uint32_t* bytesSent) {
  Sender s(status, task, name, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionLink(sessionSlot) || !s.Conversation(convSlot)) return 0;
  CodePageTexts t;
  Utf8Names names(s);
  if (form == 2) {
    // Spelled as bytes because a string literal would take the compiler's character set instead of
    // the host form.
    static const uint8_t kPage[] = {0xF1, 0xF0, 0xF4, 0xF7};          // "1047"
    static const uint8_t kUtf8[] = {0xE4, 0xE3, 0xC6, 0x60, 0xF8};    // "UTF-8"
    std::memcpy(t.page, kPage, sizeof kPage);
    std::memcpy(t.converter, kUtf8, sizeof kUtf8);
    t.code = 2;
  } else if (form == 6) {
    // Made without a subscription name, for the page and converter texts alone. The message is not
    // open yet, so a failure returns without Finish.
    if (!names.Make(nullptr)) return 0;
    std::memcpy(t.page, names.pageText, sizeof t.page);
    std::memcpy(t.converter, names.converterText, sizeof t.converter);
    t.converted = 1;
    // Goes to Send as its first argument: 4 here, as in the table descriptions, and 2 for the host
    // form, as in the other hand-shake messages.
    t.code = 4;
  } else {
    return 0;
  }
  if (!s.Message(messageId)) return s.Finish(0);
  if (!s.Integer(8, 0) || !s.Text(12, t.page, sizeof t.page) || !s.Integer(13, t.converted) ||
      !s.Text(111, t.converter, sizeof t.converter))
    return s.Finish(0);
  // Form 2 with a callerWord sets the word to 1 and sends it as field 119; the word keeps that
  // value even if the send then fails. With form 6 the word is not touched and the field is not
  // sent.
  if (callerWord != nullptr && form == 2) {
    *callerWord = 1;
    if (!s.Integer(119, *callerWord)) return s.Finish(0);
  }
  return s.Finish(s.Send(t.code, callerValue));
}

// A control-link message with at most one 4-byte integer field.
int ControlMessage(StatusBlock* status, TSK* task, const char* name, uint32_t messageId,
                   uint32_t sessionSlot, uint32_t convSlot, uint32_t callerValue, int fieldId,
                   uint32_t value, uint32_t* bytesSent) {
  Sender s(status, task, name, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionLink(sessionSlot) || !s.Conversation(convSlot)) return 0;
  if (!s.Message(messageId)) return s.Finish(0);
  // fieldId is signed so that a negative value can mean "no field"; value is then ignored.
  if (fieldId >= 0 && !s.Integer(static_cast<uint32_t>(fieldId), value)) return s.Finish(0);
  return s.Finish(s.Send(2, callerValue));
}

}  // namespace

extern "C" {

ZUK_API int VNSend_GWD_SIGN_ON(StatusBlock* status, TSK* task, uint32_t unused,
                               uint32_t sessionSlot, uint32_t convSlot,
                               const SubscriptionRecord* record, const uint32_t* form,
                               uint32_t* bytesSent) {
  (void)unused;
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  const char* tag = record != nullptr ? record->name : nullptr;
  char object[CDC_SUBSCRIPTION_NAME + 1] = {};
  if (tag != nullptr) std::memcpy(object, tag, TextLength(tag, CDC_SUBSCRIPTION_NAME));
  // The session has to be found first, because the link slot is read from it.
  if (!s.Session(sessionSlot)) return 0;
  // The subscription name is the sender's tag while the link and conversation are looked up, and
  // is cleared once both are found.
  s.SetTag(object);
  if (!s.Link(s.session()->linkSlot) || !s.Conversation(convSlot)) return 0;
  s.SetTag(nullptr);
  // The name copy above tolerates a null record; SignOnFields does not, so both pointers are
  // checked before it runs.
  if (record == nullptr || form == nullptr) {
    s.PayloadFailure(DP_RC_MALFORMED);
    return s.Finish(0);
  }
  if (!s.Message(0x2026)) return s.Finish(0);
  // Kept as a flag instead of returning at once, so that a half-built frame still reaches the wipe
  // below.
  const bool built = SignOnFields(s, record, form) != 0;
  int rc = built ? s.Send(2, record->subscriptionId) : 0;
  // The frame holds the credentials until it has gone out whole: a send cut by would-block
  // keeps them for the resend, which wipes them when it is done.
  const bool pending = !rc && built && s.status()->ulData[0] == ZUK_VC_WOULD_BLOCK &&
                       s.link()->pendingMessageId == 0x2026;
  // Runs after success, after a failed build and after a send that failed for another reason than
  // would-block. It clears the whole frame buffer, not just the length of this message.
  if (!pending && s.frame() != nullptr) ZukWipe(s.frame(), s.link()->direction[1].frameBufferLength);
  return s.Finish(rc);
}

ZUK_API int VNSend_GWD_MY_CODE_PAGE(StatusBlock* status, TSK* task, uint32_t form,
                                    uint32_t sessionSlot, uint32_t convSlot,
                                    uint32_t callerValue, uint32_t* callerWord,
                                    uint32_t* bytesSent) {
  return CodePageMessage(status, task, __func__, 0x201D, form, sessionSlot, convSlot,
                         callerValue, callerWord, bytesSent);
}

ZUK_API int VNSend_GWD_USE_THIS_CODE_PAGE(StatusBlock* status, TSK* task, uint32_t form,
                                          uint32_t sessionSlot, uint32_t convSlot,
                                          uint32_t callerValue, uint32_t* bytesSent) {
  // Passes no callerWord, so this message does not carry field 119.
  return CodePageMessage(status, task, __func__, 0x2033, form, sessionSlot, convSlot,
                         callerValue, nullptr, bytesSent);
}

ZUK_API int VNSend_GWD_CAPS_REPORT(StatusBlock* status, TSK* task, uint32_t unused,
                                   uint32_t sessionSlot, uint32_t convSlot,
                                   uint32_t callerValue, uint32_t* bytesSent) {
  (void)unused;
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  if (!s.SessionLink(sessionSlot) || !s.Conversation(convSlot)) return 0;
  if (!s.Message(0x2002)) return s.Finish(0);
  const CdcAnchor* a = s.anchor();
  const char* names[CDC_CAPABILITIES];
  char values[CDC_CAPABILITIES][CDC_CAPABILITY_VALUE];
  for (uint32_t i = 0; i < CDC_CAPABILITIES; ++i) {
    names[i] = a->capability[i].name;
    // Bounded to one byte less than the room, so a stored value that fills its array without a
    // terminator is cut by one character and still ends in a zero.
    const size_t n = strnlen(a->capability[i].value, CDC_CAPABILITY_VALUE - 1);
    std::memcpy(values[i], a->capability[i].value, n);
    values[i][n] = '\0';
  }
  const char* valueTexts[CDC_CAPABILITIES];
  for (uint32_t i = 0; i < CDC_CAPABILITIES; ++i) valueTexts[i] = values[i];
  // Two parallel arrays: entry i of field 10 is the value of the name at entry i of field 9. Empty
  // values are passed too, which keeps the positions aligned.
  if (!s.TextArray(9, names, CDC_CAPABILITIES, 40) ||
      !s.TextArray(10, valueTexts, CDC_CAPABILITIES, 81))
    return s.Finish(0);
  return s.Finish(s.Send(2, callerValue));
}

ZUK_API int VNSend_GWD_END_HANDSHAKE(StatusBlock* status, TSK* task, uint32_t unused,
                                     uint32_t sessionSlot, uint32_t convSlot,
                                     uint32_t callerValue, uint32_t* bytesSent) {
  (void)unused;
  return ControlMessage(status, task, __func__, 0x200E, sessionSlot, convSlot, callerValue, 1,
                        1, bytesSent);
}

ZUK_API int VNSend_GWD_START_DATA_CHANNEL(StatusBlock* status, TSK* task, uint32_t unused,
                                          uint32_t sessionSlot, uint32_t convSlot,
                                          uint32_t channelValue, uint32_t callerValue,
                                          uint32_t* bytesSent) {
  (void)unused;
  // channelValue comes before callerValue in this signature, but ControlMessage takes callerValue
  // first; both are uint32_t, so a swap would compile.
  return ControlMessage(status, task, __func__, 0x2029, sessionSlot, convSlot, callerValue, 37,
                        channelValue, bytesSent);
}

ZUK_API int VNSend_GWD_HEARTBEAT(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                 uint32_t convSlot, uint32_t* bytesSent) {
  // Field id -1 sends the message without fields, which leaves the 0 after it unused. This entry
  // point takes no callerValue, so a fixed 0xFFFFFFFF stands in its place.
  return ControlMessage(status, task, __func__, 0x2019, sessionSlot, convSlot, 0xFFFFFFFFu, -1,
                        0, bytesSent);
}

}  // extern "C"

// Internal interface of the message API: its status conventions and log lines, the check of
// a received header, the replacement of a receive buffer in its own pool, and the receive
// context that the stream reassembly and the buffered receive share. Nothing here is exported.
#ifndef ZUK_MESSAGING_VM_INTERNAL_H
#define ZUK_MESSAGING_VM_INTERNAL_H

#include <cstdint>

#include "messaging/wire_bytes.h"
#include "zuk_msgapi.h"
#include "zuk_transport.h"

namespace zuk::vm {

constexpr const char* kMember = "AAMCAPI";  // the source member named in the log lines
constexpr uint32_t kKind64Repeats = 12;     // kind 64 in a row that a reassembly sits out

// usGenRC 0, usFlags 1, the rest 0: the state on entry of every routine.
inline void enter(StatusBlock* st) {
  ZukStatusSet(st, 0, 1, 0, 0, 0);
}
// A refused argument or look-up: usGenRC 12, usFlags 1, ZUK_VM_REFUSED(n).
inline int refuse(StatusBlock* st, uint32_t n) {
  ZukStatusSet(st, ZUK_RC_SEVERE, 1, ZUK_VM_REFUSED(n), 0, 0);
  return 0;
}
inline int fail(StatusBlock* st, uint16_t rc, uint32_t spcRC, uint64_t d0, uint64_t d1) {
  auto clip = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
  ZukStatusSet(st, rc, 1, spcRC, clip(d0), clip(d1));
  return 0;
}

// A gated log line of a routine (VHPutLog under the routine's name and the member AAMCAPI).
void logLine(const char* routine, uint32_t line, uint16_t rc, uint16_t flags, uint32_t spcRC,
             const char* format, ...) __attribute__((format(printf, 6, 7)));
#define ZUK_VM_LOG(routine, rc, flags, spcRC, ...) \
  ::zuk::vm::logLine((routine), __LINE__, (rc), (flags), (spcRC), __VA_ARGS__)
// The line without text of a failed look-up, decode or allocation: only for an error status.
void logStatus(const char* routine, uint32_t line, const StatusBlock& st);
// A binary dump of at most 256 bytes after a failed receive.
void logDump(const char* routine, uint32_t line, const void* data, uint64_t length);

// Header words of a message in host form.
inline uint32_t word(const void* m, size_t offset) {
  return wire::loadHost<uint32_t>(static_cast<const uint8_t*>(m) + offset);
}
inline void setWord(void* m, size_t offset, uint32_t v) {
  wire::storeHost<uint32_t>(static_cast<uint8_t*>(m) + offset, v);
}

// Checks a decoded header before anything behind it is read: the lengths agree with each other
// (64-bit sums), the total is at most the configured maximum, and the message lies inside the
// held bytes. 1, or 0 with ZUK_VM_BAD_LENGTHS or ZUK_VM_TOO_LONG.
int checkHeader(StatusBlock* st, const void* m, uint64_t held);
uint64_t maxMessage();

// Transports that deliver one whole message (or buffered block) per receive.
bool wholeMessages(const SRV* srv);
// A session whose sends and receives go through its buffer control block.
bool buffered(const SRV* srv, const SES* ses);

// Replaces *message by a new block of size bytes from the pool that owns it, keeps its first
// keep bytes and frees the old block in that pool. 0 with ZUK_VM_NO_BUFFER when the old block
// belongs to no pool or no storage is left (the old block then stays).
int replaceBuffer(StatusBlock* st, MSG1** message, uint64_t keep, uint64_t size);

// The wait of a follow-up receive inside a message.
uint32_t followUpWait(const uint32_t* waitMs);

// The header of the messages that the receive of whole messages hands out: the MSG1 header
// of the message API, or another form that shares the same buffered receive.
struct MessageForm {
  size_t lengthOffset;  // the 32-bit header word that holds the message's whole length
  // Decodes the header at m (held bytes there) in place: 1, or 0 with the status.
  int (*decode)(StatusBlock* st, void* m, uint64_t held);
  // Checks a decoded header against the held bytes: 1, or 0 with the status.
  int (*check)(StatusBlock* st, const void* m, uint64_t held);
};
extern const MessageForm kMsg1Form;

// What a receive routine works with.
struct Receive {
  const char* routine;
  uint64_t* service;
  SRV* srv;
  uint64_t session;        // the session of the message (VMGetAny: once known)
  uint64_t* bufferLength;  // the caller's variable
  uint64_t capacity;       // bytes that *message really holds
  bool storeLength;        // VMGetAny: a replaced buffer's length goes to *bufferLength
  MSG1** message;
  uint64_t* messageLength;
  uint64_t* kind;
  const uint32_t* waitMs;
  uint64_t receiveWord;
  const MessageForm* form = &kMsg1Form;  // the whole-message receive's header
};

// Stream transports (vm_stream.cpp).
// VMGet: the next message on the session; the first receive waits the caller's wait, and a
// kind other than data there ends the call with that kind and the receive's result.
int streamGet(StatusBlock* st, Receive& a);
// VMGetAny: completes a message of which the first `have` bytes are in the buffer, or hands
// out raw text; 1 with the kind and length, or 0.
int streamFinish(StatusBlock* st, Receive& a, uint64_t have);

// Sends (vm_send.cpp).
// The header of a message about to go: the hop of this service and session in the route pair
// at the route index (then 1), the class, origin words, request code and the two names (at
// most 32 characters each, zero-padded; null leaves a name empty).
void addressHeader(MSG1* m, uint64_t service, uint64_t session, uint32_t messageClass,
                   const uint32_t origin[4], uint32_t request, const char* target,
                   const char* secondName);
// A class-64 message of the caller's parts (part 1 only when given and not empty): checks the
// part 2 length (2), part 2 (3) and target (4) arguments, allocates it and copies the parts in.
// Null with the status on a refusal or without storage.
MSG1* dataMessage(StatusBlock* st, const uint64_t* part2Length, const void* part2,
                  const uint64_t* part1Length, const void* part1, const char* target);
// The buffered send: through the session's send buffer on a buffered session, else VCPut
// (VCPut1 for put modes 0 and 2). 1 when the last transport send succeeded (or nothing had to
// be sent yet).
int bufferedSend(StatusBlock* st, const char* routine, uint64_t* service, uint64_t* session,
                 uint64_t length, const void* data, uint32_t putMode);

// Message transports (vm_whole.cpp).
int wholeGet(StatusBlock* st, Receive& a);
int wholeGetAny(StatusBlock* st, Receive& a);

}  // namespace zuk::vm

#endif

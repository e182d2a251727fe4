// The API side's sessions to a connection's handler task: a handle's own session, lent to one
// caller at a time, temporary sessions for a second caller, and the exchange of one request
// for its own answer on such a session. Answers that belong to an earlier request are dropped.
#ifndef ZUK_ODBC_HANDLER_SESSIONS_H
#define ZUK_ODBC_HANDLER_SESSIONS_H

#include <cstdint>

#include "odbc/handles/handle_records.h"
#include "zuk_message.h"
#include "zuk_status.h"

namespace zuk::odbc {

// A session to the handler lent to one caller.
struct Lease {
  uint64_t service = 0;
  uint64_t session = 0;
  bool own = false;  // the handle's own session; otherwise a temporary one
};

// The handle's own session when it is free; false when it is lent out (or there is none).
bool LeaseOwnSession(HandleHeader* h, Lease* lease);
// The handle's own session when it is free, else a temporary one; false when neither can be
// had.
bool LeaseSession(HandleHeader* h, Lease* lease);
// Gives the own session back, or closes the temporary one.
void ReturnSession(HandleHeader* h, const Lease& lease);

// Registers a client service on the connection's handler address and opens a session to it;
// on failure the status tells why and nothing stays registered (opened: which step failed).
bool OpenClientSession(StatusBlock* status, ConnectionRecord* c, uint64_t* service,
                       uint64_t* session, bool* registered);
void CloseClientSession(uint64_t* service, uint64_t* session);
// Asks the handler whether it took the session: true when it answered.
bool HandlerTookSession(uint64_t service, uint64_t session);

enum class Outcome {
  kAnswered,
  kTimedOut,   // nothing within the wait: the answer is now due late
  kClosed,     // the handler closed the session or ended
  kPutFailed,  // the request was not sent
  kGetFailed,  // the receive failed
};

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Sends the request (host form) and waits up to waitMs for the answer that carries its
// sequence number, which then replaces the request (host form). h may be null.
Outcome Exchange(StatusBlock* status, HandleHeader* h, const Lease& lease, MSG1* request,
                 uint32_t waitMs);

// Waits up to waitMs for the answer with that sequence number on the lease's session (the
// answer, when given, receives it in host form); other answers there are dropped.
Outcome AwaitAnswer(StatusBlock* status, HandleHeader* h, const Lease& lease, uint64_t sequence,
                    uint32_t waitMs, MSG1* answer);

// Records that the answer of the request is due late on the lease's session; a temporary
// session stays open for it.
void NoteLateAnswer(HandleHeader* h, const Lease& lease, uint64_t sequence);

}  // namespace zuk::odbc

#endif

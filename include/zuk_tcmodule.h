/* What a transport module exports: eleven entries looked up by name when a service of its
   protocol is registered. Each answers one request code of VcRequest (zuk_transport.h), fills
   the request's outputs and, on failure, its status block. */
#ifndef ZUK_TCMODULE_H
#define ZUK_TCMODULE_H

#include "zuk_transport.h"

ZUK_BEGIN_DECLS

/* code 1: service address text at 640, hInitPH at 648, hLogPH at 656. May set
   SRV.ulBufferSize. */
ZUK_API int TCInit(SRV* service, VcRequest* request);
/* code 2: ends the service's transport; sessions still open are released. */
ZUK_API int TCTerm(SRV* service, VcRequest* request);
/* code 3: target parts at 128, size at 640, options at 88 (may be changed); makes the session
   entry (GetSessEntry or PoolSessEntry) and returns its slot at 688. */
ZUK_API int TCOpen(SRV* service, VcRequest* request);
/* code 4: session at 688; releases it (RelSessEntry). */
ZUK_API int TCClose(SRV* service, VcRequest* request);
/* code 5 and 6: buffer length 640, buffer 648, wait 664, receive word 680, session 688 (out
   for TCGetAny); bytes at 656, event kind at 672; success is the value 1. */
ZUK_API int TCGet(SRV* service, VcRequest* request);
ZUK_API int TCGetAny(SRV* service, VcRequest* request);
/* code 7: session 688, length 640, data 648, put flag 680; count sent at 656. The data is
   copied; the caller frees it at once. */
ZUK_API int TCPut(SRV* service, VcRequest* request);
/* code 8: handing service's entry at 640, name at 648; new slot at 680. code 9: options. */
ZUK_API int TCTake(SRV* service, VcRequest* request);
ZUK_API int TCGive(SRV* service, VcRequest* request);
/* code 16: session 688 (the one that reported kind 2); new slot at 680. */
ZUK_API int TCAccept(SRV* service, VcRequest* request);
/* code 18: kind 640, output 648, its length 656, address of the 32-bit returned length 664,
   session 688 (low 32 bits). */
ZUK_API int TCInfo(SRV* service, VcRequest* request);

/* ---- ZUKSKT: TCP/IP over non-blocking sockets ----------------------------------------------
   Addresses are "TCP/host/port" (any protocol word of protocol code 64). The module adds no
   framing: a session carries exactly the bytes that its sends were given, and a receive hands
   out what has arrived, at most the buffer length (a stream: one send may arrive in several
   receives, several sends in one).
   - A registration without option 1 listens on host:port: host "*" or empty for every
     interface, port 0 or empty for a port the system picks. VCInfo item 3 with the session
     handle ZUK_TCINFO_SERVICE reads the listening port back. A client-only registration
     (option 1) never listens; its address only names it.
   - VCOpen connects to the target's host and port (1 to 65535; port 0, a port beyond 65535 or
     one that is not a number is refused with ZUK_VC_ADDRESS_RULE, usGenRC 8, ulData[0]
     ZUK_URL_PORT_RANGE or ZUK_URL_PORT_NOT_NUMBER), waiting at most ZUK_SKT_CONNECT_WAIT ms.
     The size given becomes the session's buffer size.
   - A receive on any session reports a new connection of the listener as kind 2 with the
     session already made (VCAccept confirms it), data of any session as kind 8, and the end of
     a peer as kind 16, once per session; a receive on one session reports kind 16 each time
     after the peer has gone. The receive word only ends a wait: the module does not post it.
   - A send waits until the socket has taken every byte, at most the service's send wait
     (ZUK_SKT_SEND_WAIT_DEFAULT ms, or the decimal milliseconds of the environment variable
     ZUK_SKT_SEND_WAIT_ENV when the service is registered). Otherwise it fails with
     ZUK_VC_SEND_INCOMPLETE: the count taken so far and ZUK_VC_WOULD_BLOCK in ulData[0]. It
     never succeeds with fewer bytes than asked. A peer that has gone: ZUK_VC_PEER_CLOSED.
   - VCInfo items: 1 the host name (at most 24 bytes with its terminator), 2 the local IP
     address of the session's connection as text (at most 32 bytes), 3 the local port of the
     session's connection (a 32-bit value in host order).
   - A registration may bound its own waits: ZUK_SKT_WAIT_OPTION(ms) in its options word (the
     upper 32 bits) makes that many milliseconds the bound of both its connects and its sends,
     whatever the environment says; a service without it keeps the waits above.
   - Sessions send without delay behind unacknowledged bytes (TCP_NODELAY): requests and
     answers wait for each other. A VCOpen whose options word holds ZUK_SKT_OPT_COALESCE makes
     a session whose small sends may gather behind them instead: a one-way stream of texts. */
#define ZUK_TCINFO_SERVICE 0xFFFFFFFFu /* VCInfo session handle: the service's listener */
#define ZUK_SKT_SEND_WAIT_ENV "ZUK_SKT_SEND_WAIT_MS"
#define ZUK_SKT_SEND_WAIT_DEFAULT 10000u
#define ZUK_SKT_CONNECT_WAIT 10000u
#define ZUK_SKT_WAIT_OPTION(ms) ((uint64_t)(uint32_t)(ms) << 32)
#define ZUK_SKT_WAIT_OF(options) ((uint32_t)((uint64_t)(options) >> 32))
#define ZUK_SKT_OPT_COALESCE 0x1000u

/* ulData[1] of ZUK_VC_SOCKET_FAILED: the call that failed. */
#define ZUK_SKT_CALL_SOCKET 1u
#define ZUK_SKT_CALL_BIND 2u
#define ZUK_SKT_CALL_LISTEN 3u
#define ZUK_SKT_CALL_CONNECT 4u
#define ZUK_SKT_CALL_SEND 5u
#define ZUK_SKT_CALL_RECEIVE 6u
#define ZUK_SKT_CALL_POLL 7u
#define ZUK_SKT_CALL_ACCEPT 8u
#define ZUK_SKT_CALL_NAME 9u  /* the local or peer address of a socket */
#define ZUK_SKT_CALL_EVENT 10u

ZUK_END_DECLS

#endif

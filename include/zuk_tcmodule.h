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

ZUK_END_DECLS

#endif

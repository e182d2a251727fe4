// A transport module for the tests that lacks one of the eleven entries (TCInfo), bound to
// the addresses of protocol code 128 (first character H): registering such a service fails and
// leaves nothing loaded.
#include "zuk_tcmodule.h"

extern "C" {
ZUK_API int TCInit(SRV*, VcRequest*) { return 1; }
ZUK_API int TCTerm(SRV*, VcRequest*) { return 1; }
ZUK_API int TCOpen(SRV*, VcRequest*) { return 0; }
ZUK_API int TCClose(SRV*, VcRequest*) { return 1; }
ZUK_API int TCGet(SRV*, VcRequest*) { return 0; }
ZUK_API int TCPut(SRV*, VcRequest*) { return 0; }
ZUK_API int TCTake(SRV*, VcRequest*) { return 0; }
ZUK_API int TCGive(SRV*, VcRequest*) { return 0; }
ZUK_API int TCAccept(SRV*, VcRequest*) { return 0; }
ZUK_API int TCGetAny(SRV*, VcRequest*) { return 0; }
}

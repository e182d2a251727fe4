/* Host/network character translation: the fixed single-byte mapping between the client's
   ASCII (host form) and the EBCDIC of every fixed text field on the wire (network form).
   User data goes through the code-page converters instead. The tables are exported as data so
   that every module translates with exactly the same mapping. */
#ifndef ZUK_XLATE_H
#define ZUK_XLATE_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* Host byte to network byte, and network byte to host byte. Constant; not inverse
   permutations of each other: host 0x0A and 0x86 both go out as 0x15, network 0x15 and 0x25
   both come in as 0x0A. */
extern ZUK_API const uint8_t rDefHtoNTable[256];
extern ZUK_API const uint8_t rDefNtoHTable[256];

/* dst[i] = rDefHtoNTable[src[i]] for i < len, ascending; dst may equal src. */
ZUK_API void A1xHtoN(void* dst, const void* src, uint32_t len);

/* A field whose first byte is 0 is empty: the len destination bytes become 0 and nothing is
   translated. Otherwise dst[i] = rDefNtoHTable[src[i]]. len 0 reads and writes nothing. */
ZUK_API void A1xNtoH(void* dst, const void* src, uint32_t len);

/* Double-byte text is not translated at this layer: both names do nothing. */
ZUK_API void A1dbcsHtoN(void* dst, const void* src, uint32_t len);
ZUK_API void A1dbcsNtoH(void* dst, const void* src, uint32_t len);

/* The tables need no set-up: fills the status with success (flags 0x0100) and returns 1. */
ZUK_API int IVxlateInit(StatusBlock* status);

ZUK_END_DECLS

#endif

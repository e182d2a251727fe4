// The one place where the SQL codecs call the code-page layer: decoding the names and labels
// of a reply's descriptor blocks from the server's code page. Kept behind this seam so that
// the body conversions do not depend on how a converter handle is laid out.
#ifndef ZUK_MESSAGING_SQL_NAMES_H
#define ZUK_MESSAGING_SQL_NAMES_H

#include <cstdint>

#include "zuk_status.h"

namespace zuk::sql {

// True when the handle's flags defer conversion to the delivery of a value (bidirectional,
// 930-kind and UTF-8 handles): names then stay in the server's code page.
bool namesDeferred(const void* handle);

// Decodes a varying value (16-bit host-order length, then its bytes) in place: at most its
// length bytes are written. False with the status filled when the conversion fails.
bool decodeNameInPlace(StatusBlock* status, void* handle, uint8_t* varying);

}  // namespace zuk::sql

#endif

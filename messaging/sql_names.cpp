// Name decoding for the SQL codecs. A handle without converters decodes a varying value by
// translating its bytes through the fixed network-to-host table and keeping its length; that
// is what every handle gets here until converter handles are available to this layer, when
// the two functions below read the handle's flags and call its varying-value decoder.
#include "messaging/sql_names.h"

#include "messaging/wire_bytes.h"
#include "zuk_xlate.h"

namespace zuk::sql {

bool namesDeferred(const void*) {
  return false;
}

bool decodeNameInPlace(StatusBlock*, void*, uint8_t* varying) {
  const uint16_t len = wire::loadHost<uint16_t>(varying);
  A1xNtoH(varying + 2, varying + 2, len);
  return true;
}

}  // namespace zuk::sql

// Name decoding for the SQL codecs. A handle with converters decodes a name through its
// varying-value decoder; without a handle, or with one that has no converters, the bytes go
// through the fixed network-to-host table and keep their length. Handles whose flags defer
// conversion to delivery leave names in the server's code page.
#include "messaging/sql_names.h"

#include "messaging/wire_bytes.h"
#include "zuk_codepage.h"
#include "zuk_xlate.h"

namespace zuk::sql {

bool namesDeferred(const void* handle) {
  const auto* h = static_cast<const NlsHandle*>(handle);
  return h != nullptr && (h->flags & 0x1Fu) != 0;
}

bool decodeNameInPlace(StatusBlock* status, void* handle, uint8_t* varying) {
  const uint16_t len = wire::loadHost<uint16_t>(varying);
  auto* h = static_cast<NlsHandle*>(handle);
  if (h == nullptr || h->serverConverter == nullptr) {
    A1xNtoH(varying + 2, varying + 2, len);
    return true;
  }
  // The decoder copies an overlapping source aside; the name keeps at most its own length.
  uint16_t truncated = 0;
  uint32_t produced = 0;
  return VHNLSDVC(status, h, varying, static_cast<uint16_t>(len + 2u), varying, &truncated, len,
                  &produced, nullptr) == 1;
}

}  // namespace zuk::sql

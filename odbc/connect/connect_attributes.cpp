// Connection attributes. Time-outs are kept in milliseconds and may only change before the
// connection is connected; binary mode, once asked for, stays on; answers are written in the
// width ODBC gives each attribute (SQLULEN for the asynchronous-enable value, a pointer for the
// quiet-mode window, SQLUINTEGER otherwise).
#include "odbc/connect/connect_attributes.h"

#include "odbc/api/attribute_values.h"
#include "odbc/api/frame.h"

namespace zuk::odbc {

namespace {

// Sets and reads the attributes of a connection by number. SetConnectAttr checks a value and
// stores it in the ConnectionRecord, or posts a diagnostic and leaves the field as it was.
// GetConnectAttr answers from the same fields, or with a constant where the driver supports a
// single value. Some of the stored values take effect only in the next connect, such as the
// time-outs and the connect option.
enum ConnectAttribute : int {
  kAsyncEnable = 4,
  kAccessMode = 101,
  kAutocommit = 102,
  kLoginTimeout = 103,
  kTranslateLib = 106,
  kTranslateOption = 107,
  kTxnIsolation = 108,
  kCurrentCatalog = 109,
  kQuietMode = 111,
  kPacketSize = 112,
  kConnectionTimeout = 113,
  kAutoIpd = 10001,
  kMetadataId = 10014,
  kBinaryMode = 999998,
  kConnectOption = 999999,
};

constexpr uint16_t kBinaryModeOn = 2;
constexpr uint64_t kReadUncommitted = 1;

void BadValue(ConnectionRecord* c) { PostDiag(&c->h, SqlState::kHY024, kError, kNativeAttrBadValue); }
void Unsupported(ConnectionRecord* c) {
  PostDiag(&c->h, SqlState::kHYC00, kError, kNativeAttrUnsupported);
}

// 0 or 1 into a byte; anything else refused.
void SetFlag(ConnectionRecord* c, uint8_t* field, uintptr_t value) {
  // The whole value is compared before it is narrowed; 256 would otherwise become 0 in the byte
  // and pass as valid.
  if (value <= 1) *field = static_cast<uint8_t>(value);
  else BadValue(c);
}

// 0 accepted, 1 not supported, anything else refused.
void OnlyZero(ConnectionRecord* c, uint8_t* field, uintptr_t value) {
  if (value == 0) {
    // kAutoIpd comes with a null field: 0 is accepted for it, but there is nothing to store.
    if (field != nullptr) *field = 0;
  } else if (value == 1) {
    Unsupported(c);
  } else {
    BadValue(c);
  }
}

void SetTimeout(ConnectionRecord* c, uint64_t* field, uintptr_t seconds) {
  // From state 3 on the connection counts as connected; the request is refused with 08002 and the
  // old time-out stays.
  if (ConnectionStateOf(c) >= 3) {
    PostDiag(&c->h, SqlState::k08002, kError, kNativeAttrConnected);
    return;
  }
  *field = TimeoutMs(&c->h, seconds);
}

}  // namespace

void SetConnectAttr(ConnectionRecord* c, int attribute, uintptr_t value) {
  switch (attribute) {
    case kAsyncEnable: return OnlyZero(c, &c->asyncEnable, value);
    case kAccessMode: return SetFlag(c, &c->accessMode, value);
    case kAutocommit: return SetFlag(c, &c->autocommit, value);
    case kLoginTimeout: return SetTimeout(c, &c->loginTimeoutMs, value);
    case kConnectionTimeout: return SetTimeout(c, &c->connectionTimeoutMs, value);
    case kTranslateLib:
    case kCurrentCatalog:
    case kTranslateOption:
    case kPacketSize: return Unsupported(c);
    case kTxnIsolation:
      // The one level accepted needs no storing, because GetConnectAttr always answers with it.
      if (value != kReadUncommitted) Unsupported(c);
      return;
    case kQuietMode: c->quietMode = value; return;
    case kAutoIpd: return OnlyZero(c, nullptr, value);
    case kMetadataId: return SetFlag(c, &c->metadataId, value);
    // The value is not looked at: even 0 switches the mode on, and reading it back gives 2.
    case kBinaryMode: c->binaryMode = kBinaryModeOn; return;
    case kConnectOption:
      // Only 1 is taken, so the option cannot be withdrawn here once set. SendConnect passes it on
      // in the sign-on message.
      if (value == 1) c->connectOption = 1;
      else BadValue(c);
      return;
    default: PostDiag(&c->h, SqlState::kHY092, kError, kNativeAttrUnknown); return;
  }
}

void GetConnectAttr(ConnectionRecord* c, int attribute, void* value, int bufferLength,
                    int32_t* stringLength) {
  // bufferLength and stringLength matter only for the two text attributes; for the others they are
  // left untouched.
  switch (attribute) {
    case kAsyncEnable: return PutULen(value, c->asyncEnable);
    case kAccessMode: return PutU32(value, c->accessMode);
    case kAutocommit: return PutU32(value, c->autocommit);
    case kLoginTimeout: return PutU32(value, TimeoutSeconds(c->loginTimeoutMs));
    case kConnectionTimeout: return PutU32(value, TimeoutSeconds(c->connectionTimeoutMs));
    case kTranslateLib:
    case kCurrentCatalog:
      // An empty string: a first byte of 0 where there is room for it.
      if (value != nullptr && bufferLength > 0) *static_cast<char*>(value) = '\0';
      if (stringLength != nullptr) *stringLength = 0;
      return;
    case kTranslateOption:
    case kPacketSize:
    case kAutoIpd: return PutU32(value, 0);
    case kTxnIsolation: return PutU32(value, kReadUncommitted);
    case kQuietMode: return PutPointer(value, reinterpret_cast<const void*>(c->quietMode));
    case kMetadataId: return PutU32(value, c->metadataId);
    case kBinaryMode: return PutULen(value, c->binaryMode);
    case kConnectOption: return PutULen(value, c->connectOption);
    default: PostDiag(&c->h, SqlState::kHY024, kError, kNativeAttrBadValue); return;
  }
}

}  // namespace zuk::odbc

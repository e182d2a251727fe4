// What the change-data sources share: the event conventions (every record is gated by the
// calling task's trace level before any argument is built), the internal operations that
// tests reach through ZukTestHook, and small helpers for big-endian words.
#pragma once

#include <cstdint>
#include <cstring>

#include "zuk_cdc.h"
#include "zuk_log.h"
#include "zuk_status.h"

struct TSK;

namespace zuk::cdc {

inline constexpr const char* kMember = "aancapic";
inline constexpr uint16_t kEventFlags = 0x8801;
inline constexpr uint16_t kDataFlags = 0xA001;

// Reason codes of this component.
inline constexpr uint32_t kSpcCapture = 0x0092000F;   // information traces
inline constexpr uint32_t kSpcNoBlock = 0x00920014;   // a slot that holds no block
inline constexpr uint32_t kSpcHostName = 0x0092001C;  // the host name could not be read
inline constexpr uint32_t kSpcBadSession = 0x00920025;
inline constexpr uint32_t kSpcBadLink = 0x00920023;
inline constexpr uint32_t kSpcBadConv = 0x00920024;
inline constexpr uint32_t kSpcTableFull = 0x00920030;   // a slot table is at its limit
inline constexpr uint32_t kSpcBadAddress = 0x00920031;  // a session address that is not p/h/p
inline constexpr uint32_t kSpcNoTable = 0x00920032;     // the process has no control table

// Whether a record of that severity passes the task's gate.
inline bool Gate(TSK* task, uint16_t severity, uint16_t flags = kEventFlags) {
  return ZukTaskGate(task, severity, flags) != 0;
}

}  // namespace zuk::cdc

// A failure kept in the status: written as an event when the task's trace level lets a record
// of the status's severity through; the text, if any, is a format with its arguments.
#define CDC_REPORT(st, task, ...)                                                            \
  do {                                                                                       \
    StatusBlock* cdc_st_ = (st);                                                             \
    if (cdc_st_ != nullptr && cdc_st_->usGenRC != 0 &&                                       \
        ::zuk::cdc::Gate((task), cdc_st_->usGenRC)) {                                        \
      cdc_st_->usFlags = ::zuk::cdc::kEventFlags;                                            \
      VHSysEvent(cdc_st_, (task), __func__, ::zuk::cdc::kMember, __LINE__, nullptr, nullptr, \
                 __VA_ARGS__);                                                               \
    }                                                                                        \
  } while (0)

// A trace of its own status (severity, SpcRC) when the gate lets it through.
#define CDC_TRACE(task, severity, spc, ...)                                                  \
  do {                                                                                       \
    if (::zuk::cdc::Gate((task), (severity))) {                                              \
      StatusBlock cdc_tr_;                                                                   \
      ZukStatusSet(&cdc_tr_, (severity), ::zuk::cdc::kEventFlags, (spc), 0, 0);              \
      VHSysEvent(&cdc_tr_, (task), __func__, ::zuk::cdc::kMember, __LINE__, nullptr,         \
                 nullptr, __VA_ARGS__);                                                      \
    }                                                                                        \
  } while (0)

// The bytes as a data trace (flags 0xA001) when the gate lets it through.
#define CDC_DATA_TRACE(task, severity, spc, data, length)                                    \
  do {                                                                                       \
    if (::zuk::cdc::Gate((task), (severity), ::zuk::cdc::kDataFlags)) {                      \
      StatusBlock cdc_dt_;                                                                   \
      ZukStatusSet(&cdc_dt_, (severity), ::zuk::cdc::kDataFlags, (spc), 0, 0);               \
      VHSysEvent(&cdc_dt_, (task), __func__, ::zuk::cdc::kMember, __LINE__, nullptr,         \
                 nullptr, reinterpret_cast<const char*>(data),                               \
                 static_cast<uint32_t>(length));                                             \
    }                                                                                        \
  } while (0)

extern "C" {
// Internal operations (hidden; tests reach them through ZukTestHook).
int VNAllocId(CdcIdMap* map, uint32_t* id);
int VNConnOpen(StatusBlock* status, TSK* task, const char* address, uint64_t* service,
               uint64_t* session, uint16_t mode, uint16_t option);
int VNConnClose(StatusBlock* status, TSK* task, uint64_t* session, uint64_t* service);
int VNAllocLink(StatusBlock* status, TSK* task, uint32_t* slot);
int VNAllocSess(StatusBlock* status, TSK* task, uint32_t* slot, uint32_t owner,
                const char* address, uint16_t creationFlag);
int VNAllocConv(StatusBlock* status, TSK* task, uint32_t* slot, uint32_t owner);
int VNDeAllocLink(StatusBlock* status, TSK* task, uint32_t* slot);
int VNDeAllocSess(StatusBlock* status, TSK* task, uint32_t* slot);
int VNDeAllocConv(StatusBlock* status, TSK* task, uint32_t* slot);
CdcConversation* VNGetConvCBBySlot(StatusBlock* status, TSK* task, uint32_t slot);
int VNGetConvSlotByServiceSession(StatusBlock* status, TSK* task, uint64_t service,
                                  uint64_t session, uint32_t* slot);
int VNCloseCntl(StatusBlock* status, TSK* task, uint32_t callerValue, uint32_t sessionSlot,
                uint32_t controlConvSlot);

int dpInitWithAllocator(DPContext** context, const DPAllocator* allocator, DPFreeFn freeFn);
int dpNewMessage(DPContext* context, DPMessageRecord* record, uint32_t messageId, void* buffer,
                 int32_t size);
int dpSetField(DPMessageRecord* record, uint32_t fieldId, const void* value, int32_t length);
int dpNewArrayField(DPArrayRecord* array, uint32_t fieldId, uint32_t count, int32_t largest,
                    DPMessageRecord* record);
int dpNewNestedArray(DPArrayRecord* outer, DPArrayRecord* inner, uint32_t fieldId,
                     uint32_t count, int32_t largest, int32_t* room, DPContext* context);
int dpSetVarArrayElement(DPArrayRecord* array, const DPVarElement* element, uint32_t index,
                         int32_t* length);
int dpAddArrayField(DPMessageRecord* record, uint32_t fieldId, DPArrayRecord* array);
int dpEndMessage(DPMessageRecord* record, int32_t* total);

// The change-data entries of ZukTestHook, or null.
void* ZukCdcTestHook(const char* name);
}

namespace zuk::cdc {

// "protocol/host/port": the host (shorter than hostSize, NUL-terminated) and the decimal
// port; false when the text is not of that form, reading nothing past it.
bool SplitAddress(const char* address, char* host, size_t hostSize, uint16_t* port);

CdcIdMap* LinkIdMap();
CdcIdMap* ConvIdMap();

extern const DPMessageDef kMessageDefs[DP_DEFINITIONS];
extern const DPFieldType kFieldTypes[DP_FIELD_IDS];

// One entry of a test look-up table: a name and the address it gives.
struct HookEntry {
  const char* name;
  void* address;
};
template <typename F>
void* HookAddress(F* f) {
  return reinterpret_cast<void*>(f);
}
// The address of the entry of that name, or null.
template <size_t N>
void* FindHook(const HookEntry (&entries)[N], const char* name) {
  for (const HookEntry& e : entries)
    if (std::strcmp(e.name, name) == 0) return e.address;
  return nullptr;
}

// Big-endian words of the wire.
inline void PutBE(uint8_t* p, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[n - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t GetBE(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
// A big-endian value of n bytes (n up to 8), sign-extended to 64 bits.
inline int64_t GetBESigned(const uint8_t* p, unsigned n) {
  uint64_t v = GetBE(p, n);
  if (n > 0 && n < 8 && (v & (1ull << (8 * n - 1))) != 0) v |= ~0ull << (8 * n);
  return static_cast<int64_t>(v);
}

}  // namespace zuk::cdc

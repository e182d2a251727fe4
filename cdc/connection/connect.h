// What connection set-up, receiving and tear-down share: events marked with the caller's
// event tag, the address parts of a session, and the 64-bit transport handle lookups.
#pragma once

#include <cstdint>

#include "cdc/connection/control_steps.h"

namespace zuk::cdc {

inline constexpr uint32_t kSpcNoTask = 0x00920002;
inline constexpr uint32_t kSpcNoService = 0x00920003;
inline constexpr uint32_t kSpcNoConversation = 0x00920015;
inline constexpr uint32_t kSpcSessionClosed = 0x00920016;
inline constexpr uint32_t kSpcGotFrame = 0x00920017;
inline constexpr uint32_t kSpcSmallBuffer = 0x00920033;  // a passive receive buffer below 334
inline constexpr uint32_t kSpcConnected = 0x01020102, kSpcConnectedHost = 0x01020103,
                          kSpcPeerClosing = 0x0102010D, kSpcNoSessionToEnd = 0x0102010E;
inline constexpr uint16_t kCatalogueFlags = 0x9002;
inline constexpr uint32_t kPassiveBuffer = 334;

// A catalogue message (severity 4) with up to three inserts, when the task's gate lets it
// through.
void CatalogueMessage(TSK* task, const char* tag, uint32_t spc, const char* first,
                      const char* second = nullptr, const char* third = nullptr);

}  // namespace zuk::cdc

// A failure kept in the status, written as an event marked with the tag.
#define CDC_REPORT_TAG(st, task, tag, ...)                                                   \
  do {                                                                                       \
    StatusBlock* cdc_st_ = (st);                                                             \
    if (cdc_st_ != nullptr && cdc_st_->usGenRC != 0 &&                                       \
        ::zuk::cdc::Gate((task), cdc_st_->usGenRC)) {                                        \
      StatusBlock cdc_copy_ = *cdc_st_;                                                      \
      cdc_copy_.usFlags = ::zuk::cdc::kEventFlags;                                           \
      VHSysEvent(&cdc_copy_, (task), __func__, ::zuk::cdc::kMember, __LINE__, (tag),         \
                 nullptr, __VA_ARGS__);                                                      \
    }                                                                                        \
  } while (0)

// A trace of its own status marked with the tag.
#define CDC_TRACE_TAG(task, tag, severity, spc, ...)                                         \
  do {                                                                                       \
    if (::zuk::cdc::Gate((task), (severity))) {                                              \
      StatusBlock cdc_tr_;                                                                   \
      ZukStatusSet(&cdc_tr_, (severity), ::zuk::cdc::kEventFlags, (spc), 0, 0);              \
      VHSysEvent(&cdc_tr_, (task), __func__, ::zuk::cdc::kMember, __LINE__, (tag), nullptr, \
                 __VA_ARGS__);                                                               \
    }                                                                                        \
  } while (0)

// The active side's control steps: one send step per control message it sends and one
// expected-message step per answer it waits for.
#pragma once

#include <cstdint>

#include "cdc/connection/frames.h"

namespace zuk::cdc {

// Control message identifiers.
inline constexpr uint16_t kStartLink3 = 0xDDDD, kStartLink4 = 0xDCDC, kStartSession1 = 0xCFCF,
                          kStartSession3 = 0xCDCD, kOpenLink1 = 0xBFBF, kOpenLink3 = 0xBDBD,
                          kOpenSession1 = 0xAFAF, kOpenSession2 = 0xAEAE,
                          kOpenConversation11 = 0x9C9C, kOpenConversation12 = 0x9B9B,
                          kPollRemote1 = 0x7F7F, kPollRemote2 = 0x7E7E,
                          kDisconnectConversation1 = 0x3131, kCloseSession1 = 0x2F2F,
                          kCloseSession2 = 0x2E2E, kStopLink1 = 0x1F1F, kStopLink2Id = 0x1E1E,
                          kStopLink4 = 0x1C1C, kExpandLink1 = 0x8F8F, kExpandLink2 = 0x8E8E,
                          kConversationFailed = 0x9A9A, kCloseSession3 = 0x2D2D,
                          kKeepAlive = 0x4040;

}  // namespace zuk::cdc

extern "C" {
// As in all these steps, 1 means success and 0 failure. The code picks the link direction and must
// be 1 to 4 for the send steps. The byte count may be null.
int VNSend_Start_Link_3(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot, uint32_t caller,
                        uint32_t* bytes);
int VNRecv_Start_Link_4(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot);
int VNSend_Start_Sess_1(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot,
                        const char* address, uint32_t caller, uint32_t* bytes);
// Must succeed before the open steps, which send the peer's values stored here back to it.
int VNRecv_Start_Sess_3(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot);
int VNSend_Open_Link_1(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot, uint32_t* bytes);
int VNRecv_Open_Link_3(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot);
// The unused value is ignored; the frame's caller field goes out as all ones.
int VNSend_Open_Sess_1(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot, uint32_t unused,
                       uint32_t* bytes);
int VNRecv_Open_Sess_2(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot);
// The slot pointer is input only. A null name counts as an empty text, so the suffix is sent
// alone.
int VNSend_Open_Conv_11(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot,
                        uint32_t* convSlot, const char* name, uint32_t unused, uint32_t* bytes);
// Takes no direction code, as it always sends in direction 2. The two link slots may differ: one
// carries the frame, the other is described in it.
int VNSend_Disc_Conv_1(StatusBlock*, TSK*, uint32_t convSlot, uint32_t sendLinkSlot,
                       uint32_t convLinkSlot, uint32_t* bytes);
// Takes a session slot and finds the link through the session, while the matching wait step takes
// a link slot.
int VNSend_Close_Sess_1(StatusBlock*, TSK*, uint16_t code, uint32_t sessionSlot,
                        uint32_t* bytes);
int VNRecv_Close_Sess_2(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot);
// A request that is not null must have at least 40 readable bytes, because bytes 28 to 39 are
// echoed.
int VNSend_Poll_Remote_2(StatusBlock*, TSK*, const uint8_t* request, uint16_t code,
                         uint32_t sessionSlot, uint32_t caller, uint32_t* bytes);
// Unlike the other two stop sends, this one has no early success for CDC_NO_SLOT.
int VNSend_Stop_Link_1(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot, uint32_t caller,
                       uint32_t* bytes);
int VNSend_Stop_Link_2(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot, uint32_t caller,
                       uint32_t* bytes);
int VNSend_Stop_Link_4(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot, uint32_t caller,
                       uint32_t* bytes);
// Returns 1 at once for CDC_NO_SLOT, in step with its send counterparts.
int VNRecv_Stop_Link_4(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot);
int VNRecv_Stop_Link_2(StatusBlock*, TSK*, uint16_t code, uint32_t linkSlot);
// KZKI_MT_EXPAND_LINK_1 on CCO of the control link, with the name field already converted.
int VNSend_Expand_Link_Frame(StatusBlock*, TSK*, uint32_t controlSlot, uint32_t dataSlot,
                             const uint8_t* name33, uint32_t caller, uint32_t* bytes);
}

// The column repair exit as the change-record code uses it: the block filled for one value
// and the exit's answer.
#pragma once

#include <cstdint>

#include "zuk_capture.h"

namespace zuk::cdc::changes {

inline constexpr uint32_t kSpcExitNotLoaded = 0x01200002;
inline constexpr uint32_t kSpcExitNoStorage = 0x01200003;
inline constexpr uint32_t kSpcExitReleased = 0x01200004;
inline constexpr uint32_t kSpcExitAnswer = 0x01200006;
inline constexpr uint32_t kSpcExitFailed = 0x01200007;
inline constexpr uint32_t kSpcExitValueFailed = 0x01200008;
inline constexpr uint32_t kSpcExitWarning = 0x0120000A;
inline constexpr uint32_t kSpcExitValueWarning = 0x0120000B;
inline constexpr uint32_t kSpcExitBefore = 0x0120000E;
inline constexpr uint32_t kSpcExitAfter = 0x0120000F;

inline constexpr const char* kExitMember = "aaaccrex";

}  // namespace zuk::cdc::changes

extern "C" {
// One value of a change record through the subscription's exit: the block filled from the
// table, the column, the value as found (position pos, imageEnd its image's end) and the
// proposal, then a call of kind 3. Returns the exit's return code; a column whose lengths do
// not fit the block's areas fails with 0x00920019 and 8 without calling the exit.
int32_t fnCallColumnRepairExit(StatusBlock* status, uint32_t line, TSK* task,
                               ChangeWorkArea* workArea, const TableDescriptor* table,
                               const CatalogColumn* column, const uint8_t* position,
                               const uint8_t* imageEnd, const ChangeImages* images,
                               const uint8_t* proposal, uint16_t side);
}

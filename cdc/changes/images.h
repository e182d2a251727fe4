// A row's before and after images as column array elements, and one column's value set up as
// an element.
#pragma once

#include <cstdint>

#include "zuk_capture.h"

struct TSK;

namespace zuk::cdc::changes {

inline constexpr uint8_t kFlagBefore = 0x01;
inline constexpr uint8_t kFlagAfterSet = 0x04;
inline constexpr uint8_t kFlagUnchanged = 0x10;

// One value of a column as found (the element's bytes, length and copy mode) and set up by
// its SQL type: 1, or 0 with the status set (a record-image column of a subscription whose
// record format is not 4 fails without a status of its own). A value that ends past its
// image gets length -1.
uint16_t fnSetupColumn(StatusBlock* status, TSK* task, const TableDescriptor* table,
                       const CatalogColumn* column, const RecordFragment* fragments,
                       const uint8_t* image, uint32_t imageLength, const uint8_t** data,
                       int32_t* length, int32_t* mode, SubscriptionContext* context,
                       const ChangeImages* images, uint16_t side);

// The images of the change as elements of the before- and after-image arrays (either may be
// null where the change has no such image) and bytes of the column-flag array (or null); the
// unchanged flag goes to 0 when a column differs. 1 when every column was formatted.
uint16_t fnFormatImage(StatusBlock* status, TSK* task, const TableDescriptor* table,
                       const CatalogColumn* columns, const RecordFragment* fragments,
                       DPArrayRecord* before, DPArrayRecord* after, DPArrayRecord* flags,
                       const ChangeImages* images, SubscriptionContext* context,
                       uint16_t* unchanged);

}  // namespace zuk::cdc::changes

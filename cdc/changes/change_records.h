// What the change records and the group refresh share: the mapped row length, the key trace,
// the checks of the records a call is given, and the object name of their events.
#pragma once

#include <cstdint>

#include "cdc/link/cdc_internal.h"
#include "zuk_capture.h"

struct TSK;

namespace zuk::cdc::changes {

inline constexpr const char* kChangesMember = "aancapi";

// The subscription's name, the object of the events, or null.
const char* ObjectTag(const SubscriptionContext* context);
// Status {12, 0x8801, 0x0092001B, detail} with its event; 0.
uint16_t Refuse(StatusBlock* status, TSK* task, uint32_t detail, const char* text);
// The largest size one image's array data can take: 0 for a table with a column of a type
// outside the mapped types.
uint32_t fnMappedDataLen(TSK* task, const TableDescriptor* table, const CatalogColumn* columns);
// The mapping's stored length, computed and stored when 0 (computed each time without one).
uint32_t MappedLength(TSK* task, TableMapping* mapping, const TableDescriptor* table,
                      const CatalogColumn* columns);
// The owner, the table and the key columns' bytes of the image's first 240 bytes.
void KeyTrace(TSK* task, const TableDescriptor* table, const CatalogColumn* columns,
              const uint8_t* image, uint32_t imageLength, const char* label);
// Whether the images' kind fits the message (a delete 1, an insert 2, an update 3, a group
// refresh row 2).
bool KindFits(uint32_t messageId, uint32_t kind);
// Rows per group refresh message (signed, 0 when no row fits, at most 8000 and what the frame
// buffer's room holds).
uint32_t dtrCalcSegments(uint32_t coalescing, uint32_t text83, uint32_t text55, uint32_t rowSize,
                         uint32_t columns, uint32_t frameRoom);
// A table context with its table and columns, of 0 to 8000 columns.
bool TableUsable(const ChangeTableContext* table);

}  // namespace zuk::cdc::changes

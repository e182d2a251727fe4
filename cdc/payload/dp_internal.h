// The payload context and what the writer and the reader of the payload layout share.
#pragma once

#include <cstdint>

#include "cdc/link/cdc_internal.h"

// The definitions as built from the table, the allocator and the two character-conversion
// descriptors (left empty: characters are copied unchanged).
struct DPContext {
  struct Definition {
    uint32_t messageId;
    uint32_t fieldCount;
    uint32_t largestFieldId;
    uint32_t fieldIds[DP_MAX_FIELDS];
  };
  Definition* definitions;
  uint32_t count;
  bool withAllocator;
  DPAllocator allocator;
  DPFreeFn freeFn;
  void* scalarDescriptor;
  void* arrayDescriptor;
};

namespace zuk::cdc::dp {

// The index of the message's definition, or -1.
int32_t FindDefinition(const DPContext* context, uint32_t messageId);

// The type of a field id, or -1 for an id without one.
inline int32_t FieldType(uint32_t fieldId) {
  return fieldId < DP_FIELD_IDS ? static_cast<int32_t>(kFieldTypes[fieldId].type) : -1;
}
inline bool IsArrayType(int32_t type) { return type >= DP_TYPE_FIXED_ARRAY && type <= DP_TYPE_VAR_ARRAY7; }

// A host-order signed integer of n bytes (the low-order 8 when longer).
int64_t HostInteger(const void* value, int32_t n);
// Writes a big-endian integer of n bytes (sign-extended past 8) as a host-order integer of
// size bytes, sign-extended or cut.
void BigEndianToHost(const uint8_t* data, int32_t n, void* out, int32_t size);

// The 20 digits of a "YYYY-MM-DD-HH.MM.SS.NNNNNN" text packed into 10 bytes; false when a
// digit place holds something else.
bool PackTimestamp(const char* text, uint8_t* packed);
void UnpackTimestamp(const uint8_t* packed, char* text);

}  // namespace zuk::cdc::dp

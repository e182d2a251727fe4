// A field procedure for packed-decimal fields (stored type 'P'): the stored form is the
// packed value itself, its sign nibble as the column value has it.
#include <cstdint>
#include <cstring>

#include "zuk_exits.h"

extern "C" __attribute__((visibility("default"))) void FPPACK(void*, void* info,
                                                              ColumnValueDescriptor* column,
                                                              FieldValueDescriptor* field, void*) {
  uint16_t function;
  std::memcpy(&function, info, sizeof function);
  const size_t bytes = (column->length >> 8) / 2 + 1;
  if (function == ZUK_FIELDPROC_ENCODE) {
    std::memcpy(field->value, column->value, bytes);
  } else {
    std::memcpy(column->value, field->value, bytes);
  }
  std::memcpy(static_cast<uint8_t*>(info) + ZUK_FPI_RETURN_CODE, "0 ", 2);
}

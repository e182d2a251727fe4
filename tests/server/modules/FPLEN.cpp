// A field procedure that succeeds but changes the column value's length word.
#include <cstdint>
#include <cstring>

#include "zuk_exits.h"

extern "C" __attribute__((visibility("default"))) void FPLEN(void*, void* info,
                                                             ColumnValueDescriptor* column,
                                                             FieldValueDescriptor*, void*) {
  column->length = static_cast<uint16_t>(column->length + 1);
  std::memcpy(static_cast<uint8_t*>(info) + ZUK_FPI_RETURN_CODE, "0 ", 2);
}

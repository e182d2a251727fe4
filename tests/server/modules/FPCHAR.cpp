// An order-preserving field procedure for CHAR columns: encode adds 1 to each byte of the
// column value, decode takes it off. It keeps the mark of the last work area it was handed.
#include <cstdint>
#include <cstring>

#include "zuk_exits.h"

static uint8_t g_mark = 0;
static int32_t g_calls = 0;

extern "C" {

__attribute__((visibility("default"))) uint8_t FpcharLastMark(void) { return g_mark; }
__attribute__((visibility("default"))) int32_t FpcharCalls(void) { return g_calls; }

__attribute__((visibility("default"))) void FPCHAR(void* work, void* info,
                                                   ColumnValueDescriptor* column,
                                                   FieldValueDescriptor* field, void*) {
  ++g_calls;
  g_mark = static_cast<uint8_t*>(work)[0];
  uint16_t function;
  std::memcpy(&function, info, sizeof function);
  if (function == ZUK_FIELDPROC_ENCODE) {
    for (uint16_t i = 0; i < field->length && i < column->length; ++i) {
      field->value[i] = static_cast<uint8_t>(column->value[i] + 1);
    }
  } else {
    for (uint16_t i = 0; i < column->length && i < field->length; ++i) {
      column->value[i] = static_cast<uint8_t>(field->value[i] - 1);
    }
  }
  std::memcpy(static_cast<uint8_t*>(info) + ZUK_FPI_RETURN_CODE, "0 ", 2);
}

}  // extern "C"

// A field procedure that refuses every value: return code "4 ", reason "0012" and a message.
#include <cstdint>
#include <cstring>

#include "zuk_exits.h"

extern "C" __attribute__((visibility("default"))) void FPRC4(void*, void* info,
                                                             ColumnValueDescriptor*,
                                                             FieldValueDescriptor*, void*) {
  static const char kMessage[] = "value refused by FPRC4";
  uint8_t* b = static_cast<uint8_t*>(info);
  std::memcpy(b + ZUK_FPI_RETURN_CODE, "4 ", 2);
  std::memcpy(b + ZUK_FPI_REASON_CODE, "0012", 4);
  const char* m = kMessage;
  std::memcpy(b + ZUK_FPI_MESSAGE, &m, sizeof m);
}

// Connection attributes (SQLSetConnectAttr, SQLGetConnectAttr): most answered from the
// connection record, many fixed to one value, and the driver's own binary mode (999998) and
// connect option (999999). Both run inside the connection's frame.
#ifndef ZUK_ODBC_CONNECT_ATTRIBUTES_H
#define ZUK_ODBC_CONNECT_ATTRIBUTES_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

void SetConnectAttr(ConnectionRecord* c, int attribute, uintptr_t value);
void GetConnectAttr(ConnectionRecord* c, int attribute, void* value, int bufferLength,
                    int32_t* stringLength);

}  // namespace zuk::odbc

#endif

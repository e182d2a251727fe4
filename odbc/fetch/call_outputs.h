// The answer of a CALL: the row of its parameters that the execute reply carries, delivered
// to the output and input-output parameters' buffers.
#ifndef ZUK_ODBC_CALL_OUTPUTS_H
#define ZUK_ODBC_CALL_OUTPUTS_H

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// The held reply's unpacked row (the row SQLDA) to the application parameter descriptor's output and input-output
// records; posts what a conversion reports. The held row is released afterwards.
void DeliverCallOutputs(StatementRecord* s);

}  // namespace zuk::odbc

#endif

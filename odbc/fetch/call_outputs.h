// The answer of a CALL: the row of its parameters that the execute reply carries, delivered
// to the output and input-output parameters' buffers.
#ifndef ZUK_ODBC_CALL_OUTPUTS_H
#define ZUK_ODBC_CALL_OUTPUTS_H

#include "odbc/handler/reply_actions.h"
#include "odbc/handles/handle_records.h"

namespace zuk::odbc {


}  // namespace zuk::odbc

#endif

// Environment attributes: the ODBC version, the output-NTS setting and the driver's own
// statistics text (99999). Both run inside the environment's frame.
#ifndef ZUK_ODBC_ENV_ATTRIBUTES_H
#define ZUK_ODBC_ENV_ATTRIBUTES_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

void SetEnvAttr(EnvironmentRecord* env, int attribute, intptr_t value);
void GetEnvAttr(EnvironmentRecord* env, int attribute, void* value, int bufferLength);

}  // namespace zuk::odbc

#endif

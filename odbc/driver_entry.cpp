// The ODBC driver's module. Loading it does no work; the ODBC entry points arrive with the
// driver's handles and API frame.
#include "zuk_export.h"

extern "C" ZUK_API int SQLDriverModuleVersion(void) { return 0x0B03; }

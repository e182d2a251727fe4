// Stand-ins for what later steps build: an unbuilt exported function refuses through its frame
// with "IM001".
#include "odbc/api/pending_functions.h"

#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"

namespace zuk::odbc {

void RefuseNotBuilt(HandleHeader* h) { PostDiag(h, SqlState::kIM001, kError, kNativeNotAvailable); }

}  // namespace zuk::odbc

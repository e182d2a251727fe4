// Stand-ins for what later steps build: an unbuilt exported function refuses through its frame
// with "IM001".
#include "odbc/pending_functions.h"

#include "odbc/diag_records.h"
#include "odbc/frame.h"

namespace zuk::odbc {

void RefuseNotBuilt(HandleHeader* h) { PostDiag(h, SqlState::kIM001, kError, kNativeNotAvailable); }

}  // namespace zuk::odbc

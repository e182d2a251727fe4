// Stand-ins for what later steps build: an unbuilt exported function refuses through its frame
// with "IM001", and the handler's work for a fetch refuses the same way on its handle.
#include "odbc/pending_functions.h"

#include "odbc/handler_actions.h"
#include "odbc/diag_records.h"
#include "odbc/frame.h"

namespace zuk::odbc {

void RefuseNotBuilt(HandleHeader* h) { PostDiag(h, SqlState::kIM001, kError, kNativeNotAvailable); }

// Fetching rows is not built yet: its request is answered with "IM001" on its handle.
void HandleFetch(HandlerTask&, HandleHeader* h, const MSG1&) { RefuseNotBuilt(h); }

}  // namespace zuk::odbc

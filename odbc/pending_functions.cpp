// Stand-ins for what later steps build: an unbuilt exported function refuses through its frame
// with "IM001", the handler's work for a server request refuses the same way on its handle,
// and the release of statement results has nothing to free while no statement executes.
#include "odbc/pending_functions.h"

#include "odbc/api_ids.h"
#include "odbc/handler_actions.h"
#include "odbc/diag_records.h"
#include "odbc/frame.h"

namespace zuk::odbc {

namespace {

// SQLFreeStmt's step that needs cursors refuses for now.
int RefuseFreeStmt(StatementRecord* s) {
  s->h.apiId = kApiFreeStmt;
  RefuseNotBuilt(&s->h);
  return ApiExit(&s->h);
}

}  // namespace

void RefuseNotBuilt(HandleHeader* h) { PostDiag(h, SqlState::kIM001, kError, kNativeNotAvailable); }

void ReleaseStatementResults(StatementRecord* s) { (void)s; }

int CloseCursorForFreeStmt(StatementRecord* s) { return RefuseFreeStmt(s); }

// The server dialogue is not built yet: each request is answered with "IM001" on its handle.
void HandlePrepare(HandlerTask&, HandleHeader* h, const MSG1&) { RefuseNotBuilt(h); }
void HandleExecute(HandlerTask&, HandleHeader* h, const MSG1&) { RefuseNotBuilt(h); }
void HandleFetch(HandlerTask&, HandleHeader* h, const MSG1&) { RefuseNotBuilt(h); }
void HandleClose(HandlerTask&, HandleHeader* h, const MSG1&) { RefuseNotBuilt(h); }
void HandleEndTran(HandlerTask&, HandleHeader* h, const MSG1&) { RefuseNotBuilt(h); }

}  // namespace zuk::odbc

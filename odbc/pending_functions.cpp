// Stand-ins for what later steps build: an unbuilt exported function refuses through its frame
// with "IM001", the handler's work for a fetch refuses the same way on its handle, and the
// release of descriptor records has nothing to free while no statement binds.
#include "odbc/pending_functions.h"

#include "odbc/api_ids.h"
#include "odbc/handler_actions.h"
#include "odbc/diag_records.h"
#include "odbc/frame.h"

namespace zuk::odbc {

namespace {

// SQLFreeStmt's steps that need cursors and descriptors refuse for now.
int RefuseFreeStmt(StatementRecord* s) {
  s->h.apiId = kApiFreeStmt;
  RefuseNotBuilt(&s->h);
  return ApiExit(&s->h);
}

}  // namespace

void RefuseNotBuilt(HandleHeader* h) { PostDiag(h, SqlState::kIM001, kError, kNativeNotAvailable); }

void ReleaseDescriptorFields(DescriptorRecord* d) { (void)d; }

void ReleaseDataAtExecution(DescriptorRecord* d) { (void)d; }

int ResetDescriptorsForFreeStmt(StatementRecord* s, bool unbind) {
  (void)unbind;
  return RefuseFreeStmt(s);
}

// Fetching rows is not built yet: its request is answered with "IM001" on its handle.
void HandleFetch(HandlerTask&, HandleHeader* h, const MSG1&) { RefuseNotBuilt(h); }

}  // namespace zuk::odbc

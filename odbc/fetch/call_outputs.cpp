// The parameter row of a CALL's execute reply, unpacked like a fetched row (network form and
// the server's code page to the row SQLDA) when the reply was taken: each output and input-output parameter gets
// its entry through the result conversion, as a bound column would. Entries follow the
// parameters that were sent: a {?=call ...} sends its return value's marker not, so record
// j has entry j - 1 there, and record 1 gets the call's SQLCODE as an INTEGER.
#include "odbc/fetch/call_outputs.h"

#include <sql.h>
#include <sqlext.h>

#include "odbc/convert/convert.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/reply.h"
#include "odbc/statement/stmt_attributes.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc {

void DeliverCallOutputs(StatementRecord* s) {
  auto* c = reinterpret_cast<ConnectionRecord*>(s->h.parent);
  if (s->heldReply == nullptr || s->rowSqlda == nullptr) {
    ReleaseHeldRows(s);
    return;
  }
  const auto* sqlda = static_cast<const SQLDA*>(s->rowSqlda);
  DescriptorRecord* apd = AppParamDescriptor(s);
  ScratchBuffer scratch{s->h.pool};
  ConvertConnection conn{c->converters, &scratch, c->binaryMode == 2};
  const auto* bindOffset = static_cast<const SQLLEN*>(apd->bindOffsetPtr);
  const int skipped = s->kind == kKindCallReturn ? 1 : 0;
  const void* row = static_cast<uint8_t*>(s->heldReply) + s->currentRowOffset;
  // The return value of a {?=call ...}: the SQLCODE of the call.
  int32_t sqlcode = s->lastSqlca.sqlcode;
  SQLVAR returned{};
  returned.sqltype = ZUK_SQLT_INTEGER;
  returned.sqllen = 4;
  returned.sqldata = &sqlcode;
  for (DescRecord* r = apd->records; r != nullptr; r = r->next) {
    const int entry = r->number - 1 - skipped;
    const bool isReturn = skipped == 1 && r->number == 1;
    if (!isReturn && (entry < 0 || sqlda == nullptr || entry >= sqlda->sqld)) continue;
    const DescRecord* impl = FindDescRecord(s->ipd, r->number, false);
    if (impl == nullptr || (impl->parameterType != SQL_PARAM_OUTPUT && impl->parameterType != SQL_PARAM_INPUT_OUTPUT))
      continue;
    if (r->dataPtr == nullptr && r->indicatorPtr == nullptr && r->octetLengthPtr == nullptr) continue;
    ConvertTarget t = BoundTarget(*r);
    char state[6] = {};
    int32_t native = 0;
    const int rc = isReturn ? fnDeliverValue(returned, t, bindOffset, state, &native, false, &conn, nullptr, 0)
                            : fnDeliverValue(sqlda->sqlvar[entry], t, bindOffset, state, &native, false, &conn, row,
                                             static_cast<uint32_t>(entry));
    if (rc != kConvertOk) {
      PostDiagState(&s->h, state, rc, 0, static_cast<uint32_t>(native), nullptr, -1, Here());
    }
  }
  fnReleaseScratch(scratch);
  ReleaseHeldRows(s);
}

}  // namespace zuk::odbc

// What the reply reader hands a statement's rows to when an open, a fetch or a CALL's execute
// brought them: the fetch side (fetch/fetch.cpp, fetch/call_outputs.cpp) implements it, so
// that the reader needs nothing else above it.
#ifndef ZUK_ODBC_HANDLER_REPLY_ACTIONS_H
#define ZUK_ODBC_HANDLER_REPLY_ACTIONS_H

#include "odbc/handles/handle_records.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc {

// The columns of one row message as the check of its conversion found them: found is their
// number, 0 when they were not found (more columns than the room, a type outside the table).
inline constexpr uint32_t kRowEntriesOnStack = 32;
struct RowColumnEntries {
  AmRowEntry entry[kRowEntriesOnStack];
  uint32_t found = 0;
};

// Shapes the row SQLDA for the row message at the statement's current row offset, in the
// statement's room when it fits. False after posting an error.
bool ShapeRowSqlda(StatementRecord* s);
// The row message at the statement's current row offset in its held reply (already in host
// form): shapes the row SQLDA for it, unpacks its values (network to host form, server to
// client code page) and, with deliver, delivers them to the bound columns. 1 on success, 0
// after posting an error (the row SQLDA is then gone).
// columns, when given, holds the row's columns as the conversion of its row message found
// them (used when it found every one).
int UnpackCurrentRow(StatementRecord* s, ConnectionRecord* c, bool deliver,
                     const RowColumnEntries* columns = nullptr);
// Before the statement's held block is freed or replaced: the handler's preparation of its
// later rows (fetch/prepared_rows.h) is stopped, waited for and freed.
void DropHandlerPreparedRows(StatementRecord* s);
// The held reply's unpacked row (the row SQLDA) to the application parameter descriptor's output and input-output
// records; posts what a conversion reports. The held row is released afterwards.
void DeliverCallOutputs(StatementRecord* s);

}  // namespace zuk::odbc

#endif

// Statement attributes (SQLSetStmtAttr, SQLGetStmtAttr): the statement's own values, the
// descriptor header fields they stand for, the association of explicit descriptors, and the
// many attributes fixed to one value. Both run inside the statement's frame.
#ifndef ZUK_ODBC_STMT_ATTRIBUTES_H
#define ZUK_ODBC_STMT_ATTRIBUTES_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

void SetStmtAttr(StatementRecord* s, int attribute, uintptr_t value);
void GetStmtAttr(StatementRecord* s, int attribute, void* value);

// The statement's application row and parameter descriptors: the explicit one when set, else
// the implicit one.
DescriptorRecord* AppRowDescriptor(StatementRecord* s);
DescriptorRecord* AppParamDescriptor(StatementRecord* s);

}  // namespace zuk::odbc

#endif

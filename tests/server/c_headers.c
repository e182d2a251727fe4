/* The server facilities' headers used from C: the records as a C compiler lays them out agree
   with the offsets the facilities read, and the packed node and token accessors work. */
#include <stdio.h>
#include <string.h>

#include "zuk_connection.h"
#include "zuk_exits.h"
#include "zuk_qar.h"
#include "zuk_qnode.h"
#include "zuk_sqlvar.h"

int main(void) {
  int failures = 0;
  unsigned char node[ZUK_QN_EXPRESSION_SIZE + 3];
  unsigned char token[14];
  SQLVar v;
  ConnectionRecord c;
  void* where = &v;
  memset(node, 0, sizeof node);
  /* A packed node placed at an odd address: fields are read at their offsets. */
  ZukRawPutU16(node + 1, ZUK_QN_KIND, ZUK_QN_IDENTIFIER);
  ZukRawPutU16(node + 1, ZUK_QN_VALUE_TYPE, 453);
  ZukRawPutPtr(node + 1, ZUK_QN_PARENT, &v);
  if (ZukNodeKind((const QueryNode*)(node + 1)) != 147) failures++;
  if (ZukNodeValueType((const QueryNode*)(node + 1)) != 453) failures++;
  if (ZukRawPtr(node + 1, ZUK_QN_PARENT) != &v || memcmp(node + 1 + 108, &where, sizeof where) != 0)
    failures++;
  memset(token, 0, sizeof token);
  ZukRawPutU16(token, ZUK_PFX_LENGTH, 6);
  ZukRawPutU16(token, ZUK_PFX_CODE, ZUK_PFX_COLUMN);
  ZukRawPutU16(token, ZUK_PFX_PAYLOAD, 3);
  if (ZukPfxTokenLength(token) != 6 || ZukPfxTokenCode(token) != 147) failures++;
  if (ZukPfxNext(token) != token + 6 || ZukRawI16(token, 4) != 3) failures++;
  memset(&v, 0, sizeof v);
  v.sqltype = ZUK_SQLT_DECIMAL | 1u;
  v.sqllen = (7u << 8) | 2u;
  v.indicator = ZUK_SQLVAR_NULL;
  if (ZukSQLVarBaseType(&v) != 484 || !ZukSQLVarNullable(&v) || !ZukSQLVarIsNull(&v)) failures++;
  if (ZukSQLVarPrecision(&v) != 7 || ZukPackedBytes(ZukSQLVarPrecision(&v)) != 4) failures++;
  if (offsetof(CatalogColumn, fieldProcName) != 356 || sizeof(CatalogColumn) != 720) failures++;
  if (sizeof(TableDescriptor) != 1512 || sizeof(RecordFragment) != 16) failures++;
  if (offsetof(TableAccessBlock, queryContext) != 232) failures++;
  if (offsetof(ParseDisplayContext, request) != 120 || offsetof(QueryContext, numberList) != 96)
    failures++;
  memset(&c, 0, sizeof c);
  ZukConnectionSetTask(&c, (struct TSK*)&v);
  if (ZukRawPtr(&c, ZUK_REQUEST_TASK) != &v || ZukConnectionTask(&c) != (struct TSK*)&v)
    failures++;
  if (sizeof(FieldValueDescriptor) != 260 || offsetof(FieldProcEntry, entry) != 32) failures++;
  if (sizeof(tDecimalInfo) != 72 || offsetof(tDecimalInfo, column) != 64) failures++;
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}

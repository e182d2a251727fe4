// Data at execution: the parameters whose indicator asks for their value after SQLExecute,
// the buffers that SQLParamData opens for them (one per parameter and parameter set) and that
// SQLPutData fills, and the execute that SQLParamData runs once every buffer holds data.
#ifndef ZUK_ODBC_PARAM_DATA_H
#define ZUK_ODBC_PARAM_DATA_H

#include <cstdint>

#include "odbc/descriptors/descriptor_records.h"
#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

inline constexpr int kNeedData = 99;  // SQL_NEED_DATA

// The indicator of a parameter record for a parameter set, or null when it has none.
const int64_t* ParamIndicator(const DescriptorRecord* apd, const DescRecord* r, uint64_t set);
// True for SQL_DATA_AT_EXEC and SQL_LEN_DATA_AT_EXEC(n).
bool AsksForData(int64_t indicator);
// True when some parameter of some set asks for its data and has no buffer yet.
bool NeedsDataAtExecution(StatementRecord* s, DescriptorRecord* apd);

// SQLParamData: the whole call, with its frame and the nested execute.
int ParamData(void* statement, void** valuePtr);
// SQLPutData inside the statement's frame.
void PutData(StatementRecord* s, const void* data, int64_t length);

}  // namespace zuk::odbc

#endif

// The descriptor functions (SQLGetDescField, SQLSetDescField, SQLGetDescRec, SQLSetDescRec,
// SQLCopyDesc) and the describing functions of a prepared statement (SQLDescribeCol,
// SQLDescribeParam, SQLColAttribute). The field functions run inside the descriptor's frame;
// SQLCopyDesc and SQLColAttribute take their own frames, since they reach a second handle.
#ifndef ZUK_ODBC_DESCRIPTOR_FUNCTIONS_H
#define ZUK_ODBC_DESCRIPTOR_FUNCTIONS_H

#include <cstdint>
#include <string_view>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

void GetDescField(DescriptorRecord* d, int recNumber, int field, void* value, int bufferLength,
                  int32_t* length);
void SetDescField(DescriptorRecord* d, int recNumber, int field, uintptr_t value);
// SQLSetDescField's whole frame, for the functions built on it (SQLFreeStmt).
int SetDescFieldCall(DescriptorRecord* d, int recNumber, int field, uintptr_t value);

void GetDescRec(DescriptorRecord* d, int recNumber, char* name, int bufferLength,
                int16_t* nameLength, int16_t* type, int16_t* subType, int64_t* length,
                int16_t* precision, int16_t* scale, int16_t* nullable);
void SetDescRec(DescriptorRecord* d, int recNumber, int type, int subType, int64_t length,
                int precision, int scale, void* data, int64_t* octetLengthPtr,
                int64_t* indicatorPtr);
// The whole call, frames of both handles included.
int CopyDesc(void* source, void* target);

void DescribeCol(StatementRecord* s, int column, char* name, int bufferLength, int16_t* nameLength,
                 int16_t* dataType, uint64_t* columnSize, int16_t* decimalDigits, int16_t* nullable);
void DescribeParam(StatementRecord* s, int parameter, int16_t* dataType, uint64_t* parameterSize,
                   int16_t* decimalDigits, int16_t* nullable);
// The whole call, with the nested SQLGetDescField on the implementation row descriptor.
int ColAttribute(void* statement, int column, int field, void* character, int bufferLength,
                 int16_t* stringLength, int64_t* numeric);

// The string rule of the descriptor functions: the length to the length output, the value
// with its NUL when shorter than the buffer, else cut with "01004"; a negative buffer length
// is "HY090". A null buffer counts as one of length 0.
void PutDescString(HandleHeader* h, std::string_view text, void* buffer, int bufferLength,
                   int32_t* length);

}  // namespace zuk::odbc

#endif

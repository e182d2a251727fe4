// The three ways an application reads diagnostics: SQLGetDiagRec, SQLGetDiagField and the
// ODBC 2 SQLError. None of them clears or takes a lock.
#ifndef ZUK_ODBC_DIAG_READ_H
#define ZUK_ODBC_DIAG_READ_H

#include <cstdint>

namespace zuk::odbc {

int GetDiagRec(int type, void* handle, int n, char* state, int32_t* native, char* text,
               int length, int16_t* textLength);
int GetDiagField(int type, void* handle, int n, int field, void* value, int length,
                 int16_t* stringLength);
int Error(void* env, void* dbc, void* stmt, char* state, int32_t* native, char* text,
          int length, int16_t* textLength);

}  // namespace zuk::odbc

#endif

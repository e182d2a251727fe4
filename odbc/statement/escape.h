// ODBC escape clauses and the classification of a statement text. The API side rewrites the
// clauses it knows in a copy of the application's text ({d ...}, {t ...}, {ts ...}, {oj ...},
// {call ...}, {?=call ...}, {escape ...}); the handler side blanks the braces that are left
// (and the "fn" of a scalar function) before the text goes to the server. Nothing inside a
// quoted literal or a delimited identifier is ever touched.
#ifndef ZUK_ODBC_ESCAPE_H
#define ZUK_ODBC_ESCAPE_H

#include <cstddef>
#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Rewrites the escape clause whose '{' is at text[brace] in place (the text is length bytes);
// may set *kind to kKindCallReturn.
void ParseEscape(char* text, size_t length, size_t brace, uint8_t* kind);
// Rewrites every escape clause outside quotes, from left to right.
void ProcessEscapes(char* text, size_t length, uint8_t* kind);
// Blanks the braces left outside quotes (and the "fn" after a '{').
void StripEscapes(char* text, size_t length);
// The kind of a text by its first word (leading blanks, '(' and '{' skipped).
uint8_t ClassifyStatement(const char* text, size_t length);

// Copies the application's text into the statement (NUL-terminated, in its pool), rewrites
// its escape clauses unless SQL_ATTR_NOSCAN is on, and sets its kind. False after posting.
bool SetStatementText(StatementRecord* s, const char* text, int64_t length);
void FreeStatementText(StatementRecord* s);

}  // namespace zuk::odbc

#endif

// Values between the wire and SQLite: a parameter value as it arrived in an argument block
// becomes a Value to bind; a column of SQLite's current row becomes the host form that the
// row encoder sends at the column's described type.
#ifndef ZUKDATASRV_VALUES_H
#define ZUKDATASRV_VALUES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"
#include "column_types.h"
#include "outcome.h"
#include "wire_request.h"

struct sqlite3_stmt;
struct sqlite3_value;

namespace zds {

struct Value {
  enum Kind { Null, Int, Real, Text, Blob } kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string s;  // Text: UTF-8; Blob: bytes
};

// One argument of the wire to a value; false (with the outcome) for a type the server does
// not take or a value that does not parse.
bool ArgumentValue(const WireArg& arg, const CodePage& cp, Value& out, Outcome& o);

// Binds a parameter set (1-based positions); false with the outcome when SQLite refuses.
bool BindValues(sqlite3_stmt* stmt, const std::vector<Value>& values, Outcome& o);

// One value of a row as the row encoder reads it: its SQLite storage class and what its
// column's type reads of it (an integer, a double, or the bytes of a text or a BLOB). A row
// is read from SQLite into cells and encoded from them, so that it can be read on one thread
// and encoded on another.
struct Cell {
  int storage = 0;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
  int64_t i = 0;
  double d = 0;
  const char* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;  // a captured row's: where the bytes lie in the store of their batch

  std::string_view text() const { return bytes != nullptr ? std::string_view(bytes, size) : std::string_view(); }
};

// Reads what the encoder needs of a value for a column of type t: nothing more of a NULL, the
// integer of an INTEGER or SMALLINT, the double of a FLOAT, the text of character, graphic,
// date and time types, the bytes of binary types, and for a DECIMAL what its storage class
// gives. The bytes belong to SQLite until the statement moves on.
void ReadCell(sqlite3_value* value, const ColumnType& t, Cell& out);
// The cells of the statement's current row, one per column.
void ReadCells(sqlite3_stmt* stmt, const std::vector<Described>& columns, Cell* out);

// Appends to `out` the network-form row message (an AmMessage of kind `kind` whose row slot
// holds the row block) of the statement's current row at the described column types; on
// failure `out` is as it was. Values longer than
// their column are cut (o notes it); a value that cannot take the column's type fails. With
// trimChar a CHAR value goes without its trailing blanks (an all-blank one as one blank), its
// entry's length lowered to match. With unshift (a faulty server for tests) a mixed value
// goes without its last shift-in and a graphic value begins with a shift-out.
bool EncodeRow(sqlite3_stmt* stmt, const std::vector<Described>& columns, const CodePage& cp,
               uint8_t kind, std::vector<uint8_t>& out, Outcome& o, bool trimChar = false,
               bool unshift = false);

// The same row message through the library's SQLDA encoder and its conversion to network
// form, byte for byte what EncodeRow gives. EncodeRow writes the common column types straight
// in network form and takes this road for the others (floats, graphic data), for rows whose
// values could pass the row block's 16-bit offsets and with unshift; the tests hold the two
// side by side.
bool EncodeRowBySqlda(sqlite3_stmt* stmt, const std::vector<Described>& columns, const CodePage& cp,
                      uint8_t kind, std::vector<uint8_t>& out, Outcome& o, bool trimChar = false,
                      bool unshift = false);

// The same two from a row read into cells (one per column) before.
bool EncodeRow(const Cell* row, const std::vector<Described>& columns, const CodePage& cp, uint8_t kind,
               std::vector<uint8_t>& out, Outcome& o, bool trimChar = false, bool unshift = false);
bool EncodeRowBySqlda(const Cell* row, const std::vector<Described>& columns, const CodePage& cp, uint8_t kind,
                      std::vector<uint8_t>& out, Outcome& o, bool trimChar = false, bool unshift = false);

}  // namespace zds

#endif

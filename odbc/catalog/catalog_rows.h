// The rows of a catalog function's result, rewritten into the form ODBC prescribes before a
// value reaches the application: names without trailing blanks, the server's type names and
// sizes turned into ODBC's, NULL where ODBC wants it, marker letters turned into codes, and
// the driver's own type information. The result column types each function declares are here
// too.
//
// The rewriting reads the current row of the statement's row SQLDA as the server sent it and
// never writes past a value area: a rewritten value that is not the row's own (a type name, a
// size, "YES") is delivered from a value of its own (CatalogValue), so that a row whose values
// the server sent without their padding still gives the right values, and every delivery of
// a row, in any order and as often as asked, gives the same values. The only change made in
// the row itself is trimming a varying value, which lowers its length word.
#ifndef ZUK_ODBC_CATALOG_ROWS_H
#define ZUK_ODBC_CATALOG_ROWS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zuk_sqlcodec.h"

namespace zuk::odbc {

// The number of result columns of a catalog flag's result (0 for a flag that is none).
size_t CatalogColumnCount(uint8_t flag);

// Replaces the types and lengths of the described result columns by those the flag's function
// declares. false (nothing changed) when the SQLDA describes fewer columns than the function
// has, or is not sound.
bool ReplaceCatalogResultTypes(uint8_t flag, SQLDA* result);

// What one column of a catalog row delivers: NULL, or the value at source() (an entry of the
// row SQLDA or a value of this object's own). Valid until the next rewrite into it.
class CatalogValue {
 public:
  CatalogValue() = default;
  CatalogValue(const CatalogValue&) = delete;
  CatalogValue& operator=(const CatalogValue&) = delete;

  bool null() const { return null_; }
  // Null when there is nothing to deliver (no such column in the row).
  const SQLVAR* source() const { return source_; }

  void deliverNull();
  void deliverRow(const SQLVAR* entry);
  void deliverText(std::string_view text);  // VARCHAR
  void deliverSmall(int16_t value);         // SMALLINT
  void deliverInteger(int32_t value);       // INTEGER
  void deliverFixed(const SQLVAR& entry, uint16_t length);  // CHAR over the entry's bytes

 private:
  void own(uint16_t type, uint16_t length);

  bool null_ = false;
  const SQLVAR* source_ = nullptr;
  SQLVAR own_{};
  alignas(8) uint8_t storage_[40] = {};
};

// Rewrites column `column` (from 1) of the current row for the catalog flag: 1 when the value
// is to be delivered as NULL, 0 when out's source is to be delivered.
int RewriteCatalogValue(uint8_t flag, SQLDA* row, uint16_t column, CatalogValue& out);

}  // namespace zuk::odbc

#endif

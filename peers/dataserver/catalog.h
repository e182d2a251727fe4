// The catalog tables that the driver's catalog functions query: SYSTABLES, SYSCOLUMNS,
// SYSINDEXES, SYSKEYS, SYSTABAUTH, SYSROUTINES and SYSPARMS, in a catalog database of their
// own beside the main database, attached to every session's connection under the catalog
// owner's name (default "SYSQOR"). They are rebuilt from SQLite's own metadata after every
// statement that changes the schema, and kept with what SQLite does not know: remarks,
// statistics and privileges (tables ZUKREMARKS, ZUKSTATS, and SYSTABAUTH itself).
#ifndef ZUKDATASRV_CATALOG_H
#define ZUKDATASRV_CATALOG_H

#include <string>

#include "outcome.h"

struct sqlite3;

namespace zds {

inline constexpr const char* kDefaultCatalogOwner = "SYSQOR";

// Widths of the blank-padded catalog values.
inline constexpr size_t kTypeNameWidth = 8;        // COLTYPE, TYPENAME
inline constexpr size_t kRoutineNameWidth = 20;    // NAME of SYSROUTINES and SYSPARMS
inline constexpr size_t kParameterNameWidth = 32;  // PARNAME

// The catalog database of a main database file.
std::string CatalogPath(const std::string& databasePath);

// Whether the owner can name the catalog schema: 1 to 8 letters, digits or '_', beginning
// with a letter.
bool ValidCatalogOwner(const std::string& owner);

// Attaches the catalog database to a connection under the owner's name (with a one-row
// SYSQOR.SYSTABLES beside it when the owner is another), creates the tables when missing and
// rebuilds them when the main schema changed since they were last built.
Outcome AttachCatalog(sqlite3* db, const std::string& databasePath, const std::string& owner,
                      const std::string& user);

// Rebuilds the catalog tables from SQLite's metadata, the kept tables and the procedure
// registry, inside the connection's open transaction (or one of its own when none is open).
Outcome RefreshCatalog(sqlite3* db, const std::string& owner, const std::string& user);

// Whether an SQLite authorizer action may run on a connection with the catalog attached:
// the derived tables and the schema of the catalog change only while it is rebuilt
// (refreshing); the kept tables take ordinary writes. Arguments as SQLite passes them.
bool CatalogActionAllowed(int action, const char* arg1, const char* arg2, const char* database,
                          const std::string& owner, bool refreshing);

// Whether a statement of this text changes what the catalog shows: schema statements
// (CREATE, DROP, ALTER), ANALYZE, and writes to the kept tables.
bool ChangesCatalog(const std::string& keyword, const std::string& sql);

// The type name (blank-padded to kTypeNameWidth), length and scale the catalog gives a
// declared SQLite type.
struct CatalogType {
  std::string name;
  int length = 0;
  int scale = 0;
};
CatalogType CatalogTypeOf(const std::string& declared);

}  // namespace zds

#endif

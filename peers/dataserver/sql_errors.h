// SQLite's result codes and messages turned into the SQLCODEs and message tokens that the
// driver shows (-204 table not found, -206 column not found, -104 syntax, -803 duplicate
// key, ...). The table of the mapping is in the README.
#ifndef ZUKDATASRV_SQL_ERRORS_H
#define ZUKDATASRV_SQL_ERRORS_H

#include <string>

#include "outcome.h"

struct sqlite3;

namespace zds {

// The outcome of a failed SQLite call with extended result code rc and message text.
Outcome FromSqlite(int rc, const char* message);

// The same from the connection's last error.
Outcome FromSqlite(sqlite3* db, int rc);

// Gives the outcome (and each further message) every token its SQLCODE's message text names,
// so that no placeholder is left in the text the driver composes: a -551 names the session's
// user, the authority and the object, a -104 also what was expected, a -601 also the type.
void CompleteTokens(Outcome& o, const std::string& user);

}  // namespace zds

#endif

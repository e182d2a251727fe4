// One session's SQLite connection and the statements the driver prepared on it by name:
// preparing with descriptions of the result columns and parameters, executing with parameter
// sets, cursors that hand out their rows, and the unit of work (begun before the first
// statement that writes, ended by commit or rollback; rolled back when the session ends).
#ifndef ZUKDATASRV_SQL_ENGINE_H
#define ZUKDATASRV_SQL_ENGINE_H

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "captured_rows.h"
#include "column_types.h"
#include "outcome.h"
#include "procedures.h"
#include "values.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zds {

struct Statement {
  std::string name;
  std::string sql;  // UTF-8
  std::string keyword;
  enum class Special { None, Commit, Rollback } special = Special::None;
  sqlite3_stmt* stmt = nullptr;  // null for the COMMIT and ROLLBACK texts; for a CALL the
                                 // SELECT that reads its parameters back as one row
  const Procedure* procedure = nullptr;  // a CALL of a registered procedure
  // A CALL of a procedure with a result set: the query of its rows, the cursor the call opens.
  sqlite3_stmt* rows = nullptr;
  std::string callCursor;  // the cursor name the prepare gave
  std::vector<Described> result;  // a CALL's: empty until the call opened its result set
  std::vector<Described> params;
  // Cursor state.
  std::string cursor;
  bool open = false;
  bool atEnd = false;               // SQLite has no further row
  std::vector<uint8_t> pending;     // the next row message, encoded but not yet sent
  CapturedRows captured;            // rows read ahead of their encoding, behind `pending`
  // The next block of rows, encoded while the client takes the last one in (a cursor read one
  // block per fetch): the rows, their count, whether they end the data, and how the reading
  // ended (a failure is answered at the fetch that takes the block).
  struct ReadyBlock {
    bool ready = false;
    std::vector<uint8_t> rows;
    uint32_t count = 0;
    bool end = false;
    Outcome outcome;
  } ahead;

  // The SQLite statement whose rows the cursor hands out.
  sqlite3_stmt* cursorStmt() const { return rows != nullptr ? rows : stmt; }
};

class SqlEngine {
 public:
  SqlEngine() = default;
  ~SqlEngine();
  SqlEngine(const SqlEngine&) = delete;
  SqlEngine& operator=(const SqlEngine&) = delete;

  // Opens (creating when missing) the database file, with its catalog attached under the
  // catalog owner's name; user is the session's user (the creator of new tables).
  Outcome open(const std::string& path, const std::string& catalogOwner = "SYSQOR",
               const std::string& user = {});
  sqlite3* db() const { return db_; }

  // Prepares text under a statement name (replacing a statement of that name).
  Outcome prepare(const std::string& name, const std::string& sql, Statement*& out);
  Statement* find(const std::string& name);
  Statement* findCursor(const std::string& cursor);

  // Executes a statement that is no query, once per parameter set (none: once without);
  // errd[0] the sets processed, errd[2] the rows changed.
  Outcome execute(Statement& s, const std::vector<std::vector<Value>>& sets);

  // Runs a CALL with one parameter set: the procedure's values (input ones as given, output
  // ones set by it) are bound to the statement's SELECT, whose one row the reply carries. A
  // procedure with a result set then has its cursor open on the rows of that set (errd[2]
  // -1 says so), under the cursor name of the prepare.
  Outcome call(Statement& s, const std::vector<std::vector<Value>>& sets);

  // Opens the cursor of a query with one parameter set and reads ahead to its first row.
  Outcome openCursor(Statement& s, const std::string& cursor, const std::vector<Value>& args);

  // Moves the cursor to its next row: SQLITE_ROW, SQLITE_DONE or a failure in o.
  int next(Statement& s, Outcome& o);

  // Resets the cursor (a statement without an open cursor is left alone).
  void closeCursor(Statement& s);

  Outcome commit();
  Outcome rollback();
  bool inUnitOfWork() const;

  // Ends the statement that runs on the connection at once (from another thread), in a wait
  // for another session's unit of work too; cursors of other statements stay as they are.
  // The next request starts with resetInterrupt().
  void interrupt();
  void resetInterrupt();
  // While shielded, an interrupt does not end the statement that runs: a cursor read ahead
  // after its request sent its last reply, whose rows are kept for the next fetch, is not
  // that request's to break.
  void shieldInterrupt(bool on);

  // What the busy and progress handlers read: when the current busy wait began, and whether
  // an interrupt ends the running statement.
  struct BusyWait {
    std::chrono::steady_clock::time_point since{};
    std::atomic<bool> interrupted{false};
    std::atomic<bool> shielded{false};
  };

  // Closes every cursor, rolls back the open unit of work, finalizes and closes.
  void close();

 private:
  Outcome beginFor(sqlite3_stmt* stmt);
  Outcome prepareCall(Statement& s);
  Outcome runToEnd(Statement& s, int64_t& changes);
  void describe(Statement& s);
  ColumnType columnOf(const std::string& table, const std::string& column, bool& found) const;
  std::string columnAt(const std::string& table, int position) const;
  std::string withExactDecimals(const std::string& sql) const;
  void closeAllCursors();
  Outcome refreshCatalog();
  static int authorize(void* engine, int action, const char* a1, const char* a2,
                       const char* database, const char* trigger);

  sqlite3* db_ = nullptr;
  BusyWait busy_;
  std::string catalogOwner_;
  std::string user_;
  bool refreshing_ = false;  // the catalog is being rebuilt: its tables may change
  // What the authorizer last refused while a statement was prepared: the operation and the
  // object, the tokens of the -551 that follows.
  mutable std::string deniedOperation_, deniedObject_;
  std::map<std::string, std::unique_ptr<Statement>> statements_;
};

}  // namespace zds

#endif

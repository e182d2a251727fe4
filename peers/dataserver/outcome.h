// What one request's execution tells the driver in its SQL communication area: the SQLCODE,
// its message tokens, the sqlerrd counts, the warning flags, the detail code that a -9999
// carries in the reply's control block, and any further messages behind the first.
#ifndef ZUKDATASRV_OUTCOME_H
#define ZUKDATASRV_OUTCOME_H

#include <cstdint>
#include <string>
#include <vector>

namespace zds {

// SQLCODEs the server gives (besides those mapped from SQLite in sql_errors.cpp).
enum SqlCode : int32_t {
  kSqlOk = 0,
  kSqlNotFound = 100,
  kSqlSyntax = -104,
  kSqlUndefinedName = -204,
  kSqlUndefinedColumn = -206,
  kSqlValueTooLong = -302,
  kSqlBadMixedData = -191,
  kSqlBadHostType = -301,
  kSqlCursorNotOpen = -501,
  kSqlCursorOpen = -502,
  kSqlNotPrepared = -514,
  kSqlOverflow = -802,
  kSqlResource = -904,
  kSqlDeadlock = -911,
  kSqlTimeout = -913,
  kSqlSystem = -901,
  kSqlCancelled = -4911,
  kSqlDetail = -9999
};

struct Message {  // a further SQLCA behind the first
  int32_t sqlcode = 0;
  char mark = 'E';  // sqlwarn[0]: 'E' a further error, anything else a warning
  std::vector<std::string> tokens;
};

struct Outcome {
  int32_t sqlcode = 0;
  std::vector<std::string> tokens;  // UTF-8; converted to the server code page on the wire
  int32_t errd[6] = {0, 0, 0, 0, 0, 0};
  char warn[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  uint32_t detail = 0;       // CSF1 +32 with SQLCODE -9999
  uint32_t ext[2] = {0, 0};  // CSF1 +36, +40
  std::vector<Message> more;

  bool failed() const { return sqlcode < 0; }
  // A value was cut to fit its column: sqlwarn 0 and 1 become 'W'.
  void noteTruncation() { warn[0] = warn[1] = 'W'; }
};

inline Outcome Fail(int32_t code, std::vector<std::string> tokens = {}) {
  Outcome o;
  o.sqlcode = code;
  o.tokens = std::move(tokens);
  return o;
}

}  // namespace zds

#endif

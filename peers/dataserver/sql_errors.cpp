// The mapping from SQLite's failures to SQLCODEs. SQLite reports most SQL errors with the one
// code SQLITE_ERROR and a message, so the message's fixed openings pick the SQLCODE and the
// name that follows them becomes the token; constraint failures come with extended codes.
#include "sql_errors.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace zds {

namespace {

// The rest of msg behind prefix, or null when msg does not start with it.
const char* after(const char* msg, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return std::strncmp(msg, prefix, n) == 0 ? msg + n : nullptr;
}

// "near "X": syntax error" gives X.
std::string nearToken(const char* msg) {
  const char* p = after(msg, "near \"");
  if (p == nullptr) return {};
  const char* end = std::strstr(p, "\": syntax error");
  return end == nullptr ? std::string() : std::string(p, end);
}

struct Opening {
  const char* prefix;
  int32_t sqlcode;
  bool nameFollows;  // the rest of the message up to a blank is the token
};

const Opening kOpenings[] = {
    {"no such table: ", -204, true},
    {"no such view: ", -204, true},
    {"no such index: ", -204, true},
    {"no such column: ", -206, true},
    {"no such function: ", -440, true},
    {"ambiguous column name: ", -203, true},
    {"table ", -601, false},  // "table X already exists" (checked below)
    {"index ", -601, false},
    {"view ", -601, false},
    {"trigger ", -601, false},
};

// The object type of a -601, from the opening of SQLite's message.
std::string objectType(const char* prefix) {
  std::string type(prefix, std::strlen(prefix) - 1);
  for (char& c : type) c = static_cast<char>(c - 'a' + 'A');
  return type;
}

// How many tokens the message text of an SQLCODE names, with what stands in for those the
// failure did not give. Codes not listed name at most one token, or none.
struct TokenRule {
  int32_t sqlcode;
  size_t count;
  const char* fill[3];
};

const TokenRule kTokenRules[] = {
    {-104, 2, {"?", "a token that continues the statement", nullptr}},
    {-107, 2, {"?", "the allowed length", nullptr}},
    {-171, 2, {"?", "?", nullptr}},
    {-199, 2, {"?", "?", nullptr}},
    {-205, 2, {"?", "?", nullptr}},
    {-469, 2, {"?", "?", nullptr}},
    {-551, 3, {"?", "this operation", "this object"}},
    {-601, 2, {"?", "OBJECT", nullptr}},
    {-644, 2, {"?", "?", nullptr}},
};

// Codes whose text names exactly one token.
const int32_t kOneToken[] = {-60,  -102, -109, -113, -121, -125, -134, -150, -151, -156, -170, -203,
                             -204, -206, -208, -300, -301, -302, -303, -304, -305, -312, -405,
                             -407, -408, -420, -444, -504, -514, -517, -519, -530, -542, -607, -612,
                             -637, -638, -681, -682, -803, -804, -904, -4901};

Outcome fromMessage(const char* msg) {
  if (std::strstr(msg, "syntax error") != nullptr) {
    const std::string near = nearToken(msg);
    return Fail(kSqlSyntax, {near.empty() ? std::string(msg) : near});
  }
  if (std::strcmp(msg, "incomplete input") == 0) return Fail(kSqlSyntax, {"END OF STATEMENT"});
  for (const Opening& o : kOpenings) {
    const char* rest = after(msg, o.prefix);
    if (rest == nullptr) continue;
    if (o.nameFollows) return Fail(o.sqlcode, {rest});
    const char* exists = std::strstr(rest, " already exists");
    if (exists != nullptr) return Fail(o.sqlcode, {std::string(rest, exists), objectType(o.prefix)});
  }
  // "table T has 3 columns but 2 values were supplied", "2 values for 3 columns".
  if (std::strstr(msg, "values were supplied") != nullptr ||
      std::strstr(msg, " values for ") != nullptr)
    return Fail(-117, {msg});
  return Fail(kSqlSystem, {msg});
}

// "UNIQUE constraint failed: t.a" gives t.a.
std::string constraintToken(const char* msg) {
  const char* colon = std::strstr(msg, "failed: ");
  return colon == nullptr ? std::string(msg) : std::string(colon + 8);
}

}  // namespace

Outcome FromSqlite(int rc, const char* message) {
  const char* msg = message != nullptr ? message : "";
  switch (rc) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID:
      return Fail(-803, {constraintToken(msg)});
    case SQLITE_CONSTRAINT_NOTNULL:
      return Fail(-407, {constraintToken(msg)});
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return Fail(-530, {constraintToken(msg)});
    case SQLITE_CONSTRAINT_CHECK:
      return Fail(-545, {constraintToken(msg)});
    default:
      break;
  }
  switch (rc & 0xFF) {
    case SQLITE_ERROR:
      return fromMessage(msg);
    case SQLITE_CONSTRAINT:
      return Fail(-545, {constraintToken(msg)});
    case SQLITE_INTERRUPT:
      return Fail(kSqlCancelled);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Fail(kSqlTimeout, {msg});
    case SQLITE_MISMATCH:
      return Fail(-408, {msg});
    case SQLITE_RANGE:
      return Fail(-313, {msg});
    case SQLITE_TOOBIG:
      return Fail(kSqlValueTooLong, {msg});
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Fail(-551, {msg});
    case SQLITE_NOMEM:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
      return Fail(kSqlResource, {msg});
    default:
      return Fail(kSqlSystem, {msg});
  }
}

namespace {

void completeTokens(int32_t sqlcode, std::vector<std::string>& tokens, const std::string& user) {
  if (sqlcode == -551 && !tokens.empty() && tokens.size() < 3) {
    // SQLite's message tells what was refused: it stands for the authority.
    tokens.insert(tokens.begin(), user.empty() ? std::string("?") : user);
  }
  for (const TokenRule& r : kTokenRules) {
    if (r.sqlcode != sqlcode) continue;
    while (tokens.size() < r.count) tokens.emplace_back(r.fill[tokens.size()]);
    return;
  }
  for (const int32_t code : kOneToken) {
    if (code == sqlcode && tokens.empty()) tokens.emplace_back("?");
  }
}

}  // namespace

void CompleteTokens(Outcome& o, const std::string& user) {
  completeTokens(o.sqlcode, o.tokens, user);
  for (Message& m : o.more) completeTokens(m.sqlcode, m.tokens, user);
}

Outcome FromSqlite(sqlite3* db, int rc) {
  if (db == nullptr) return FromSqlite(rc, sqlite3_errstr(rc));
  const int extended = sqlite3_extended_errcode(db);
  return FromSqlite((extended & 0xFF) == (rc & 0xFF) ? extended : rc, sqlite3_errmsg(db));
}

}  // namespace zds

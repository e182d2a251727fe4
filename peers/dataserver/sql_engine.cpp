// The statements of one session live in SQLite prepared statements, found by the driver's
// statement names. A unit of work starts with BEGIN IMMEDIATE before the first statement that
// writes, so that reads outside one never hold a transaction open, and a session's writes
// wait for another's in a busy handler of its own instead of failing at once.
#include "sql_engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "catalog.h"
#include "decimal.h"
#include "sql_errors.h"
#include "sql_text.h"

namespace zds {

namespace {

// How long a session's write waits for another session's unit of work before it gives up
// (SQLCODE -913). SQLite's own busy time-out sleeps up to 100 ms between tries, so with many
// waiting writers the one whose sleep ends first wins and others can starve past any limit;
// short, even sleeps keep the waits close to first come, first served.
constexpr auto kBusyWait = std::chrono::seconds(60);

// How many virtual machine steps SQLite runs between two looks at the interrupt.
constexpr int kInterruptCheckSteps = 1000;

// The interrupt of the request that runs: it ends the statement the session's thread steps
// now, and only that one. (sqlite3_interrupt would end every statement of the connection that
// is active, a cursor left open by another statement included, and go on ending new ones until
// all of them are reset.)
int StopWhenInterrupted(void* wait) {
  const auto* w = static_cast<SqlEngine::BusyWait*>(wait);
  return w->interrupted.load(std::memory_order_acquire) && !w->shielded.load(std::memory_order_acquire) ? 1 : 0;
}

// An interrupted statement stops waiting at once, also inside a wait for another session's
// unit of work.
int WaitWhileBusy(void* wait, int tries) {
  auto* w = static_cast<SqlEngine::BusyWait*>(wait);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) w->since = now;
  const bool interrupted =
      w->interrupted.load(std::memory_order_acquire) && !w->shielded.load(std::memory_order_acquire);
  if (now - w->since >= kBusyWait || interrupted) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(tries < 20 ? 1 : 2));
  return 1;
}

bool onlyEnd(const char* tail) {
  for (; tail != nullptr && *tail != '\0'; ++tail)
    if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') return false;
  return true;
}

// COMMIT [WORK] or ROLLBACK [WORK] as the whole text.
Statement::Special specialOf(const std::string& sql) {
  const std::vector<Token> t = Tokenize(sql);
  std::vector<std::string> words;
  for (const Token& k : t)
    if (!(k.kind == Token::Op && k.text == ";")) words.push_back(k.kind == Token::Word ? k.text : "?");
  if (words.empty() || words.size() > 2 || (words.size() == 2 && words[1] != "WORK"))
    return Statement::Special::None;
  if (words[0] == "COMMIT") return Statement::Special::Commit;
  if (words[0] == "ROLLBACK") return Statement::Special::Rollback;
  return Statement::Special::None;
}

int32_t clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

SqlEngine::~SqlEngine() {
  close();
}

Outcome SqlEngine::open(const std::string& path, const std::string& catalogOwner,
                        const std::string& user) {
  close();
  const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    Outcome o = Fail(kSqlResource, {db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)});
    close();
    return o;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, WaitWhileBusy, &busy_);
  sqlite3_progress_handler(db_, kInterruptCheckSteps, StopWhenInterrupted, &busy_);
  sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  // Pages are read through a mapping of the file rather than a read call and a copy each.
  sqlite3_exec(db_, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
  catalogOwner_ = catalogOwner;
  user_ = user;
  refreshing_ = true;
  Outcome o = AttachCatalog(db_, path, catalogOwner_, user_);
  refreshing_ = false;
  if (o.failed()) {
    close();
    return o;
  }
  // From now on the catalog's derived tables change only through its rebuild.
  sqlite3_set_authorizer(db_, &SqlEngine::authorize, this);
  return o;
}

void SqlEngine::close() {
  if (db_ == nullptr) return;
  // The rollback of the session's end must not be interrupted itself.
  resetInterrupt();
  closeAllCursors();
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  for (auto& [name, s] : statements_) {
    sqlite3_finalize(s->stmt);
    sqlite3_finalize(s->rows);
  }
  statements_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

ColumnType SqlEngine::columnOf(const std::string& table, const std::string& column,
                               bool& found) const {
  const char* decl = nullptr;
  int notNull = 0;
  found = sqlite3_table_column_metadata(db_, nullptr, table.c_str(), column.c_str(), &decl,
                                        nullptr, &notNull, nullptr, nullptr) == SQLITE_OK;
  if (!found) return DefaultParameterType();
  ColumnType t = FromDeclaredType(decl != nullptr ? decl : "");
  t.nullable = notNull == 0;
  return t;
}

// The name of the column at that position of the table (empty when there is none).
std::string SqlEngine::columnAt(const std::string& table, int position) const {
  std::string column;
  sqlite3_stmt* info = nullptr;
  const std::string q = "SELECT name FROM pragma_table_info(?1) LIMIT 1 OFFSET ?2";
  if (sqlite3_prepare_v2(db_, q.c_str(), -1, &info, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(info, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(info, 2, position);
    if (sqlite3_step(info) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(info, 0);
      if (name != nullptr) column = reinterpret_cast<const char*>(name);
    }
  }
  sqlite3_finalize(info);
  return column;
}

// SQLite reads a numeric literal as a REAL of 15 significant digits. A literal an INSERT
// puts into a DECIMAL column that a REAL would round goes to SQLite as a BLOB of its text
// instead, the form a decimal parameter takes, so that it reads back digit for digit.
std::string SqlEngine::withExactDecimals(const std::string& sql) const {
  std::vector<LiteralUse> literals = InsertLiterals(sql);
  std::string out;
  size_t copied = 0;
  for (const LiteralUse& l : literals) {
    if (!AffinityRounds(l.text)) continue;
    const std::string column = !l.column.column.empty() ? l.column.column : columnAt(l.column.qualifier, l.column.position);
    if (column.empty()) continue;
    bool found = false;
    const ColumnType t = columnOf(l.column.qualifier, column, found);
    if (!found || t.sqltype != 484 /* DECIMAL */) continue;
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.append(sql, copied, l.begin - copied);
    out += "X'";
    for (const char c : l.text) {
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    out += "'";
    copied = l.end;
  }
  if (copied == 0) return sql;
  out.append(sql, copied, std::string::npos);
  return out;
}

void SqlEngine::describe(Statement& s) {
  const int n = sqlite3_column_count(s.stmt);
  const std::vector<std::string> exprs = SelectListExpressions(s.sql);
  for (int i = 0; i < n; ++i) {
    Described d;
    const char* name = sqlite3_column_name(s.stmt, i);
    d.name = name != nullptr ? name : "";
    const char* decl = sqlite3_column_decltype(s.stmt, i);
    if (decl != nullptr) {
      d.type = FromDeclaredType(decl);
      const char* table = sqlite3_column_table_name(s.stmt, i);
      const char* origin = sqlite3_column_origin_name(s.stmt, i);
      if (table != nullptr && origin != nullptr) {
        int notNull = 0;
        if (sqlite3_table_column_metadata(db_, sqlite3_column_database_name(s.stmt, i), table,
                                          origin, nullptr, nullptr, &notNull, nullptr,
                                          nullptr) == SQLITE_OK)
          d.type.nullable = notNull == 0;
      }
    } else {
      d.type = FromExpression(static_cast<size_t>(n) == exprs.size() ? exprs[i] : d.name);
    }
    s.result.push_back(std::move(d));
  }
  const int np = sqlite3_bind_parameter_count(s.stmt);
  const ParameterUse use = DescribeMarkers(s.sql);
  const bool usable = !use.named && static_cast<int>(use.markers.size()) == np;
  for (int k = 0; k < np; ++k) {
    Described d;
    d.type = DefaultParameterType();
    if (usable) {
      const ColumnRef& r = use.markers[k];
      std::vector<std::string> tables;
      if (!r.qualifier.empty()) {
        tables.push_back(use.tableOf(r.qualifier));
      } else {
        tables = use.tables;
      }
      for (const std::string& table : tables) {
        std::string column = r.column;
        if (column.empty() && r.position >= 0) column = columnAt(table, r.position);
        if (column.empty()) continue;
        bool found = false;
        const ColumnType t = columnOf(table, column, found);
        if (!found) continue;
        d.type = t;
        d.type.nullable = true;
        d.name = column;
        break;
      }
    }
    s.params.push_back(std::move(d));
  }
}

Outcome SqlEngine::prepare(const std::string& name, const std::string& sql, Statement*& out) {
  out = nullptr;
  if (auto it = statements_.find(name); it != statements_.end()) {
    sqlite3_finalize(it->second->stmt);
    sqlite3_finalize(it->second->rows);
    statements_.erase(it);
  }
  auto s = std::make_unique<Statement>();
  s->name = name;
  s->sql = sql;
  s->keyword = FirstKeyword(sql);
  s->special = specialOf(sql);
  if (s->keyword == "CALL") {
    const Outcome call = prepareCall(*s);
    if (call.failed()) return call;
  } else if (s->special == Statement::Special::None) {
    const char* tail = nullptr;
    const std::string run = withExactDecimals(sql);
    deniedOperation_.clear();
    const int rc = sqlite3_prepare_v3(db_, run.data(), static_cast<int>(run.size()), 0, &s->stmt,
                                      &tail);
    if (rc != SQLITE_OK) {
      Outcome failed = FromSqlite(db_, rc);
      if (failed.sqlcode == -551 && !deniedOperation_.empty())
        failed.tokens = {user_, deniedOperation_, deniedObject_};
      return failed;
    }
    if (s->stmt == nullptr) return Fail(kSqlSyntax, {"END OF STATEMENT"});
    if (!onlyEnd(tail)) {
      sqlite3_finalize(s->stmt);
      std::string rest(tail);
      rest.erase(0, rest.find_first_not_of(" \t\r\n;"));
      return Fail(kSqlSyntax, {rest.substr(0, 60)});
    }
    describe(*s);
  }
  Outcome o;
  o.errd[2] = static_cast<int32_t>(s->params.size());
  out = s.get();
  statements_[name] = std::move(s);
  return o;
}

// CALL [owner.]name [( ?, ... )]: a registered procedure whose every argument is a marker,
// one for each declared parameter. Its parameters are described as declared; the statement's
// SELECT of as many markers reads the values back as the reply's row.
Outcome SqlEngine::prepareCall(Statement& s) {
  std::string text = s.sql;
  size_t at = text.find_first_not_of(" \t\r\n(");
  at = at == std::string::npos ? text.size() : at + 4;  // behind CALL
  auto skip = [&] {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  };
  auto word = [&] {
    skip();
    const size_t from = at;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
    std::string w = text.substr(from, at - from);
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  };
  std::string owner, name = word();
  skip();
  if (at < text.size() && text[at] == '.') {
    ++at;
    owner = name;
    name = word();
  }
  if (name.empty()) return Fail(kSqlSyntax, {"CALL"});
  const Procedure* proc = nullptr;
  for (const Procedure& p : Procedures()) {
    if (p.name == name && (owner.empty() || p.owner == owner)) {
      proc = &p;
      break;
    }
  }
  if (proc == nullptr) return Fail(-440, {owner.empty() ? name : owner + "." + name});
  size_t markers = 0;
  skip();
  if (at < text.size() && text[at] == '(') {
    ++at;
    for (;;) {
      skip();
      if (at < text.size() && text[at] == ')' && markers == 0) break;
      if (at >= text.size() || text[at] != '?') return Fail(kSqlSyntax, {text.substr(at, 20)});
      ++at;
      ++markers;
      skip();
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      break;
    }
    if (at >= text.size() || text[at] != ')') return Fail(kSqlSyntax, {text.substr(at, 20)});
    ++at;
  }
  skip();
  while (at < text.size() && (text[at] == ';' || std::isspace(static_cast<unsigned char>(text[at])))) ++at;
  if (at != text.size()) return Fail(kSqlSyntax, {text.substr(at, 20)});
  if (markers != proc->params.size()) return Fail(-440, {proc->name});
  s.procedure = proc;
  for (const ProcedureParam& p : proc->params) s.params.push_back(Described{p.name, p.type});
  std::string select = "SELECT ";
  for (size_t i = 0; i < markers; ++i) select += (i == 0 ? "?" : ", ?");
  if (markers == 0) select += "NULL";
  int rc = sqlite3_prepare_v3(db_, select.data(), static_cast<int>(select.size()), 0, &s.stmt, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(db_, rc);
  if (proc->resultSets > 0 && !proc->resultQuery.empty()) {
    std::string query = proc->resultQuery;
    static const std::string kCatalog = "{CATALOG}";
    for (size_t k; (k = query.find(kCatalog)) != std::string::npos;) query.replace(k, kCatalog.size(), catalogOwner_);
    rc = sqlite3_prepare_v3(db_, query.data(), static_cast<int>(query.size()), 0, &s.rows, nullptr);
    if (rc != SQLITE_OK) {
      Outcome o = FromSqlite(db_, rc);
      sqlite3_finalize(s.stmt);
      s.stmt = nullptr;
      return o;
    }
  }
  return Outcome{};
}

Outcome SqlEngine::call(Statement& s, const std::vector<std::vector<Value>>& sets) {
  if (s.procedure == nullptr) return Fail(kSqlNotPrepared, {s.name});
  if (sets.size() > 1) return Fail(-313, {std::to_string(sets.size())});
  std::vector<Value> values = sets.empty() ? std::vector<Value>{} : sets[0];
  if (values.size() != s.procedure->params.size()) return Fail(-313, {std::to_string(values.size())});
  // A result set of an earlier call that was not closed ends with the new call.
  closeCursor(s);
  // What an output parameter brought is only room for its answer.
  for (size_t i = 0; i < values.size(); ++i)
    if (s.procedure->params[i].direction == 'O') values[i] = Value{};
  Outcome o = s.procedure->run(values);
  if (o.failed()) return o;
  sqlite3_reset(s.stmt);
  sqlite3_clear_bindings(s.stmt);
  if (!values.empty() && !BindValues(s.stmt, values, o)) return o;
  if (sqlite3_step(s.stmt) != SQLITE_ROW) return FromSqlite(db_, sqlite3_errcode(db_));
  o.errd[0] = 1;
  if (s.rows == nullptr) return o;
  // The result set: its query reads the parameters as the procedure left them.
  sqlite3_reset(s.rows);
  sqlite3_clear_bindings(s.rows);
  const size_t used = std::min<size_t>(values.size(), static_cast<size_t>(sqlite3_bind_parameter_count(s.rows)));
  if (used > 0 && !BindValues(s.rows, std::vector<Value>(values.begin(), values.begin() + used), o)) return o;
  const Outcome begun = beginFor(s.rows);
  if (begun.failed()) return begun;
  s.result = s.procedure->resultColumns;
  s.cursor = s.callCursor.empty() ? s.name : s.callCursor;
  s.open = true;
  s.atEnd = false;
  s.pending.clear();
  s.captured.clear();
  o.errd[2] = -1;
  return o;
}

Outcome SqlEngine::refreshCatalog() {
  refreshing_ = true;
  const Outcome o = RefreshCatalog(db_, catalogOwner_, user_);
  refreshing_ = false;
  return o;
}

int SqlEngine::authorize(void* engine, int action, const char* a1, const char* a2,
                         const char* database, const char*) {
  const auto* self = static_cast<const SqlEngine*>(engine);
  if (CatalogActionAllowed(action, a1, a2, database, self->catalogOwner_, self->refreshing_)) return SQLITE_OK;
  switch (action) {
    case SQLITE_INSERT: self->deniedOperation_ = "INSERT"; break;
    case SQLITE_UPDATE: self->deniedOperation_ = "UPDATE"; break;
    case SQLITE_DELETE: self->deniedOperation_ = "DELETE"; break;
    case SQLITE_DETACH: self->deniedOperation_ = "DETACH"; break;
    case SQLITE_ALTER_TABLE: self->deniedOperation_ = "ALTER"; break;
    case SQLITE_REINDEX: self->deniedOperation_ = "REINDEX"; break;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW: self->deniedOperation_ = "CREATE"; break;
    default: self->deniedOperation_ = "DROP"; break;
  }
  // The object: the table or index in its schema, or the schema itself (DETACH, ALTER).
  const char* name = action == SQLITE_ALTER_TABLE ? a2 : action == SQLITE_DETACH ? nullptr : a1;
  const char* schema = action == SQLITE_ALTER_TABLE || action == SQLITE_DETACH ? a1 : database;
  self->deniedObject_ = schema != nullptr ? schema : "";
  if (name != nullptr) self->deniedObject_ += (self->deniedObject_.empty() ? "" : ".") + std::string(name);
  for (char& c : self->deniedObject_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return SQLITE_DENY;
}

Statement* SqlEngine::find(const std::string& name) {
  auto it = statements_.find(name);
  return it == statements_.end() ? nullptr : it->second.get();
}

Statement* SqlEngine::findCursor(const std::string& cursor) {
  for (auto& [name, s] : statements_)
    if (s->open && s->cursor == cursor) return s.get();
  return nullptr;
}

Outcome SqlEngine::beginFor(sqlite3_stmt* stmt) {
  if (!sqlite3_get_autocommit(db_) || sqlite3_stmt_readonly(stmt)) return Outcome{};
  const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Outcome{} : FromSqlite(db_, rc);
}

Outcome SqlEngine::runToEnd(Statement& s, int64_t& changes) {
  const int64_t before = sqlite3_total_changes64(db_);
  int rc;
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
  }
  Outcome o;
  if (rc != SQLITE_DONE) o = FromSqlite(db_, rc);
  const std::string& k = s.keyword;
  if (k == "INSERT" || k == "UPDATE" || k == "DELETE" || k == "REPLACE") {
    changes = sqlite3_changes64(db_);
  } else if (k == "WITH") {
    changes = sqlite3_total_changes64(db_) - before;
  } else {
    changes = 0;
  }
  sqlite3_reset(s.stmt);
  return o;
}

Outcome SqlEngine::execute(Statement& s, const std::vector<std::vector<Value>>& sets) {
  if (s.special == Statement::Special::Commit) return commit();
  if (s.special == Statement::Special::Rollback) return rollback();
  closeCursor(s);
  sqlite3_reset(s.stmt);
  sqlite3_clear_bindings(s.stmt);
  if (sets.empty() && sqlite3_bind_parameter_count(s.stmt) > 0) return Fail(-313, {"0"});
  Outcome o = beginFor(s.stmt);
  if (o.failed()) return o;
  int64_t total = 0;
  const size_t rounds = sets.empty() ? 1 : sets.size();
  for (size_t k = 0; k < rounds; ++k) {
    int64_t changes = 0;
    if (sets.empty() || BindValues(s.stmt, sets[k], o)) o = runToEnd(s, changes);
    if (o.failed()) {
      o.errd[0] = clamp32(static_cast<int64_t>(k) + 1);
      o.errd[2] = clamp32(total);
      return o;
    }
    total += changes;
  }
  // The catalog follows the schema in the same unit of work.
  if (ChangesCatalog(s.keyword, s.sql)) {
    const Outcome refreshed = refreshCatalog();
    if (refreshed.failed()) return refreshed;
  }
  o.errd[0] = clamp32(static_cast<int64_t>(rounds));
  o.errd[2] = clamp32(total);
  return o;
}

Outcome SqlEngine::openCursor(Statement& s, const std::string& cursor,
                              const std::vector<Value>& args) {
  if (s.open) return Fail(kSqlCursorOpen, {cursor});
  // A CALL is executed; only its call opens its result set.
  if (s.stmt == nullptr || s.procedure != nullptr) return Fail(-507, {cursor});
  sqlite3_reset(s.stmt);
  sqlite3_clear_bindings(s.stmt);
  Outcome o;
  if (args.empty() && sqlite3_bind_parameter_count(s.stmt) > 0) return Fail(-313, {"0"});
  if (!args.empty() && !BindValues(s.stmt, args, o)) return o;
  o = beginFor(s.stmt);
  if (o.failed()) return o;
  s.cursor = cursor;
  s.open = true;
  s.atEnd = false;
  s.pending.clear();
  s.captured.clear();
  s.ahead.ready = false;
  return o;
}

int SqlEngine::next(Statement& s, Outcome& o) {
  if (s.atEnd) return SQLITE_DONE;
  const int rc = sqlite3_step(s.cursorStmt());
  if (rc == SQLITE_DONE) s.atEnd = true;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    o = FromSqlite(db_, rc);
    s.atEnd = true;
  }
  return rc;
}

void SqlEngine::closeCursor(Statement& s) {
  if (!s.open) return;
  if (s.cursorStmt() != nullptr) {
    sqlite3_reset(s.cursorStmt());
    sqlite3_clear_bindings(s.cursorStmt());
  }
  s.open = false;
  s.atEnd = false;
  s.pending.clear();
  s.captured.clear();
  s.ahead.ready = false;
}

void SqlEngine::closeAllCursors() {
  for (auto& [name, s] : statements_) closeCursor(*s);
}

Outcome SqlEngine::commit() {
  closeAllCursors();
  if (sqlite3_get_autocommit(db_)) return Outcome{};
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Outcome{} : FromSqlite(db_, rc);
}

Outcome SqlEngine::rollback() {
  closeAllCursors();
  if (sqlite3_get_autocommit(db_)) return Outcome{};
  const int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Outcome{} : FromSqlite(db_, rc);
}

bool SqlEngine::inUnitOfWork() const {
  return db_ != nullptr && !sqlite3_get_autocommit(db_);
}

void SqlEngine::interrupt() {
  busy_.interrupted.store(true, std::memory_order_release);
}

void SqlEngine::resetInterrupt() {
  busy_.interrupted.store(false, std::memory_order_release);
}

void SqlEngine::shieldInterrupt(bool on) {
  busy_.shielded.store(on, std::memory_order_release);
}

}  // namespace zds

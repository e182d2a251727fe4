// Fetch speed through unixODBC: reads one result set of four columns (an integer, a decimal,
// a varchar, a timestamp) through each data source given, one row per SQLFetch (the row array
// size stays 1), in three modes: every column bound as character data, the columns bound as
// their native C types (integers, doubles, character data for the rest), and every column read
// with SQLGetData as character data after each fetch. It prints the median and the best rows
// per second of the runs and the ratios of every source to the reference sources (psqlodbc and
// sqliteodbc). A rowset size can be asked for some sources as a reference. Every run checks
// the row count and the sum of the first column; a source that cannot connect, execute or
// fetch is shown with its ODBC diagnostics, and the program then ends with status 1.
//
//   fetch_bench --query SQL --rows N --sum S [--repeat R] [--rowset LABEL:N]...
//               [--runs-file FILE] (--source LABEL CONNECTION-STRING | --sources FILE)...
//   fetch_bench --summary FILE [--rows N]
//
// A sources file holds one "LABEL CONNECTION-STRING" a line ('#' starts a comment), so that
// passwords need not appear on a command line. --runs-file appends every run to a file, one
// line a run; --summary prints the table of such a file, so that runs made by several
// processes (a driver that reads its settings once per process) are reported together.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kColumns = 4;

struct Source {
  std::string label;
  std::string connection;
};

struct Options {
  std::string query;
  int64_t rows = -1;
  int64_t sum = 0;
  bool haveSum = false;
  int repeat = 1;
  std::vector<Source> sources;
  std::map<std::string, SQLULEN> rowsets;  // label -> rowset size of the reference runs
  std::string runsFile;  // every run is appended to it as a line, when set
};

enum class Mode { Char, Native, GetData };

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Char: return "char";
    case Mode::Native: return "native";
    default: return "getdata";
  }
}

constexpr Mode kModes[] = {Mode::Char, Mode::Native, Mode::GetData};

// What went wrong in a run: the step and the diagnostics of the handle that failed.
struct Failure {
  std::string step;
  std::vector<std::string> diagnostics;
  std::string state;  // the SQLSTATE of the first diagnostic, when there is one
};

struct RunResult {
  std::optional<Failure> failure;
  double seconds = 0;
  int64_t rows = 0;
  std::string described;  // the SQL types the driver describes, column by column
  std::string types;      // the C types bound
  std::string warning;  // the first SQL_SUCCESS_WITH_INFO diagnostic of a fetch, if any
};

// One line of the table: a source, a mode and a rowset size, the best of its runs and the rows
// per second of every run.
struct Measurement {
  std::string label;
  Mode mode;
  SQLULEN rowset;
  RunResult best;
  std::vector<double> rates;
};

std::vector<std::string> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<std::string> out;
  for (SQLSMALLINT i = 1; i <= 20; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    char line[SQL_MAX_MESSAGE_LENGTH + 64];
    std::snprintf(line, sizeof line, "[%s] native %d (0x%x): %s", reinterpret_cast<char*>(state),
                  static_cast<int>(native), static_cast<unsigned>(native),
                  reinterpret_cast<char*>(text));
    out.emplace_back(line);
  }
  if (out.empty()) out.emplace_back("(no diagnostic record)");
  return out;
}

Failure Fail(std::string step, SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, nullptr, 0, &length);
  return Failure{std::move(step), Diagnostics(type, handle), reinterpret_cast<char*>(state)};
}

// The SQLSTATEs of a conversion the driver does not make: the column is then read as
// character data.
bool Refusal(const std::string& state) {
  return state == "07006" || state == "HYC00" || state == "HY003" || state == "HY004";
}

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The C type a column is read as in native mode: a binary integer for integers, a double for
// decimals and floating point, character data for the rest (text and timestamps alike, so that
// every driver converts the same columns).
SQLSMALLINT NativeType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return SQL_C_SLONG;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
      return SQL_C_DOUBLE;
    default:
      return SQL_C_CHAR;
  }
}

const char* CTypeName(SQLSMALLINT c) {
  switch (c) {
    case SQL_C_SLONG: return "SLONG";
    case SQL_C_SBIGINT: return "SBIGINT";
    case SQL_C_DOUBLE: return "DOUBLE";
    case SQL_C_TYPE_TIMESTAMP: return "TIMESTAMP";
    default: return "CHAR";
  }
}

std::string SqlTypeName(SQLSMALLINT t) {
  switch (t) {
    case SQL_INTEGER: return "INTEGER";
    case SQL_SMALLINT: return "SMALLINT";
    case SQL_BIGINT: return "BIGINT";
    case SQL_DECIMAL: return "DECIMAL";
    case SQL_NUMERIC: return "NUMERIC";
    case SQL_DOUBLE: return "DOUBLE";
    case SQL_FLOAT: return "FLOAT";
    case SQL_CHAR: return "CHAR";
    case SQL_VARCHAR: return "VARCHAR";
    case SQL_LONGVARCHAR: return "LONGVARCHAR";
    case SQL_WVARCHAR: return "WVARCHAR";
    case SQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    default: return std::to_string(t);
  }
}

SQLLEN BufferWidth(SQLSMALLINT c, SQLULEN columnSize) {
  switch (c) {
    case SQL_C_SLONG: return sizeof(SQLINTEGER);
    case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
      // Room for any number or timestamp text, and for the column's own length.
      return static_cast<SQLLEN>(std::clamp<SQLULEN>(columnSize, 64, 4096) + 1);
  }
}

// The bound buffers of one run, column-wise: `rowset` values and indicators per column.
struct Bindings {
  SQLSMALLINT type[kColumns] = {};
  SQLLEN width[kColumns] = {};
  std::vector<char> data[kColumns];
  std::vector<SQLLEN> indicator[kColumns];
};

// Adds column 1's value of row `r` of the rowset to the sum; false when it is NULL or no
// integer.
bool AddFirstColumn(const Bindings& b, SQLULEN r, int64_t& sum) {
  const SQLLEN ind = b.indicator[0][r];
  if (ind == SQL_NULL_DATA) return false;
  const char* p = b.data[0].data() + r * static_cast<SQLULEN>(b.width[0]);
  switch (b.type[0]) {
    case SQL_C_SLONG: {
      SQLINTEGER v;
      std::memcpy(&v, p, sizeof v);
      sum += v;
      return true;
    }
    case SQL_C_SBIGINT: {
      SQLBIGINT v;
      std::memcpy(&v, p, sizeof v);
      sum += v;
      return true;
    }
    case SQL_C_DOUBLE: {
      SQLDOUBLE v;
      std::memcpy(&v, p, sizeof v);
      sum += static_cast<int64_t>(v);
      return true;
    }
    default: {
      const size_t n = ind >= 0 ? std::min<size_t>(static_cast<size_t>(ind),
                                                   static_cast<size_t>(b.width[0] - 1))
                                : std::strlen(p);
      int64_t v = 0;
      const char* begin = p;
      const char* end = p + n;
      while (begin < end && *begin == ' ') ++begin;
      while (end > begin && end[-1] == ' ') --end;
      const auto res = std::from_chars(begin, end, v);
      if (res.ec != std::errc() || res.ptr != end) return false;
      sum += v;
      return true;
    }
  }
}

// Describes and binds the four columns for the mode; the columns of the mask `asChar` (bit c for
// column c + 1) and any C type the driver refuses at binding fall back to character data.
std::optional<Failure> Bind(SQLHSTMT stmt, Mode mode, unsigned asChar, SQLULEN rowset,
                            Bindings& b, RunResult& r) {
  SQLSMALLINT count = 0;
  if (!Ok(SQLNumResultCols(stmt, &count))) return Fail("SQLNumResultCols", SQL_HANDLE_STMT, stmt);
  if (count != kColumns) {
    return Failure{"SQLNumResultCols",
                   {"the query has " + std::to_string(count) + " columns, not " +
                    std::to_string(kColumns)}};
  }
  for (int c = 0; c < kColumns; ++c) {
    SQLCHAR name[128];
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!Ok(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c + 1), name, sizeof name, &nameLength,
                           &sqlType, &size, &digits, &nullable))) {
      return Fail("SQLDescribeCol " + std::to_string(c + 1), SQL_HANDLE_STMT, stmt);
    }
    SQLSMALLINT cType =
        mode != Mode::Native || (asChar & (1u << c)) != 0 ? SQL_C_CHAR : NativeType(sqlType);
    for (;;) {
      b.type[c] = cType;
      b.width[c] = BufferWidth(cType, size);
      b.data[c].assign(rowset * static_cast<SQLULEN>(b.width[c]), 0);
      b.indicator[c].assign(rowset, 0);
      if (mode == Mode::GetData) break;  // read with SQLGetData after each fetch
      const SQLRETURN rc = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), cType,
                                      b.data[c].data(), b.width[c], b.indicator[c].data());
      if (Ok(rc)) break;
      if (cType == SQL_C_CHAR) return Fail("SQLBindCol " + std::to_string(c + 1), SQL_HANDLE_STMT, stmt);
      cType = SQL_C_CHAR;
    }
    if (c > 0) {
      r.described += ' ';
      r.types += ' ';
    }
    r.described += SqlTypeName(sqlType);
    r.types += CTypeName(cType);
  }
  return std::nullopt;
}

// One read of the whole result set: execute, bind, fetch to the end, close. The time runs from
// the execute to the end of the data, since some drivers read the whole result at the execute.
RunResult Run(SQLHDBC dbc, const Options& o, Mode mode, unsigned asChar, SQLULEN rowset) {
  RunResult r;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    r.failure = Fail("SQLAllocHandle(STMT)", SQL_HANDLE_DBC, dbc);
    return r;
  }
  SQLULEN fetched = 0;
  if (rowset > 1) {
    if (!Ok(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0)) ||
        !Ok(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0))) {
      r.failure = Fail("SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE)", SQL_HANDLE_STMT, stmt);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      return r;
    }
  }
  Bindings b;
  int64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(o.query.c_str())),
                               SQL_NTS);
  if (!Ok(rc)) {
    r.failure = Fail("SQLExecDirect", SQL_HANDLE_STMT, stmt);
  } else {
    r.failure = Bind(stmt, mode, asChar, rowset, b, r);
  }
  while (!r.failure) {
    rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) {
      r.failure = Fail("SQLFetch after " + std::to_string(r.rows) + " rows", SQL_HANDLE_STMT, stmt);
      break;
    }
    if (rc == SQL_SUCCESS_WITH_INFO && r.warning.empty()) {
      r.warning = Diagnostics(SQL_HANDLE_STMT, stmt).front();
    }
    if (mode == Mode::GetData) {
      for (int c = 0; c < kColumns && !r.failure; ++c) {
        rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), b.type[c], b.data[c].data(),
                        b.width[c], b.indicator[c].data());
        if (!Ok(rc)) {
          r.failure = Fail("SQLGetData " + std::to_string(c + 1) + " after " +
                               std::to_string(r.rows) + " rows",
                           SQL_HANDLE_STMT, stmt);
        }
      }
      if (r.failure) break;
    }
    const SQLULEN n = rowset > 1 ? fetched : 1;
    for (SQLULEN i = 0; i < n; ++i) {
      if (!AddFirstColumn(b, i, sum)) {
        r.failure = Failure{"check", {"column 1 of row " + std::to_string(r.rows + 1) +
                                      " is NULL or not an integer"}};
        break;
      }
      ++r.rows;
    }
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SQLCloseCursor(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (!r.failure && o.rows >= 0 && r.rows != o.rows) {
    r.failure = Failure{"check", {"read " + std::to_string(r.rows) + " rows, expected " +
                                  std::to_string(o.rows)}};
  }
  if (!r.failure && o.haveSum && sum != o.sum) {
    r.failure = Failure{"check", {"the sum of column 1 is " + std::to_string(sum) + ", expected " +
                                  std::to_string(o.sum)}};
  }
  return r;
}

// The columns whose native C type the driver refuses at the fetch (a driver may check the
// conversion only then): the first row read with SQLGetData, column by column, in its native
// type. A mask as Bind takes it.
unsigned RefusedColumns(SQLHDBC dbc, const Options& o) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return 0;
  unsigned mask = 0;
  SQLSMALLINT count = 0;
  if (Ok(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(o.query.c_str())),
                       SQL_NTS)) &&
      Ok(SQLNumResultCols(stmt, &count)) && count == kColumns && Ok(SQLFetch(stmt))) {
    for (int c = 0; c < kColumns; ++c) {
      SQLCHAR name[128];
      SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!Ok(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c + 1), name, sizeof name,
                             &nameLength, &sqlType, &size, &digits, &nullable))) {
        break;
      }
      const SQLSMALLINT cType = NativeType(sqlType);
      if (cType == SQL_C_CHAR) continue;
      alignas(8) char value[64];
      SQLLEN indicator = 0;
      if (!Ok(SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), cType, value, sizeof value,
                         &indicator)) &&
          Refusal(Fail("", SQL_HANDLE_STMT, stmt).state)) {
        mask |= 1u << c;
      }
    }
  }
  SQLCloseCursor(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return mask;
}

// A data source's connection and what was learnt of it.
struct Connection {
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::optional<Failure> failure;  // of the connect
  unsigned asChar = 0;             // columns whose native type the driver refused at the fetch
  bool probed = false;
};

Connection Connect(SQLHENV env, const Source& s) {
  Connection c;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &c.dbc))) {
    c.failure = Fail("SQLAllocHandle(DBC)", SQL_HANDLE_ENV, env);
    c.dbc = SQL_NULL_HDBC;
  } else if (!Ok(SQLDriverConnect(c.dbc, nullptr,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.connection.c_str())),
                                  SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    c.failure = Fail("SQLDriverConnect", SQL_HANDLE_DBC, c.dbc);
  }
  return c;
}

void Disconnect(Connection& c) {
  if (c.dbc == SQL_NULL_HDBC) return;
  if (!c.failure) SQLDisconnect(c.dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, c.dbc);
  c.dbc = SQL_NULL_HDBC;
}

double RowsPerSecond(const RunResult& r) { return r.seconds > 0 ? r.rows / r.seconds : 0; }

// One run of a measurement, kept when it is the first or the fastest. A native type refused at
// the first fetch sends the columns found refused to character data, and the run is made again.
void RunOnce(Connection& c, const Options& o, Measurement& m, int& runs) {
  RunResult r = Run(c.dbc, o, m.mode, c.asChar, m.rowset);
  if (r.failure && m.mode == Mode::Native && !c.probed && r.rows == 0 &&
      r.failure->step.rfind("SQLFetch", 0) == 0 && Refusal(r.failure->state)) {
    c.probed = true;
    c.asChar = RefusedColumns(c.dbc, o);
    if (c.asChar != 0) r = Run(c.dbc, o, m.mode, c.asChar, m.rowset);
  }
  if (r.failure || runs == 0 || r.seconds < m.best.seconds) m.best = r;
  if (!r.failure) m.rates.push_back(RowsPerSecond(r));
  ++runs;
}

// Every measurement: for each source each mode one row per fetch, then its reference rowset if
// asked. The runs go round all of them `repeat` times, so that a passing load on the machine
// falls on every source alike; a measurement that fails is not run again.
std::vector<Measurement> MeasureAll(SQLHENV env, const Options& o) {
  std::vector<Connection> connections;
  for (const auto& s : o.sources) connections.push_back(Connect(env, s));
  std::vector<Measurement> all;
  std::vector<size_t> owner;
  for (size_t i = 0; i < connections.size(); ++i) {
    std::vector<std::pair<Mode, SQLULEN>> plan = {{Mode::Char, 1}, {Mode::Native, 1}, {Mode::GetData, 1}};
    if (auto it = o.rowsets.find(o.sources[i].label); it != o.rowsets.end()) {
      plan.emplace_back(Mode::Char, it->second);
      plan.emplace_back(Mode::Native, it->second);
    }
    for (const auto& [mode, rowset] : plan) {
      all.push_back(Measurement{o.sources[i].label, mode, rowset, {}});
      all.back().best.failure = connections[i].failure;
      owner.push_back(i);
    }
  }
  std::vector<int> runs(all.size(), 0);
  for (int round = 1; round <= o.repeat; ++round) {
    for (size_t k = 0; k < all.size(); ++k) {
      if (!all[k].best.failure) RunOnce(connections[owner[k]], o, all[k], runs[k]);
    }
    std::fprintf(stderr, "fetch_bench: round %d of %d done\n", round, o.repeat);
  }
  for (auto& c : connections) Disconnect(c);
  return all;
}

bool ParseInt(const std::string& s, int64_t& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Best(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

const Measurement* Find(const std::vector<Measurement>& all, const std::string& label, Mode mode) {
  for (const auto& m : all) {
    if (m.label == label && m.mode == mode && m.rowset == 1) return &m;
  }
  return nullptr;
}

// The table of every measurement (median and best of its runs) and the ratios of every source
// to the reference sources (psqlodbc and sqliteodbc when present, else the first source).
bool Report(const std::vector<Measurement>& all, int64_t rows) {
  std::printf("\nfetch speed: %lld rows, time from SQLExecDirect to SQL_NO_DATA, rows/s\n\n",
              static_cast<long long>(rows));
  std::printf("%-14s %-8s %7s %5s %12s %12s  %-29s %s\n", "source", "mode", "rowset", "runs",
              "median", "best", "C types bound", "SQL types described");
  bool allOk = true;
  std::vector<std::string> labels;
  for (const auto& m : all) {
    if (std::find(labels.begin(), labels.end(), m.label) == labels.end()) labels.push_back(m.label);
    if (m.best.failure) allOk = false;
    if (m.rates.empty()) {
      std::printf("%-14s %-8s %7llu %5d %12s %12s  failed at %s\n", m.label.c_str(),
                  ModeName(m.mode), static_cast<unsigned long long>(m.rowset), 0, "-", "-",
                  m.best.failure ? m.best.failure->step.c_str() : "?");
    } else {
      std::printf("%-14s %-8s %7llu %5zu %12.0f %12.0f  %-29s %s%s\n", m.label.c_str(),
                  ModeName(m.mode), static_cast<unsigned long long>(m.rowset), m.rates.size(),
                  Median(m.rates), Best(m.rates), m.best.types.c_str(), m.best.described.c_str(),
                  m.best.failure ? "  (a run failed)" : "");
    }
  }
  std::vector<std::string> references;
  for (const char* r : {"psqlodbc", "sqliteodbc"}) {
    if (std::find(labels.begin(), labels.end(), r) != labels.end()) references.emplace_back(r);
  }
  if (references.empty() && !labels.empty()) references.push_back(labels.front());
  bool header = false;
  for (const auto& subject : labels) {
    for (const auto& reference : references) {
      if (subject == reference || std::find(references.begin(), references.end(), subject) !=
                                      references.end()) {
        continue;
      }
      if (!header) {
        std::printf("\nratios of rows/s, one row per SQLFetch: median (best)\n\n%-28s", "");
        for (Mode mode : kModes) std::printf(" %16s", ModeName(mode));
        std::printf("\n");
        header = true;
      }
      std::printf("%-28s", (subject + " / " + reference).c_str());
      for (Mode mode : kModes) {
        const Measurement* x = Find(all, subject, mode);
        const Measurement* y = Find(all, reference, mode);
        if (x && y && !x->rates.empty() && !y->rates.empty()) {
          char cell[40];
          std::snprintf(cell, sizeof cell, "%.2f (%.2f)", Median(x->rates) / Median(y->rates),
                        Best(x->rates) / Best(y->rates));
          std::printf(" %16s", cell);
        } else {
          std::printf(" %16s", "n/a");
        }
      }
      std::printf("\n");
    }
  }
  bool notes = false;
  for (const auto& m : all) {
    if (!m.best.failure && m.best.warning.empty()) continue;
    if (!notes) std::printf("\n");
    notes = true;
    std::printf("%s %s rowset %llu: ", m.label.c_str(), ModeName(m.mode),
                static_cast<unsigned long long>(m.rowset));
    if (m.best.failure) {
      std::printf("FAILED at %s\n", m.best.failure->step.c_str());
      for (const auto& d : m.best.failure->diagnostics) std::printf("    %s\n", d.c_str());
    } else {
      std::printf("warning on a fetch: %s\n", m.best.warning.c_str());
    }
  }
  return allOk;
}

// Appends every run of the measurements to a file, one line a run: label, mode, rowset, rows
// per second (or "failed" and the step), C types, SQL types, tab-separated.
bool AppendRuns(const std::string& file, const std::vector<Measurement>& all) {
  FILE* f = std::fopen(file.c_str(), "a");
  if (f == nullptr) return false;
  for (const auto& m : all) {
    for (double rate : m.rates) {
      std::fprintf(f, "%s\t%s\t%llu\t%.0f\t%s\t%s\n", m.label.c_str(), ModeName(m.mode),
                   static_cast<unsigned long long>(m.rowset), rate, m.best.types.c_str(),
                   m.best.described.c_str());
    }
    if (m.best.failure) {
      std::fprintf(f, "%s\t%s\t%llu\tfailed\t%s\t\n", m.label.c_str(), ModeName(m.mode),
                   static_cast<unsigned long long>(m.rowset), m.best.failure->step.c_str());
    }
  }
  return std::fclose(f) == 0;
}

// The measurements of a file of runs (AppendRuns), in the order they first appear.
bool ReadRuns(const std::string& file, std::vector<Measurement>& all) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
      const size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (f.size() < 5) continue;
    Mode mode = Mode::Char;
    for (Mode m : kModes) {
      if (f[1] == ModeName(m)) mode = m;
    }
    int64_t rowset = 0;
    if (!ParseInt(f[2], rowset)) continue;
    Measurement* m = nullptr;
    for (auto& x : all) {
      if (x.label == f[0] && x.mode == mode && x.rowset == static_cast<SQLULEN>(rowset)) m = &x;
    }
    if (m == nullptr) {
      all.push_back(Measurement{f[0], mode, static_cast<SQLULEN>(rowset), {}, {}});
      m = &all.back();
    }
    if (f[3] == "failed") {
      m->best.failure = Failure{f[4], {}, {}};
      continue;
    }
    m->rates.push_back(std::strtod(f[3].c_str(), nullptr));
    m->best.types = f[4];
    if (f.size() > 5) m->best.described = f[5];
  }
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "fetch_bench: %s\n"
               "usage: fetch_bench --query SQL --rows N --sum S [--repeat R] [--rowset LABEL:N]...\n"
               "                   [--runs-file FILE] (--source LABEL CONNECTION-STRING | --sources FILE)...\n"
               "       fetch_bench --summary FILE [--rows N]\n",
               why);
  return 2;
}

// Reads "LABEL CONNECTION-STRING" lines; false (with the reason) when the file cannot be read
// or a line has no connection string.
bool ReadSources(const std::string& file, std::vector<Source>& out, std::string& why) {
  std::ifstream in(file);
  if (!in) {
    why = "cannot read the sources file " + file;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t gap = line.find_first_of(" \t", first);
    const size_t conn = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    if (conn == std::string::npos) {
      why = file + ":" + std::to_string(number) + ": a label without a connection string";
      return false;
    }
    out.push_back({line.substr(first, gap - first), line.substr(conn)});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string summary;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : nullptr; };
    int64_t n = 0;
    if (a == "--query" && value(1)) {
      o.query = argv[++i];
    } else if (a == "--rows" && value(1) && ParseInt(value(1), n) && n >= 0) {
      o.rows = n;
      ++i;
    } else if (a == "--sum" && value(1) && ParseInt(value(1), n)) {
      o.sum = n;
      o.haveSum = true;
      ++i;
    } else if (a == "--repeat" && value(1) && ParseInt(value(1), n) && n >= 1 && n <= 100) {
      o.repeat = static_cast<int>(n);
      ++i;
    } else if (a == "--rowset" && value(1)) {
      const std::string v = argv[++i];
      const size_t colon = v.rfind(':');
      if (colon == std::string::npos || !ParseInt(v.substr(colon + 1), n) || n < 1 || n > 100000) {
        return Usage("--rowset takes LABEL:N with N from 1 to 100000");
      }
      o.rowsets[v.substr(0, colon)] = static_cast<SQLULEN>(n);
    } else if (a == "--source" && value(1) && value(2)) {
      o.sources.push_back({argv[i + 1], argv[i + 2]});
      i += 2;
    } else if (a == "--runs-file" && value(1)) {
      o.runsFile = argv[++i];
    } else if (a == "--summary" && value(1)) {
      summary = argv[++i];
    } else if (a == "--sources" && value(1)) {
      std::string why;
      if (!ReadSources(argv[++i], o.sources, why)) return Usage(why.c_str());
    } else {
      return Usage(("bad argument: " + a).c_str());
    }
  }
  if (!summary.empty()) {
    std::vector<Measurement> all;
    if (!ReadRuns(summary, all)) return Usage(("cannot read the runs file " + summary).c_str());
    return Report(all, o.rows) ? 0 : 1;
  }
  if (o.query.empty() || o.rows < 0 || o.sources.empty()) {
    return Usage("--query, --rows and at least one source are needed");
  }

  SQLHENV env = SQL_NULL_HENV;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
      !Ok(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    std::fprintf(stderr, "fetch_bench: no ODBC environment\n");
    return 1;
  }
  const std::vector<Measurement> all = MeasureAll(env, o);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (!o.runsFile.empty() && !AppendRuns(o.runsFile, all)) {
    std::fprintf(stderr, "fetch_bench: cannot append to %s\n", o.runsFile.c_str());
    return 1;
  }
  return Report(all, o.rows) ? 0 : 1;
}

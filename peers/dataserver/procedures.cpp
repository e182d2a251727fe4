// The procedures the server offers. Each is registered once, in code: its parameters as the
// catalog lists them, its result set and the function that runs it.
#include "procedures.h"

#include <cctype>

namespace zds {

namespace {

// The most rows ZUK.COUNT_TO makes.
constexpr int64_t kMostCountedRows = 10000000;

ColumnType typeOf(const char* declared) {
  return FromDeclaredType(declared);
}

// A result column that is never NULL.
Described column(const char* name, const char* declared) {
  ColumnType t = FromDeclaredType(declared);
  t.nullable = false;
  return Described{name, t};
}

Value textValue(std::string s) {
  Value v;
  v.kind = Value::Text;
  v.s = std::move(s);
  return v;
}

Value intValue(int64_t i) {
  Value v;
  v.kind = Value::Int;
  v.i = i;
  return v;
}

// Reads a number as an integer. A Real loses its fraction toward zero (2.9 gives 2, -2.9 gives
// -2); any other kind, NULL included, returns false and leaves `out` alone.
bool asInt(const Value& v, int64_t& out) {
  if (v.kind == Value::Int) {
    out = v.i;
    return true;
  }
  if (v.kind == Value::Real) {
    out = static_cast<int64_t>(v.d);
    return true;
  }
  return false;
}

// Each entry is filled by position in the field order of Procedure, and each function indexes its
// values in the order of the parameter list. Moving a parameter therefore means changing the
// indexes in the function and any ?n marker in the query.
std::vector<Procedure> build() {
  std::vector<Procedure> list;
  list.push_back(Procedure{
      "ZUK", "ADD_INTEGERS", "The sum of two integers",
      {{"FIRST", 'P', typeOf("INTEGER")}, {"SECOND", 'P', typeOf("INTEGER")},
       {"TOTAL", 'O', typeOf("INTEGER")}},
      0,
      {},
      {},
      [](std::vector<Value>& v) -> Outcome {
        int64_t a = 0, b = 0;
        // The size test stands first so that v[0] and v[1] are not touched when too few values
        // came.
        if (v.size() != 3 || !asInt(v[0], a) || !asInt(v[1], b)) return Fail(-420, {"FIRST"});
        // Added in 64 bits so that leaving the INTEGER range can be seen: 2147483647 + 1 gives
        // 2147483648, which is answered with kSqlOverflow instead of a wrapped total.
        const int64_t sum = a + b;
        if (sum > INT32_MAX || sum < INT32_MIN) return Fail(kSqlOverflow);
        v[2] = intValue(sum);
        return Outcome{};
      }});
  list.push_back(Procedure{
      "ZUK", "UPPER_TEXT", "The text in upper case, in place",
      {{"TEXT", 'B', typeOf("VARCHAR(254)")}},
      0,
      {},
      {},
      [](std::vector<Value>& v) -> Outcome {
        if (v.size() != 1) return Fail(-313, {"1"});
        // NULL in gives NULL out, with success.
        if (v[0].kind == Value::Null) return Outcome{};
        std::string s = v[0].s;
        // toupper is defined only for unsigned char values and EOF, so a byte above 0x7F must be
        // cast before the call where char is signed.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        v[0] = textValue(std::move(s));
        return Outcome{};
      }});
  list.push_back(Procedure{
      "ZUK", "SERVER_INFO", "The server's version; one result set of the catalog's tables",
      {{"VERSION", 'O', typeOf("VARCHAR(20)")}, {"RELEASE", 'O', typeOf("SMALLINT")}},
      1,
      {column("CREATOR", "VARCHAR(128)"),
       column("NAME", "VARCHAR(128)"),
       column("TYPE", "CHAR(1)")},
      "SELECT RTRIM(CREATOR), RTRIM(NAME), TYPE FROM {CATALOG}.SYSTABLES ORDER BY 1, 2",
      [](std::vector<Value>& v) -> Outcome {
        if (v.size() != 2) return Fail(-313, {"2"});
        v[0] = textValue("09.05.0000");
        v[1] = intValue(1);
        return Outcome{};
      }});
  // The query's ?1 is LAST. Its first SELECT has a WHERE of its own so that LAST = 0 yields no
  // rows instead of a lone 1; LAST = 3 yields 1, 2, 3 with labels "row 1" to "row 3".
  list.push_back(Procedure{
      "ZUK", "COUNT_TO", "The numbers 1 to LAST as a result set, and how many they are",
      {{"LAST", 'P', typeOf("INTEGER")}, {"HOW_MANY", 'O', typeOf("INTEGER")}},
      1,
      {column("N", "INTEGER"), column("LABEL", "VARCHAR(20)")},
      "WITH RECURSIVE r(n) AS (SELECT 1 WHERE ?1 >= 1 UNION ALL SELECT n + 1 FROM r WHERE n < ?1) "
      "SELECT n, 'row ' || n FROM r",
      [](std::vector<Value>& v) -> Outcome {
        int64_t last = 0;
        if (v.size() != 2 || !asInt(v[0], last)) return Fail(-420, {"LAST"});
        // Refused here, before the query makes its rows: 10000000 still passes, 10000001 does not.
        if (last > kMostCountedRows) return Fail(kSqlOverflow);
        // A LAST below 1 counts as 0, in step with the empty result set.
        v[1] = intValue(last < 1 ? 0 : last);
        return Outcome{};
      }});
  return list;
}

}  // namespace

const std::vector<Procedure>& Procedures() {
  // Built on the first call, which C++ makes safe between threads, and not changed afterwards, so
  // pointers into it stay valid.
  static const std::vector<Procedure> list = build();
  return list;
}

// Compares exactly, so "zuk" does not find "ZUK". The result points into the shared list and is
// not the caller's to free.
const Procedure* FindProcedure(const std::string& owner, const std::string& name) {
  for (const Procedure& p : Procedures())
    if (p.owner == owner && p.name == name) return &p;
  return nullptr;
}

}  // namespace zds

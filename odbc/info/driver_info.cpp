// SQLGetInfo: fixed answers by information type (strings, 16-bit and 32-bit values) and the
// few that come from the connection (data source, user, server version, cursor behaviour at
// commit and rollback), which need a connected connection.
#include "odbc/info/driver_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "odbc/api/char_result.h"
#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeNotConnected = 0x560018;
constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeBadLength = 0x560074;
constexpr uint32_t kNativeBadInfoType = 0x560064;

// Adjacent literals join into one string, so every line but the last needs its closing comma;
// without it two keywords would merge.
constexpr const char* kKeywords =
    "ADD,ALL,ALTER,AND,ANY,AS,AUDIT,BETWEEN,BIND,BUFFERPOOL,BY,CALL,CAPTURE,CHAR,CHARACTER,"
    "CHECK,CLUSTER,COLLECTION,COLUMN,CONCAT,CONSTRAINT,COUNT,CURRENT,CURRENT DATE,CURRENT TIME,"
    "CURRENT TIMESTAMP,CURSOR,DATABASE,DAY,DAYS,DEFAULT,DELETE,DESCRIPTOR,DISTINCT,DOUBLE,DROP,"
    "EDITPROC,ERASE,ESCAPE,EXCEPT,EXECUTE,EXISTS,FIELDPROC,FOR,FROM,FULL,GO,GOTO,GRANT,GROUP,"
    "HAVING,HOUR,HOURS,IMMEDIATE,IN,INDEX,INNER,INOUT,INSERT,INTO,IS,JOIN,KEY,LEFT,LIKE,LOCKMAX,"
    "LOCKSIZE,MICROSECOND,MICROSECONDS,MINUTE,MINUTES,MONTH,MONTHS,NOT,NULL,NUMPARTS,OBID,OF,ON,"
    "OPTIMIZE,OR,ORDER,OUT,OUTER,PACKAGE,PART,PLAN,PRECISION,PRIQTY,PRIVILEGES,PROGRAM,"
    "REFERENCES,RIGHT,SECOND,SECONDS,SECQTY,SELECT,SET,SOME,STOGROUP,SUBPAGES,SYNONYM,TABLE,"
    "TABLESPACE,TO,UNION,UNIQUE,UPDATE,USER,USING,VALIDPROC,VALUES,VCAT,VIEW,VOLUMES,WHERE,WITH,"
    "YEAR,YEARS";

struct StringAnswer {
  uint16_t type;
  const char* text;
};

// The table is searched from start to end, so its entries need no order. A type must not also
// stand in a number table, because those are searched first and would win.
constexpr StringAnswer kStrings[] = {
    {6, "Lumivane Vantrel ODBC Driver"}, {7, "11.03.0000"}, {11, "N"}, {13, "Data Server"},
    {17, "Lumivane Vantrel Zelmora"}, {19, "N"}, {20, "Y"}, {21, "Y"}, {25, "N"}, {27, "N"},
    {29, "\""}, {36, "N"}, {37, "N"}, {38, "Y"}, {39, "Authorization ID"},
    {40, "Stored Procedure"}, {45, "Table"}, {73, "N"}, {77, "03.51"}, {87, "Y"},
    {89, kKeywords}, {90, "Y"}, {94, "_$#@"}, {103, "Y"}, {111, "N"}, {113, "N"},
    {10000, "1995"}, {10002, "Y"}, {10003, "N"}, {10004, "EBCDIC"},
    // SQL_SEARCH_PATTERN_ESCAPE: the catalog functions' pattern arguments take '\' before a
    // '%' or '_' that stands for itself.
    {14, "\\"}};

// These types have an empty answer and are kept apart so that StoreEmpty can serve them without
// any diagnostic. Dropped from here, they would end in HY024 as unknown types.
constexpr uint16_t kEmptyStrings[] = {16, 41, 42};

struct NumberAnswer {
  uint16_t type;
  uint32_t value;
};

// The table decides how many bytes the application's buffer receives: two for an entry here, four
// for one in kLongs. Moving a type between them changes what is written. The 30 for type 31, the
// longest cursor name, has to agree with the limit that SetCursorName enforces.
constexpr NumberAnswer kShorts[] = {
    {0, 0},   {1, 0},   {9, 1},    {12, 1},  {15, 0},  {22, 0},  {28, 1},  {30, 30},
    {31, 30}, {32, 8},  {33, 18},  {34, 0},  {35, 18}, {46, 1},  {74, 2},  {75, 1},
    {84, 0},  {85, 1},  {88, 1},   {93, 1},  {97, 0},  {98, 0},  {99, 0},  {100, 0},
    {101, 0}, {106, 15}, {107, 0}, {114, 0}, {116, 0}, {10005, 30}};

constexpr NumberAnswer kLongs[] = {
    {8, 1},       {26, 1},       {43, 0},     {44, 1},     {48, 1},      {49, 0},
    {50, 0x4811}, {51, 0},       {52, 0xE0000}, {53, 0},   {54, 0},      {55, 0},
    {56, 0xB9},   {57, 1},       {58, 0xBB},  {59, 0xB9},  {60, 0xB9},   {61, 0xB9},
    {62, 1},      {63, 0},       {64, 0xB9},  {65, 0xB9},  {66, 1},      {67, 1},
    {68, 0},      {69, 0},       {70, 1},     {71, 0},     {72, 1},      {78, 0},
    {79, 0},      {80, 0},       {81, 11},    {82, 0},     {83, 0},      {86, 0},
    {91, 31},     {92, 0},       {95, 15},    {96, 3},     {102, 0},     {104, 0x10000},
    {105, 0},     {108, 254},    {109, 0},    {110, 0},    {112, 0},     {115, 55},
    {117, 0},     {118, 1},      {119, 0},    {120, 0},    {121, 0},     {122, 0},
    {123, 0},     {124, 0},      {125, 0},    {126, 0},    {127, 0},     {128, 0},
    {129, 0},     {130, 0},      {131, 0},    {132, 0},    {133, 0},     {134, 1},
    {136, 0},     {137, 0},      {138, 0},    {139, 0},    {140, 0},     {141, 1},
    {142, 0},     {143, 1},      {144, 0},    {145, 0},    {146, 0},     {147, 0},
    {148, 0},     {149, 0},      {150, 0},    {151, 0},    {152, 1},     {153, 2},
    {154, 3},     {155, 7},      {156, 2},    {157, 2},    {158, 3184},  {159, 0},
    {160, 16135}, {161, 344},    {162, 12672}, {163, 0},   {164, 0},     {165, 0},
    {166, 1},     {167, 0},      {168, 0},    {169, 64},   {170, 0},     {172, 7},
    {10001, 0},   {10021, 0},    {10022, 0},  {65003, 55}};

// Answers taken from the connection.
enum ConnectionAnswer : uint16_t {
  // None of these types may be added to the number tables, since a match there would answer before
  // the connection is looked at.
  kDataSourceName = 2,
  kDbmsVersion = 18,
  kCursorCommitBehavior = 23,
  kCursorRollbackBehavior = 24,
  kUserName = 47,
};

// Takes the table by reference so that its size is deduced, and returns the first match or null
// when the type is not in it.
template <size_t N>
const NumberAnswer* FindNumber(const NumberAnswer (&table)[N], int type) {
  for (const NumberAnswer& a : table) {
    if (a.type == type) return &a;
  }
  return nullptr;
}

// The buffer length plays no part for numbers, as ODBC lays down, so the caller's buffer must hold
// two or four bytes. The copy by memcpy also works for an unaligned buffer.
void StoreNumber(void* buffer, int16_t* length, uint32_t value, bool shortValue) {
  if (shortValue) {
    // Narrowing first makes the copy take the low half of the value on either byte order.
    auto v = static_cast<uint16_t>(value);
    std::memcpy(buffer, &v, sizeof v);
  } else {
    std::memcpy(buffer, &value, sizeof value);
  }
  if (length != nullptr) *length = shortValue ? 2 : 4;
}

// "%2.2u.%2.2u.0000" from the version's eight hexadecimal digits read as decimal groups.
std::string DbmsVersion(uint64_t version) {
  // Zero means that no server version is known.
  if (version == 0) return "UNKNOWN";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(version & 0xFFFFFFFFu));
  // Reads the hexadecimal digits as if they were decimal and stops at the first letter. For
  // 0x00110300 the text is 00110300; its first four digits give 11 and the next two give 3, so the
  // answer is 11.03.0000.
  auto group = [&](int from, int count) {
    unsigned v = 0;
    for (int i = from; i < from + count && hex[i] >= '0' && hex[i] <= '9'; ++i) v = v * 10 + (hex[i] - '0');
    return v;
  };
  char text[32];
  std::snprintf(text, sizeof text, "%2.2u.%2.2u.0000", group(0, 4), group(4, 2));
  return text;
}

void StoreString(ConnectionRecord* c, std::string_view value, void* buffer, int bufferLength,
                 int16_t* length) {
  // The full length is reported even when the text is cut, so that the application can size a
  // second call.
  if (length != nullptr) *length = static_cast<int16_t>(value.size());
  // A value as long as the buffer leaves no room for the terminator: the ten characters of
  // 11.03.0000 need a buffer of eleven. The whole buffer is cleared before a cut text goes in, so
  // no old bytes remain behind it.
  if (bufferLength > 0 && static_cast<size_t>(bufferLength) <= value.size()) {
    std::memset(buffer, 0, static_cast<size_t>(bufferLength));
  }
  if (!CopyCharResult(value, buffer, bufferLength)) return;
  // The copy also reports failure for a negative length, which is an error of the caller and not a
  // truncation.
  if (bufferLength >= 0) {
    PostDiag(&c->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
  } else {
    PostDiag(&c->h, SqlState::kHY090, kError, kNativeBadLength);
  }
}

// Unlike StoreString it posts nothing: a zero or negative length just leaves the buffer untouched.
void StoreEmpty(void* buffer, int bufferLength, int16_t* length) {
  if (bufferLength > 0) static_cast<char*>(buffer)[0] = '\0';
  if (length != nullptr) *length = 0;
}

}  // namespace

// The fixed numbers are tried first, then the answers from the connection, then the fixed strings.
// Fixed answers therefore work on a connection that is not yet connected.
void GetInfo(ConnectionRecord* c, int infoType, void* buffer, int bufferLength, int16_t* length) {
  char scratch[8];
  // Without a buffer, numbers go to the scratch bytes and only the length reaches the caller. A
  // positive length becomes 0 so that no string is written into those eight bytes; a negative one
  // is kept and still gives HY090 for a string.
  if (buffer == nullptr) {
    buffer = scratch;
    if (bufferLength > 0) bufferLength = 0;
  }
  if (const NumberAnswer* a = FindNumber(kShorts, infoType)) {
    return StoreNumber(buffer, length, a->value, true);
  }
  if (const NumberAnswer* a = FindNumber(kLongs, infoType)) {
    return StoreNumber(buffer, length, a->value, false);
  }
  // Only the types that read the connection are refused below state 3; the others pass through to
  // the fixed strings.
  switch (infoType) {
    case kDataSourceName: case kDbmsVersion: case kCursorCommitBehavior:
    case kCursorRollbackBehavior: case kUserName:
      if (ConnectionStateOf(c) < 3) {
        PostDiag(&c->h, SqlState::k08003, kError, kNativeNotConnected);
        return;
      }
      break;
    default:
      break;
  }
  switch (infoType) {
    case kCursorCommitBehavior:
    case kCursorRollbackBehavior:
      // Commit and rollback share one server option bit. In ODBC terms 1 means that cursors are
      // closed and 0 that they are deleted together with the prepared statement.
      return StoreNumber(buffer, length, (c->serverOptionFlags & 0x20) != 0 ? 1 : 0, true);
    case kDataSourceName:
      return StoreString(c, c->dataSourceName != nullptr ? c->dataSourceName : "", buffer,
                         bufferLength, length);
    case kDbmsVersion: return StoreString(c, DbmsVersion(c->serverVersion), buffer, bufferLength, length);
    case kUserName:
      // A missing user id and an empty one give the same answer, an empty string with length 0.
      if (c->userId == nullptr || c->userId[0] == '\0') return StoreEmpty(buffer, bufferLength, length);
      return StoreString(c, c->userId, buffer, bufferLength, length);
    default:
      break;
  }
  for (uint16_t type : kEmptyStrings) {
    if (type == infoType) return StoreEmpty(buffer, bufferLength, length);
  }
  for (const StringAnswer& a : kStrings) {
    if (a.type == infoType) return StoreString(c, a.text, buffer, bufferLength, length);
  }
  // An unknown type leaves the caller's buffer and length as they were.
  PostDiag(&c->h, SqlState::kHY024, kError, kNativeBadInfoType);
}

}  // namespace zuk::odbc

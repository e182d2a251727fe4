// Diagnostic records: the driver's SQLSTATE vocabulary, the record kept per handle, and the
// posting and clearing of records. Records are sorted by return code (errors first), then by
// row number; a handle's return code is never downgraded from an error by a later post.
#ifndef ZUK_ODBC_DIAG_RECORDS_H
#define ZUK_ODBC_DIAG_RECORDS_H

#include <cstdint>
#include <source_location>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// The driver's SQLSTATEs, by their index in its table.
enum class SqlState : uint8_t {
  k01000 = 0,
  k01001 = 1,
  k01002 = 2,
  k01003 = 3,
  k01004 = 4,
  k01006 = 5,
  k01007 = 6,
  k01S01 = 7,
  k01S02 = 8,
  k01S07 = 9,
  k07002 = 10,
  k07005 = 11,
  k07006 = 12,
  k07009 = 13,
  k07S01 = 14,
  k08001 = 15,
  k08002 = 16,
  k08003 = 17,
  k08004 = 18,
  k08007 = 19,
  k08S01 = 20,
  k21S01 = 21,
  k21S02 = 22,
  k22001 = 23,
  k22002 = 24,
  k22003 = 25,
  k22007 = 26,
  k22008 = 27,
  k22012 = 28,
  k22015 = 29,
  k22018 = 30,
  k22019 = 31,
  k22025 = 32,
  k23000 = 33,
  k24000 = 34,
  k25000 = 35,
  k25S01 = 36,
  k25S02 = 37,
  k25S03 = 38,
  k28000 = 39,
  k34000 = 40,
  k3C000 = 41,
  k40001 = 42,
  k40002 = 43,
  k40003 = 44,
  k42000 = 45,
  k42S02 = 46,
  k42S22 = 47,
  k44000 = 48,
  kHY000 = 49,
  kHY001 = 50,
  kHY003 = 51,
  kHY004 = 52,
  kHY007 = 53,
  kHY008 = 54,
  kHY009 = 55,
  kHY010 = 56,
  kHY011 = 57,
  kHY012 = 58,
  kHY013 = 59,
  kHY014 = 60,
  kHY015 = 61,
  kHY016 = 62,
  kHY017 = 63,
  kHY019 = 64,
  kHY021 = 65,
  kHY024 = 66,
  kHY090 = 67,
  kHY091 = 68,
  kHY092 = 69,
  kHY095 = 70,
  kHY096 = 71,
  kHY097 = 72,
  kHY098 = 73,
  kHY099 = 74,
  kHY100 = 75,
  kHY101 = 76,
  kHY105 = 77,
  kHY106 = 78,
  kHY103 = 79,
  kHY104 = 80,
  kHY107 = 81,
  kHY109 = 82,
  kHY110 = 83,
  kHYC00 = 84,
  kHYT00 = 85,
  kHYT01 = 86,
  kIM001 = 87,
  kIM002 = 88,
  kIM003 = 89,
  kIM004 = 90,
  kIM005 = 91,
  kIM006 = 92,
  kIM007 = 93,
  kIM008 = 94,
  kIM009 = 95,
  kIM010 = 96,
};

inline constexpr int kSqlStateCount = 97;
const char* SqlStateText(SqlState state);

inline constexpr size_t kTokenBytes = 70;

struct DiagRecord {
  DiagRecord* next;
  char sqlState[6];
  int8_t returnCode;        // first sort key
  uint8_t serverFlag;       // 1: the data server reported it
  uint32_t nativeCode;
  char* text;               // the record's own text, inside this block, or null
  int32_t rowNumber;        // second sort key; -1 not tied to a row
  int32_t columnNumber;     // always 0
  const char* sourceMember;
  uint32_t sourceLine;
  uint16_t tokenLength;     // bytes of tokens in use, 0..70
  char tokens[kTokenBytes]; // SQLCA error tokens, NUL-separated
  char severityLetter;      // 'W', 'I', other: error; set by the reply reader
};

static_assert(sizeof(DiagRecord) == 128, "the fixed part of a record block");

// Native codes of the driver's catalogue messages that composition reads.
inline constexpr uint32_t kNativeSeverityError = 0x560000;
inline constexpr uint32_t kNativeSeverityInfo = 0x560500;
inline constexpr uint32_t kNativeSeverityWarning = 0x560600;
inline constexpr uint32_t kNativeServerError = 0x560030;
inline constexpr uint32_t kNativeInitFailed = 0x560031;
inline constexpr uint32_t kNativeNoMessage = 0x560032;

struct PostWhere {
  const char* member;
  uint32_t line;
};

PostWhere Here(std::source_location at = std::source_location::current());

// Posts a driver record; returns it, or null when the pool had no room (the handle's return
// code is set all the same).
DiagRecord* PostDiag(HandleHeader* h, SqlState state, int rc, uint32_t native,
                     const char* text = nullptr, int32_t row = -1, PostWhere where = Here());
// A record from any SQLSTATE text (mapped states and the data server's).
DiagRecord* PostDiagState(HandleHeader* h, const char* state, int rc, uint8_t serverFlag,
                          uint32_t native, const char* text, int32_t row, PostWhere where);
// A data-server record: also keeps the reply's tokens. The token length is taken as the reply
// gave it and clamped to 0..70.
DiagRecord* PostServerDiag(HandleHeader* h, SqlState state, int rc, uint32_t native,
                           const char* text, int32_t row, int32_t tokenLength,
                           const char* tokens70, PostWhere where = Here());

// Count 0, return code 0, every record back to the pool.
void ClearDiags(HandleHeader* h);

// The n-th record (1-based), or null.
DiagRecord* NthDiag(HandleHeader* h, uint32_t n);

}  // namespace zuk::odbc

#endif

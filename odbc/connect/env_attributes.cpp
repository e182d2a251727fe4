// SQLSetEnvAttr and SQLGetEnvAttr. The ODBC version decides the SQLSTATE forms of diagnostics
// and the autocommit default of new connections; 99999 reports the control pool's use and the
// handle counts of the environment.
#include "odbc/connect/env_attributes.h"

#include <cstdio>
#include <cstring>

#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handles/handles.h"
#include "zuk_cvt.h"

namespace zuk::odbc {

namespace {

// Validates the environment's settings on the way in and copies them, or a statistics text, into
// the application's buffer on the way out. The ODBC version is the one setting kept in the record;
// the output-NTS attribute accepts 1 and reads back as the constant 1. Neither function returns a
// status, so a refused attribute or value shows only as a diagnostic posted on the environment's
// handle.
constexpr int kOdbcVersion = 200;   // SQL_ATTR_ODBC_VERSION
constexpr intptr_t kOdbcVersion380 = 380;  // SQL_OV_ODBC3_80
constexpr int kOutputNts = 10001;   // SQL_ATTR_OUTPUT_NTS
constexpr int kStatistics = 99999;
constexpr int kStatisticsMinimum = 256;
constexpr uint32_t kNativeBadValue = 0x560063;
constexpr uint32_t kNativeUnsupported = 0x56008E;
constexpr uint32_t kNativeBadAttribute = 0x560081;

// Whole kilobytes plus one: 0 bytes give 1, 1500 give 2 and 2048 give 3.
unsigned long K(uint64_t bytes) { return static_cast<unsigned long>(bytes / 1024 + 1); }
unsigned long N(uint64_t n) { return static_cast<unsigned long>(n); }

void WriteStatistics(EnvironmentRecord* env, char* out, int bufferLength) {
  RefreshPoolStatistics(env);
  // With CTABLE null the size counts as 0, which K then turns into 1K.
  uint64_t size = CTABLE != nullptr ? CTABLE->slot[CVT_SLOT_SIZE] : 0;
  const uint64_t* max = env->handleMax;
  const uint64_t* now = env->handleCount;
  // A text longer than the buffer is cut but still null-terminated within bufferLength bytes.
  std::snprintf(out, static_cast<size_t>(bufferLength),
                "Message Pool:  Size %luK, Used %luK, Max Used %luK\n"
                "Max Handles:   Total %lu, Dbc %lu, Stmt %lu, Desc %lu\n"
                "Curr Handles:  Total %lu, Dbc %lu, Stmt %lu, Desc %lu\n",
                K(size), K(Statistic(env->poolInUse)), K(Statistic(env->poolInUseMax)), N(Statistic(max[0])),
                N(Statistic(max[2])), N(Statistic(max[3])), N(Statistic(max[4])), N(Statistic(now[0])),
                N(Statistic(now[2])), N(Statistic(now[3])), N(Statistic(now[4])));
}

}  // namespace

void SetEnvAttr(EnvironmentRecord* env, int attribute, intptr_t value) {
  switch (attribute) {
    case kOdbcVersion:
      // 3.80 applications get the version 3 behaviour: nothing of this driver differs
      // between them, and the value set is the value read back.
      if (value == 2 || value == 3 || value == kOdbcVersion380) {
        env->odbcVersion = static_cast<uint64_t>(value);
      } else {
        PostDiag(&env->h, SqlState::kHY024, kError, kNativeBadValue);
      }
      return;
    case kOutputNts:
      // A 0 is a legal value that the driver does not offer, hence HYC00; other values than 0 and
      // 1 are bad ones.
      if (value == 0) PostDiag(&env->h, SqlState::kHYC00, kError, kNativeUnsupported);
      else if (value != 1) PostDiag(&env->h, SqlState::kHY024, kError, kNativeBadValue);
      return;
    default:
      PostDiag(&env->h, SqlState::kHY092, kError, kNativeBadAttribute);
      return;
  }
}

void GetEnvAttr(EnvironmentRecord* env, int attribute, void* value, int bufferLength) {
  int32_t number = 0;
  switch (attribute) {
    case kOdbcVersion: number = static_cast<int32_t>(env->odbcVersion); break;
    case kOutputNts: number = 1; break;
    case kStatistics:
      // A null buffer or one under 256 bytes is answered like an unknown attribute, with HY092 and
      // nothing written.
      if (value != nullptr && bufferLength >= kStatisticsMinimum) {
        WriteStatistics(env, static_cast<char*>(value), bufferLength);
        return;
      }
      [[fallthrough]];
    default:
      PostDiag(&env->h, SqlState::kHY092, kError, kNativeBadAttribute);
      return;
  }
  // Four bytes go out whatever bufferLength says; a null pointer writes nothing and posts nothing.
  if (value != nullptr) std::memcpy(value, &number, sizeof number);
}

}  // namespace zuk::odbc

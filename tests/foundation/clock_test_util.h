// Calendar helpers of the clock tests: UTC calendar fields to Unix seconds and to TOD clock
// values, with the C library's timegm as the oracle.
#pragma once

#include <cstdint>
#include <ctime>

#include "zuk_time.h"

namespace zuk::clocktest {

constexpr uint64_t kEpoch1970 = 2208988800ull;  // seconds from 1900 to 1970

inline int64_t UnixOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<int64_t>(timegm(&t));
}

inline uint64_t TodOfUnix(int64_t unixSeconds, uint64_t micros = 0) {
  return (static_cast<uint64_t>(unixSeconds) + kEpoch1970) * ZUK_TOD_PER_SECOND +
         micros * ZUK_TOD_PER_MICROSECOND;
}

}  // namespace zuk::clocktest

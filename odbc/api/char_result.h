// The driver's one rule for character results handed to the application.
#ifndef ZUK_ODBC_CHAR_RESULT_H
#define ZUK_ODBC_CHAR_RESULT_H

#include <cstdint>
#include <string_view>

namespace zuk::odbc {

// A value shorter than the buffer is copied whole with its NUL; otherwise the buffer gets its
// first bufferLength - 1 characters and a NUL. Without a buffer, or with a length of 0 or
// less, nothing is copied. True when the value did not fit (the caller reports the cut).
bool CopyCharResult(std::string_view value, void* buffer, int64_t bufferLength);

}  // namespace zuk::odbc

#endif

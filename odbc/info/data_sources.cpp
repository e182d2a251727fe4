// SQLDataSources: the configuration's data sources one by one, with a cursor kept in the
// environment. The default data source's description is marked with a leading "*".
#include <strings.h>

#include <string>

#include "odbc/api/char_result.h"
#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handles/process_state.h"
#include "odbc/info/driver_info.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeBadLength = 0x560074;
constexpr uint32_t kNativeBadDirection = 0x560089;
constexpr int kFetchNext = 1;
constexpr int kFetchFirst = 2;

// Copies nothing without a buffer or room; reports every cut.
void Deliver(EnvironmentRecord* env, std::string_view value, char* buffer, int length) {
  // A missing buffer or a zero length counts as a cut, so a caller who asks only for the length
  // gets 01004 as well.
  bool cut = buffer == nullptr || length == 0 || CopyCharResult(value, buffer, length);
  if (cut) PostDiag(&env->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
}

}  // namespace

void DataSources(EnvironmentRecord* env, int direction, char* name, int nameLength,
                 int16_t* nameLengthOut, char* description, int descriptionLength,
                 int16_t* descriptionLengthOut) {
  if (nameLength < 0 || descriptionLength < 0) {
    PostDiag(&env->h, SqlState::kHY090, kError, kNativeBadLength);
    return;
  }
  // Fetching the first entry only rewinds the cursor; the rest of the call is the same as for the
  // next entry.
  if (direction == kFetchFirst) {
    env->dataSourceCursor = 0;
  } else if (direction != kFetchNext) {
    PostDiag(&env->h, SqlState::kHY103, kError, kNativeBadDirection);
    return;
  }
  DataSourceList list = ConfiguredDataSources();
  // The list is read anew on each call, so the cursor may lie past its end. The end also rewinds:
  // with two sources, repeated next calls give entry 0, entry 1, no data, then entry 0 again.
  if (env->dataSourceCursor >= list.entries.size()) {
    env->dataSourceCursor = 0;
    env->h.returnCode = kNoData;
    return;
  }
  const DataSource& entry = list.entries[env->dataSourceCursor];
  if (nameLengthOut != nullptr) *nameLengthOut = static_cast<int16_t>(entry.name.size());
  Deliver(env, entry.name, name, nameLength);
  // Names are compared without regard to case, and an empty default name marks no entry.
  bool isDefault = !list.defaultName.empty() &&
                   strcasecmp(entry.name.c_str(), list.defaultName.c_str()) == 0;
  if (descriptionLengthOut != nullptr) {
    *descriptionLengthOut = static_cast<int16_t>(entry.value.size());
  }
  Deliver(env, (isDefault ? "*" : "") + entry.value, description, descriptionLength);
  // The cursor moves on even when a text was cut, so repeating the call with a larger buffer gives
  // the following entry.
  env->dataSourceCursor += 1;
}

}  // namespace zuk::odbc

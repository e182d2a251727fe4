// The invalid-data history of a task: column values that did not fit their column, kept
// until the change record's images are formatted and then written to the log, two lines per
// image.
#pragma once

#include <cstdint>

#include "zuk_capture.h"
#include "zuk_cdc.h"

struct TSK;

namespace zuk::cdc::changes {

inline constexpr uint32_t kSpcInvalidData = 0x002F0001;
inline constexpr int32_t kDisplayText = 1024;  // 1023 characters and a terminator
inline constexpr int32_t kLogPiece = 256;

struct InvalidEntry {
  char eyeCatcher[4];
  InvalidEntry* next;
  const TableDescriptor* table;
  const CatalogColumn* column;
  const uint8_t* image;
  const uint8_t* position;
  int16_t length;
  uint8_t bytes[1];  // length bytes
};

struct InvalidHistory {
  char eyeCatcher[4];   // "INVH"
  uint32_t entryCount;
  uint32_t totalCount;  // never reset
  uint32_t pad;
  InvalidEntry* first;
  InvalidEntry* last;
};
static_assert(sizeof(InvalidHistory) == 32, "the history is 32 bytes");

// Remembers the value at position (its image ends at imageEnd) when the settings ask for it;
// every failure is silent.
void fnSaveInvData(TSK* task, const CaptureParameters* settings, const TableDescriptor* table,
                   const CatalogColumn* column, const uint8_t* image, const uint8_t* position,
                   const uint8_t* imageEnd);
// The two lines of the image's remembered values.
void fnLogInvData(TSK* task, const TableDescriptor* table, const CatalogColumn* columns,
                  const RecordFragment* fragments, const uint8_t* image, uint32_t imageLength);
// Frees the entries and empties the list (the total count is kept).
void ClearInvData(TSK* task);
// 1 when the task's history holds entries.
bool HasInvData(TSK* task);
// The display text of one column value (at most 1023 characters).
void fnFormatValue(char* out, const TableDescriptor* table, const CatalogColumn* column,
                   const RecordFragment* fragments, const uint8_t* image, uint32_t imageLength);
// Copies up to max characters, stopping at a NUL or a blank; terminates; the count copied.
int32_t fnCopyText(char* out, const char* text, int32_t max);

}  // namespace zuk::cdc::changes

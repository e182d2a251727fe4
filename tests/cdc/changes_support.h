// What the change-record tests share: a table of columns built field by field, the capture
// program's records of one subscription, and the internal operations by their own names.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdc/cdc_fixture.h"
#include "zuk_capture.h"
#include "zuk_qar.h"

namespace ztest {

using Bytes = std::vector<uint8_t>;

// Two uppercase digits a byte, high nibble first: 0A FF gives "0AFF". No bytes give an empty
// string.
inline std::string HexOf(const uint8_t* p, size_t n) {
  static const char* k = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}
inline std::string HexOf(const Bytes& b) { return HexOf(b.data(), b.size()); }

// A column as the catalogue describes it.
struct ColumnDef {
  // Only read during Add, which copies the text, so a temporary string will do.
  const char* name;
  int16_t sqlType;
  char storedType;
  int16_t fieldOffset;
  // The space taken in the record, which can exceed valueLength: the NAME column of the road test
  // has 22 against 20, for two length bytes ahead of the characters.
  int16_t fieldLength;
  int16_t valueLength;
  int16_t precision = 0;
  int16_t scale = 0;
  uint8_t isSigned = 1;
};

// A table of columns, with fragments when asked.
class TableBuilder {
 public:
  explicit TableBuilder(const char* name = "ORDERS", const char* owner = "SALES") {
    table_ = std::make_unique<TableDescriptor>();
    // Leaves fragmentFlag at 0, which stays so unless Fragment is called.
    std::memset(table_.get(), 0, sizeof *table_);
    Blank(table_->name, sizeof table_->name, name);
    Blank(table_->owner, sizeof table_->owner, owner);
    Blank(table_->dataSourceType, sizeof table_->dataSourceType, "VSAM");
    table_->recordLength = 4000;
    columns_.reserve(kMaxColumns);  // the columns stay where they are as more are added
    fragments_.reserve(8);
  }
  // References returned by Add hold up to this many columns; one more would make the vector move
  // them all.
  static constexpr size_t kMaxColumns = 64;
  // Numbers the column from 1 by its place and keeps the table's count in step. Members not set
  // here are zero, so a test makes a column a key by setting keySequence afterwards.
  CatalogColumn& Add(const ColumnDef& s) {
    CatalogColumn c{};
    Blank(c.name, sizeof c.name, s.name);
    std::memcpy(c.tableName, table_->name, sizeof c.tableName);
    std::memcpy(c.owner, table_->owner, sizeof c.owner);
    c.columnNumber = static_cast<int16_t>(columns_.size() + 1);
    Blank(c.typeName, sizeof c.typeName, "TYPE");
    c.sqlType = s.sqlType;
    c.storedType = s.storedType;
    c.fieldOffset = s.fieldOffset;
    c.fieldLength = s.fieldLength;
    c.valueLength = s.valueLength;
    c.precision = s.precision;
    c.scale = s.scale;
    c.isSigned = s.isSigned;
    c.nullsFlag = 'Y';
    // The number that the first call of Fragment hands out, so columns belong to that fragment
    // unless a test changes it.
    c.fragmentNumber = 1;
    columns_.push_back(c);
    table_->columnCount = static_cast<int16_t>(columns_.size());
    return columns_.back();
  }
  RecordFragment& Fragment(int16_t offset, char varying = 'N') {
    fragments_.push_back(RecordFragment{varying, 0, static_cast<int16_t>(fragments_.size() + 1),
                                        offset, 0, nullptr});
    // The links are rebuilt on each call because they point into the vector, whose elements may
    // have moved. The last one keeps its null link and ends the chain.
    for (size_t i = 0; i + 1 < fragments_.size(); ++i) fragments_[i].next = &fragments_[i + 1];
    table_->fragmentFlag = 1;
    return fragments_.back();
  }
  TableDescriptor* table() { return table_.get(); }
  CatalogColumn* columns() { return columns_.data(); }
  // After the reserve in the constructor, data() may be non-null even with no fragments, so the
  // empty case is answered with an explicit null.
  RecordFragment* fragments() { return fragments_.empty() ? nullptr : fragments_.data(); }
  ChangeTableContext* context() {
    // Filled again on each call, so it reflects columns and fragments added since the last one.
    // The result points into the builder and must not outlive it.
    context_ = {table(), columns(), fragments()};
    return &context_;
  }

  // Pads with blanks and writes no terminator; text longer than the field is cut. "SALES" in a
  // field of 8 becomes the five letters and three blanks.
  static void Blank(char* to, size_t n, const char* text) {
    std::memset(to, ' ', n);
    std::memcpy(to, text, std::min(n, std::strlen(text)));
  }

 private:
  std::unique_ptr<TableDescriptor> table_;
  std::vector<CatalogColumn> columns_;
  std::vector<RecordFragment> fragments_;
  ChangeTableContext context_{};
};

// The capture program's records of one subscription.
struct SubscriptionSet {
  SubscriptionSet() {
    std::strcpy(record.name, "SUB1");
    record.subscriptionId = 77;
    // The context points at members of this same object. A copy would still point at the
    // original's record, statistics and work area.
    context.subscription = &record;
    context.statistics = &statistics;
    context.workArea = &work;
  }
  SubscriptionRecord record{};
  SubscriptionStatistics statistics{};
  ChangeWorkArea work{};
  SubscriptionContext context{};
};

// The internal operations of the change records.
struct ChangeOps {
  // Each pointer is cast to its own declared type, and the cast checks nothing, so a signature
  // here must be changed together with the operation it names.
  uint16_t (*setupColumn)(StatusBlock*, TSK*, const TableDescriptor*, const CatalogColumn*,
                          const RecordFragment*, const uint8_t*, uint32_t, const uint8_t**,
                          int32_t*, int32_t*, SubscriptionContext*, const ChangeImages*,
                          uint16_t) = Hook<decltype(setupColumn)>("fnSetupColumn");
  uint16_t (*formatImage)(StatusBlock*, TSK*, const TableDescriptor*, const CatalogColumn*,
                          const RecordFragment*, DPArrayRecord*, DPArrayRecord*, DPArrayRecord*,
                          const ChangeImages*, SubscriptionContext*, uint16_t*) =
      Hook<decltype(formatImage)>("fnFormatImage");
  void (*float4)(const uint8_t*, uint8_t*) = Hook<decltype(float4)>("HexFloatToIeee4");
  void (*float8)(const uint8_t*, uint8_t*) = Hook<decltype(float8)>("HexFloatToIeee8");
  void (*saveInvData)(TSK*, const CaptureParameters*, const TableDescriptor*,
                      const CatalogColumn*, const uint8_t*, const uint8_t*, const uint8_t*) =
      Hook<decltype(saveInvData)>("fnSaveInvData");
  void (*logInvData)(TSK*, const TableDescriptor*, const CatalogColumn*, const RecordFragment*,
                     const uint8_t*, uint32_t) = Hook<decltype(logInvData)>("fnLogInvData");
  void (*formatValue)(char*, const TableDescriptor*, const CatalogColumn*,
                      const RecordFragment*, const uint8_t*, uint32_t) =
      Hook<decltype(formatValue)>("fnFormatValue");
  void (*clearInvData)(TSK*) = Hook<decltype(clearInvData)>("ClearInvData");
  int32_t (*callExit)(StatusBlock*, uint32_t, TSK*, ChangeWorkArea*, const TableDescriptor*,
                      const CatalogColumn*, const uint8_t*, const uint8_t*, const ChangeImages*,
                      const uint8_t*, uint16_t) = Hook<decltype(callExit)>("fnCallColumnRepairExit");
};

// An external array of n elements over storage of its own.
struct ArrayOf {
  ArrayOf(uint32_t fieldId, uint32_t n, int32_t largest = 200) : storage(65536) {
    record = std::make_unique<DPArrayRecord>();
    // A failure is only noted in ok, so a test should check that before it reads any element.
    ok = dpNewExternalArray(record.get(), fieldId, n, largest, storage.data(),
                            static_cast<int32_t>(storage.size()), nullptr) == 0;
  }
  int32_t Length(uint32_t i) const { return record->lengths[i]; }
  Bytes Element(uint32_t i) const {
    const int32_t n = record->lengths[i];
    // An absent element and an empty one both give no bytes; Length tells them apart, being
    // negative for the absent one.
    if (n <= 0) return {};
    const uint8_t* p = record->buffer + record->offsets[i];
    return Bytes(p, p + n);
  }
  std::unique_ptr<DPArrayRecord> record;
  // Backs the elements that the record describes by offset, so the two have to live together.
  Bytes storage;
  bool ok = false;
};

}  // namespace ztest

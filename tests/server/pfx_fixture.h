// What a data connector hands to predicate evaluation: a table whose columns are laid out
// from their definitions, records built from column values, and a postfix builder.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zuk_connection.h"
#include "zuk_qar.h"
#include "zuk_xlist.h"

namespace ztest {

inline void* ArenaAlloc(uint64_t n) { return std::malloc(n); }
inline void ArenaFree(void* p) { std::free(p); }

// A postfix token stream; string constants are kept alive by the builder.
class Postfix {
 public:
  Postfix& Column(int16_t n) { return Put(ZUK_PFX_COLUMN, &n, 2); }
  Postfix& Int(int32_t v) { return Put(ZUK_PFX_INTEGER, &v, 4); }
  Postfix& Real(double v) { return Put(ZUK_PFX_REAL, &v, 8); }
  Postfix& Null() { return Put(ZUK_PFX_NULL, nullptr, 0); }
  Postfix& Str(const std::string& s, uint16_t code = ZUK_PFX_STRING) {
    strings_.push_back(s);
    uint8_t payload[10];
    const uint16_t n = static_cast<uint16_t>(s.size());
    const char* p = strings_.back().data();
    std::memcpy(payload, &n, 2);
    std::memcpy(payload + 2, &p, 8);
    return Put(code, payload, 10);
  }
  Postfix& Op(uint16_t code) { return Put(code, nullptr, 0); }
  Postfix& In(const InListDescriptor& d, bool notIn = false) {
    return Put(notIn ? ZUK_PFX_NOT_IN : ZUK_PFX_IN, &d, sizeof d);
  }
  // A token of the given length (header included), shorter than its payload wants.
  Postfix& Raw(uint16_t code, uint16_t length) {
    const size_t at = bytes_.size();
    bytes_.resize(at + length, 0);
    std::memcpy(bytes_.data() + at, &length, 2);
    std::memcpy(bytes_.data() + at + 2, &code, 2);
    return *this;
  }
  const uint8_t* data() {
    done_ = bytes_;
    done_.push_back(0);
    done_.push_back(0);
    return done_.data();
  }

 private:
  Postfix& Put(uint16_t code, const void* payload, uint16_t n) {
    const uint16_t length = static_cast<uint16_t>(4 + n);
    const size_t at = bytes_.size();
    bytes_.resize(at + length);
    std::memcpy(bytes_.data() + at, &length, 2);
    std::memcpy(bytes_.data() + at + 2, &code, 2);
    if (n) std::memcpy(bytes_.data() + at + 4, payload, n);
    return *this;
  }
  std::vector<uint8_t> bytes_, done_;
  std::deque<std::string> strings_;
};

// A table of columns laid out one after another in a record.
class PfxTable {
 public:
  PfxTable() {
    std::memset(&table_, 0, sizeof table_);
    std::memset(&block, 0, sizeof block);
    std::memcpy(table_.dataSourceType, "SEQ     ", 8);
    columns_.reserve(64);
    AAiBufMgr(&block.arena, &ArenaAlloc, &ArenaFree);
    block.table = &table_;
  }
  ~PfxTable() { AAclrBufMgr(&block.arena); }
  PfxTable(const PfxTable&) = delete;
  PfxTable& operator=(const PfxTable&) = delete;

  // Adds a column behind the last; returns its number.
  int16_t Add(int16_t sqlType, char stored, int16_t fieldLength, int16_t valueLength,
              int16_t precision = 0, int16_t scale = 0, uint8_t isSigned = 0) {
    CatalogColumn c;
    std::memset(&c, 0, sizeof c);
    std::memset(c.name, ' ', sizeof c.name);
    std::memset(c.fieldProcName, ' ', sizeof c.fieldProcName);
    c.columnNumber = static_cast<int16_t>(columns_.size() + 1);
    c.sqlType = sqlType;
    c.storedType = stored;
    c.fieldOffset = next_;
    c.fieldLength = fieldLength;
    c.valueLength = valueLength;
    c.precision = precision;
    c.scale = scale;
    c.isSigned = isSigned;
    c.sqlLength = static_cast<uint16_t>(sqlType == ZUK_SQLT_DECIMAL ? precision : valueLength);
    next_ = static_cast<int16_t>(next_ + fieldLength);
    columns_.push_back(c);
    block.columns = columns_.data();
    table_.columnCount = static_cast<int16_t>(columns_.size());
    table_.recordLength = next_;
    return c.columnNumber;
  }
  CatalogColumn& Col(int n) { return columns_[static_cast<size_t>(n - 1)]; }
  TableDescriptor& table() { return table_; }
  int16_t recordLength() const { return next_; }
  // A blank record of the table's length.
  std::vector<uint8_t> Record() const { return std::vector<uint8_t>(static_cast<size_t>(next_), 0); }
  template <typename T>
  void Set(std::vector<uint8_t>& r, int n, T v) {
    std::memcpy(r.data() + Col(n).fieldOffset, &v, sizeof v);
  }
  void SetBytes(std::vector<uint8_t>& r, int n, const void* p, size_t len) {
    std::memcpy(r.data() + Col(n).fieldOffset, p, len);
  }
  void SetVar(std::vector<uint8_t>& r, int n, const std::string& s) {
    const uint16_t len = static_cast<uint16_t>(s.size());
    std::memcpy(r.data() + Col(n).fieldOffset, &len, 2);
    std::memcpy(r.data() + Col(n).fieldOffset + 2, s.data(), s.size());
  }

  TableAccessBlock block;

 private:
  TableDescriptor table_;
  std::vector<CatalogColumn> columns_;
  int16_t next_ = 0;
};

// The values of an IN list as a keyed list of SQLVars of one type and length (DECIMAL:
// precision << 8 | scale), with the descriptor's two work SQLVars and its column node. Each
// key is a whole SQLVar image (header, then its data), ordered by CompareSQLVars.
class SqlVarList {
 public:
  static constexpr int kKeyBytes = 64;

  SqlVarList(uint16_t type, uint16_t length) : type_(type), length_(length) {
    std::memset(node_, 0, sizeof node_);
    ZukRawPutU16(node_, ZUK_QN_VALUE_DESC, length);
    ZukRawPutU16(node_, ZUK_QN_VALUE_TYPE, type);
    Shape(value_);
    Shape(key_);
    StatusBlock st;
    list_ = XLCreateList(&st, &Alloc, &Free, nullptr, &Copy, &Compare, kKeyBytes, XL_ORG_SORTED,
                         8, 0);
  }
  ~SqlVarList() {
    StatusBlock st;
    if (list_ != nullptr) XLDeleteList(&st, list_);
  }
  // A list of the column's own type and length.
  static std::unique_ptr<SqlVarList> ForColumn(const CatalogColumn& c) {
    const uint16_t length = c.sqlType == ZUK_SQLT_DECIMAL
                                ? static_cast<uint16_t>(c.precision << 8 | c.scale)
                                : static_cast<uint16_t>(c.valueLength);
    return std::make_unique<SqlVarList>(static_cast<uint16_t>(c.sqlType), length);
  }
  SqlVarList(const SqlVarList&) = delete;
  SqlVarList& operator=(const SqlVarList&) = delete;

  // Adds a value of data bytes; false when the list holds an equal value already.
  bool Add(const void* data, size_t n) {
    entries_.emplace_back();
    Shape(entries_.back());
    std::memcpy(entries_.back().bytes + ZUK_SQLVAR_HEADER, data, n);
    StatusBlock st;
    if (XLAddEntry(&st, list_, entries_.back().bytes) != 1) {
      entries_.pop_back();
      return false;
    }
    return true;
  }
  InListDescriptor Descriptor() {
    return InListDescriptor{list_, reinterpret_cast<SQLVar*>(value_.bytes),
                            reinterpret_cast<SQLVar*>(key_.bytes),
                            reinterpret_cast<QueryNode*>(node_)};
  }
  XLST* list() const { return list_; }

 private:
  struct alignas(8) Slot {
    uint8_t bytes[kKeyBytes];
  };
  void Shape(Slot& s) const {
    std::memset(s.bytes, 0, sizeof s.bytes);
    SQLVar v{};
    v.sqltype = type_;
    v.sqllen = length_;
    v.dataOffset = ZUK_SQLVAR_HEADER;
    std::memcpy(s.bytes, &v, sizeof v);
  }
  static void* Alloc(StatusBlock*, void*, uint64_t n) { return std::malloc(n); }
  static int Free(StatusBlock*, void*, void* p) {
    std::free(p);
    return 1;
  }
  static void Copy(void* to, const void* entry, int32_t n) {
    std::memcpy(to, entry, static_cast<size_t>(n));
  }
  static int32_t Compare(const void* a, const void* b, int32_t) {
    StatusBlock st;
    int16_t r = 0;
    CompareSQLVars(&st, &r, nullptr, static_cast<const SQLVar*>(a),
                   static_cast<const SQLVar*>(b));
    return r;
  }

  uint16_t type_, length_;
  XLST* list_ = nullptr;
  std::deque<Slot> entries_;
  Slot value_, key_;
  alignas(8) uint8_t node_[ZUK_QN_EXPRESSION_SIZE];
};

}  // namespace ztest

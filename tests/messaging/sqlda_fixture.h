// Small helpers for the SQLDA tests: an SQLDA with owned value areas, bodies in host form,
// and byte access at body offsets.
#ifndef ZUK_TESTS_SQLDA_FIXTURE_H
#define ZUK_TESTS_SQLDA_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zuk_sqlcodec.h"

namespace zuk::testing {

using Bytes = std::vector<uint8_t>;

// Storage with the alignment of the records that live in it.
struct Area {
  std::vector<uint64_t> words;
  explicit Area(uint64_t bytes = 0) : words(bytes / 8 + 2, 0) {}
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(words.data());
  }
};

// An SQLDA whose columns own their value and indicator areas.
class Sqlda {
 public:
  explicit Sqlda(uint16_t n, uint16_t sqln = 0) : area_(ZUK_SQLDA_SIZE(sqln ? sqln : n)) {
    da()->sqln = sqln ? sqln : n;
    da()->sqld = n;
    std::memcpy(da()->sqldaid, "SQLDA   ", 8);
  }
  SQLDA* da() { return area_.as<SQLDA>(); }
  SQLVAR& var(uint16_t i) { return da()->sqlvar[i]; }

  // Column i: type, length and the host bytes of its value (room at least `room`).
  SQLVAR& set(uint16_t i, uint16_t type, uint16_t len, const Bytes& value, uint64_t room = 0) {
    auto& cell =
        values_.emplace_back(std::make_unique<Area>(std::max<uint64_t>(room, value.size()) + 16));
    if (!value.empty()) std::memcpy(cell->bytes(), value.data(), value.size());
    SQLVAR& v = var(i);
    v.sqltype = type;
    v.sqllen = len;
    v.sqldata = cell->bytes();
    v.sqlind = nullptr;
    if (type & ZUK_SQLT_NULLABLE) {
      indicators_.push_back(std::make_unique<int16_t>(0));
      v.sqlind = indicators_.back().get();
    }
    return v;
  }
  void setNull(uint16_t i) { *var(i).sqlind = -1; }
  void name(uint16_t i, const std::string& s) {
    var(i).sqlname.length = static_cast<uint16_t>(s.size());
    std::memcpy(var(i).sqlname.data, s.data(), std::min<size_t>(s.size(), 30));
  }
  const uint8_t* value(uint16_t i) { return static_cast<const uint8_t*>(var(i).sqldata); }

 private:
  Area area_;
  std::vector<std::unique_ptr<Area>> values_;
  std::vector<std::unique_ptr<int16_t>> indicators_;
};

// A host-form body of `room` bytes holding only a header (total 40), kind and option set.
inline Bytes headerBody(uint64_t room, uint8_t kind = 6, uint8_t option = 0) {
  Bytes b(room < ZUK_AM_HEADER ? ZUK_AM_HEADER : room, 0);
  b[0] = ZUK_AM_HEADER_TOTAL;
  b[ZUK_AM_KIND] = kind;
  b[ZUK_AM_OPTION] = option;
  return b;
}

template <typename T>
T at(const Bytes& b, size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}
template <typename T>
void put(Bytes& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}
template <typename T>
Bytes bytesOf(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// A host varying value: 16-bit length, then the bytes.
inline Bytes varying(const std::string& s) {
  Bytes b = bytesOf<uint16_t>(static_cast<uint16_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

inline uint32_t total(const Bytes& b) {
  return at<uint32_t>(b, ZUK_AM_TOTAL);
}

// Body offset of the block named by a slot.
inline size_t blockAt(const Bytes& b, uint32_t slot) {
  return at<uint32_t>(b, slot) + ZUK_AM_BASE;
}

}  // namespace zuk::testing

#endif

// SQLVar values for the conversion, comparison and date tests: each value is one heap block
// of exactly header + data bytes, so that a read or write past the value's end is caught by
// the address sanitizer; readers of the target's bytes and of the status in SQL terms.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <memory>
#include <string>

#include "zuk_sqlvar.h"

namespace ztest {

class Value {
 public:
  // A record of that type and length with dataBytes of data (filled with 0xEE).
  Value(uint16_t type, uint16_t length, size_t dataBytes)
      : size_(ZUK_SQLVAR_HEADER + dataBytes), bytes_(new uint8_t[size_]) {
    std::memset(bytes_.get(), 0xEE, size_);
    SQLVar h{};
    h.sqltype = type;
    h.sqllen = length;
    h.dataOffset = ZUK_SQLVAR_HEADER;
    std::memcpy(bytes_.get(), &h, sizeof h);
  }

  static Value Char(const std::string& s, uint16_t type = ZUK_SQLT_CHAR) {
    Value v(type, static_cast<uint16_t>(s.size()), s.size());
    std::memcpy(v.data(), s.data(), s.size());
    return v;
  }
  // A varying value: the actual length word, then the characters (units of 1 or 2 bytes).
  // kComputed as the actual length stores the text's own length.
  static constexpr int32_t kComputed = INT32_MIN;
  static Value Varying(uint16_t type, uint16_t declared, const std::string& s, int unit = 1,
                       int32_t actual = kComputed) {
    Value v(type, declared, 2 + static_cast<size_t>(declared) * unit);
    const int16_t n = static_cast<int16_t>(actual != kComputed ? actual : s.size() / unit);
    std::memcpy(v.data(), &n, 2);
    std::memcpy(v.data() + 2, s.data(), s.size());
    return v;
  }
  // A NUL-terminated value of declared length holding exactly these bytes (no NUL unless
  // they hold one).
  static Value CString(const std::string& s) {
    Value v(ZUK_SQLT_CSTRING, static_cast<uint16_t>(s.size()), s.size());
    std::memcpy(v.data(), s.data(), s.size());
    return v;
  }
  template <typename T>
  static Value Number(uint16_t type, T x) {
    Value v(type, sizeof(T), sizeof(T));
    std::memcpy(v.data(), &x, sizeof x);
    return v;
  }
  static Value Int(int32_t x) { return Number<int32_t>(ZUK_SQLT_INTEGER, x); }
  static Value Small(int16_t x) { return Number<int16_t>(ZUK_SQLT_SMALLINT, x); }
  static Value Single(float x) { return Number<float>(ZUK_SQLT_FLOAT, x); }
  static Value Double(double x) { return Number<double>(ZUK_SQLT_FLOAT, x); }
  static Value Decimal(unsigned p, unsigned s, const std::string& packed) {
    Value v(ZUK_SQLT_DECIMAL, static_cast<uint16_t>(p << 8 | s), packed.size());
    std::memcpy(v.data(), packed.data(), packed.size());
    return v;
  }
  // The bytes a value of that type and length occupies.
  static size_t Room(uint16_t type, uint16_t length) {
    switch (type & ~1u) {
      case ZUK_SQLT_DECIMAL: return ZukPackedBytes(length >> 8);
      case ZUK_SQLT_VARCHAR: case ZUK_SQLT_LONGVARCHAR: case ZUK_SQLT_VARBINARY:
        return length + 2u;
      case ZUK_SQLT_VARGRAPHIC: case ZUK_SQLT_LONGVARGRAPHIC: return 2u * length + 2u;
      case ZUK_SQLT_GRAPHIC: return 2u * length;
      case ZUK_SQLT_DATE: return 10;
      case ZUK_SQLT_TIME: return 8;
      case ZUK_SQLT_TIMESTAMP: return 26;
      case ZUK_SQLT_INTEGER: return 4;
      case ZUK_SQLT_SMALLINT: return 2;
      case ZUK_SQLT_FLOAT: return length == 8 ? 8 : 4;
      default: return length;
    }
  }
  // An empty target with exactly the room its type needs.
  static Value Target(uint16_t type, uint16_t length) {
    return Value(type, length, Room(type, length));
  }
  static Value Decimal(unsigned p, unsigned s) {
    return Target(ZUK_SQLT_DECIMAL, static_cast<uint16_t>(p << 8 | s));
  }

  SQLVar* var() { return reinterpret_cast<SQLVar*>(bytes_.get()); }
  uint8_t* data() { return bytes_.get() + ZUK_SQLVAR_HEADER; }
  size_t dataSize() const { return size_ - ZUK_SQLVAR_HEADER; }
  std::string bytes() { return std::string(reinterpret_cast<char*>(data()), dataSize()); }
  std::string bytes(size_t n) { return std::string(reinterpret_cast<char*>(data()), n); }
  // The characters behind a varying target's length word.
  std::string varying(int unit = 1) {
    int16_t n;
    std::memcpy(&n, data(), 2);
    return std::string(reinterpret_cast<char*>(data()) + 2, static_cast<size_t>(n) * unit);
  }
  template <typename T>
  T as() {
    T x;
    std::memcpy(&x, data(), sizeof x);
    return x;
  }
  void setIndicator(uint64_t w) { var()->indicator = w; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// (SQLCODE, reason) of a failed call's status, or (0, 0) after success.
struct SqlError {
  int32_t sqlcode = 0;
  uint32_t module = 0;
  uint32_t reason = 0;
  bool operator==(const SqlError& o) const {
    return sqlcode == o.sqlcode && module == o.module && reason == o.reason;
  }
};

inline SqlError ErrorOf(uint16_t rc, const StatusBlock& st) {
  if (rc == 1) return {};
  return SqlError{static_cast<int16_t>(st.SpcRC & 0xFFFF), st.ulData[1] >> 16,
                  st.ulData[1] & 0xFFFF};
}

inline std::string Hex(const std::string& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace ztest

inline std::ostream& operator<<(std::ostream& o, const ztest::SqlError& e) {
  return o << "(" << e.sqlcode << ", 0x" << std::hex << e.module << std::dec << ", " << e.reason
           << ")";
}

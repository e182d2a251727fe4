// Values for the conversion tests: SQLDA entries over heap storage of exactly the value's
// area (so that a read past a value shows under the address sanitizer), application buffers
// of exactly their length, host-form row messages whose row block holds a value as the server
// sent it, and byte strings of numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "odbc/convert/convert.h"
#include "zuk_xlate.h"

namespace zuktest {

using zuk::odbc::ConvertTarget;
using ByteString = std::vector<uint8_t>;

inline ByteString text(const std::string& s) {
  return ByteString(s.begin(), s.end());
}
inline ByteString ebcdic(const std::string& s) {
  ByteString out(s.size());
  A1xHtoN(out.data(), s.data(), static_cast<uint32_t>(s.size()));
  return out;
}
template <typename T>
ByteString bytesOf(T v) {
  ByteString out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}
inline ByteString operator+(ByteString a, const ByteString& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The text with its terminating zero byte.
inline ByteString nul(const std::string& s) {
  return text(s) + ByteString{0};
}

// An SQLDA entry with its value area.
struct Value {
  std::shared_ptr<uint8_t[]> area;
  std::shared_ptr<int16_t> indicator = std::make_shared<int16_t>(0);
  SQLVAR var{};
  uint64_t areaSize = 0;

  Value(uint16_t type, uint16_t len, const ByteString& bytes) {
    areaSize = bytes.size();
    area.reset(new uint8_t[areaSize == 0 ? 1 : areaSize]);
    if (!bytes.empty()) std::memcpy(area.get(), bytes.data(), bytes.size());
    var.sqltype = type;
    var.sqllen = len;
    var.sqldata = area.get();
    var.sqlind = indicator.get();
  }
  Value& null() {
    *indicator = -1;
    return *this;
  }
};

inline uint16_t lengthWordOf(size_t n) {
  return static_cast<uint16_t>(n);
}
inline Value fixed(uint16_t type, const std::string& s) {
  return Value(type, static_cast<uint16_t>(s.size()), text(s));
}
// A varying value: the 16-bit length, the bytes, and the rest of its declared area.
inline Value varying(uint16_t type, uint16_t declared, const ByteString& value, uint64_t unit = 1) {
  ByteString area = bytesOf(lengthWordOf(value.size())) + value;
  area.resize(2 + unit * declared, 0);
  return Value(type, declared, area);
}
inline Value varchar(const std::string& s, uint16_t declared) {
  return varying(449, declared, text(s));
}
inline Value floating(float f) {
  return Value(481, 4, bytesOf(f));
}
inline Value floating(double d) {
  return Value(481, 8, bytesOf(d));
}
inline Value decimal(int precision, int scale, const ByteString& packed) {
  return Value(485, static_cast<uint16_t>(precision << 8 | scale), packed);
}
inline Value integer(int32_t v) {
  return Value(497, 4, bytesOf(v));
}
inline Value smallint(int16_t v) {
  return Value(501, 2, bytesOf(v));
}

// An application buffer of exactly `size` bytes, filled with 0xEE.
struct Buffer {
  std::unique_ptr<uint8_t[]> bytes;
  int64_t size;
  SQLLEN indicator = -12345;
  explicit Buffer(int64_t n) : bytes(new uint8_t[n > 0 ? n : 1]), size(n) {
    std::memset(bytes.get(), 0xEE, n > 0 ? static_cast<size_t>(n) : 1);
  }
  ByteString prefix(size_t n) const { return ByteString(bytes.get(), bytes.get() + n); }
  std::string str() const { return reinterpret_cast<const char*>(bytes.get()); }
  ConvertTarget target(int16_t type) {
    ConvertTarget t;
    t.type = type;
    t.data = bytes.get();
    t.octetLength = size;
    t.indicator = &indicator;
    return t;
  }
};

// A host-form row message whose row block holds one value as the server sent it.
struct RowMessage {
  std::vector<uint8_t> body;
  RowMessage(uint16_t type, uint16_t len, const ByteString& wire) {
    const uint32_t header = 20;  // 12 bytes and one 6-byte entry, rounded up to 4
    const uint32_t size = header + static_cast<uint32_t>(wire.size());
    body.assign(ZUK_AM_HEADER + size, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&body[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&body[at], &v, 4); };
    put32(ZUK_AM_TOTAL, static_cast<uint32_t>(body.size() - 4));
    put32(ZUK_AM_OFF_ROW, ZUK_AM_HEADER - ZUK_AM_BASE);
    const size_t rb = ZUK_AM_HEADER;
    put32(rb + ZUK_RB_SIZE, size);
    put32(rb + ZUK_RB_DATA, header);
    put16(rb + ZUK_RB_SQLN, 1);
    put16(rb + ZUK_RB_SQLD, 1);
    put16(rb + ZUK_RB_ENTRIES, type);
    put16(rb + ZUK_RB_ENTRIES + 2, len);
    put16(rb + ZUK_RB_ENTRIES + 4, static_cast<uint16_t>(header));
    if (!wire.empty()) std::memcpy(&body[rb + header], wire.data(), wire.size());
  }
};

// What one conversion gave.
struct Outcome {
  int rc;
  std::string state;
  int32_t native;
};

inline Outcome convert(const Value& v, ConvertTarget& target,
                       const zuk::odbc::ConvertConnection* connection = nullptr,
                       const RowMessage* row = nullptr, const SQLLEN* bindOffset = nullptr) {
  char state[6] = "";
  int32_t native = 0;
  const int rc =
      zuk::odbc::fnConvertResult(v.var, target, bindOffset, state, &native, false, true, connection,
                                 row != nullptr ? row->body.data() : nullptr, 0);
  return Outcome{rc, state, native};
}

// A bound column's delivery (fnDeliverValue, which takes a plain road for the common cases)
// against the table's steps after the same start (the indicator 0, the value from its first
// byte): the same result, SQLSTATE, native code, buffer bytes, indicator and piece offset.
inline void expectDeliveryAsTheTable(const Value& v, int16_t cType, int64_t room,
                                     const zuk::odbc::ConvertConnection* connection = nullptr,
                                     const RowMessage* row = nullptr, const char* what = "") {
  if (v.var.sqlind != nullptr && *v.var.sqlind < 0) return;  // a NULL never reaches the table
  Buffer plain(room), table(room);
  ConvertTarget viaDelivery = plain.target(cType);
  ConvertTarget viaTable = table.target(cType);
  table.indicator = 0;
  char plainState[6] = "", tableState[6] = "";
  int32_t plainNative = 0, tableNative = 0;
  const void* body = row != nullptr ? row->body.data() : nullptr;
  const int plainRc = zuk::odbc::fnDeliverValue(v.var, viaDelivery, nullptr, plainState, &plainNative, false,
                                                connection, body, 0);
  const int tableRc = zuk::odbc::fnConvertResult(v.var, viaTable, nullptr, tableState, &tableNative, false, true,
                                                 connection, body, 0);
  EXPECT_EQ(tableRc, plainRc) << what;
  EXPECT_EQ(std::string(tableState), std::string(plainState)) << what;
  EXPECT_EQ(tableNative, plainNative) << what;
  const size_t n = room > 0 ? static_cast<size_t>(room) : 1;
  EXPECT_EQ(table.prefix(n), plain.prefix(n)) << what;
  EXPECT_EQ(table.indicator, plain.indicator) << what;
  EXPECT_EQ(viaTable.pieceOffset, viaDelivery.pieceOffset) << what;
}

}  // namespace zuktest

// Rule messages for the codec tests and the fuzz seeds: host SQLDAs with their values, images
// with data as the decoders read them (entries with value offsets, and 8-byte value slots),
// and decoded rule messages holding one image at 160.
#pragma once

#include <arpa/inet.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zuk_rulecodec.h"
#include "zuk_xlate.h"

namespace ztest::rules {

using Bytes = std::vector<uint8_t>;

// A host SQLDA of n entries with room behind it for values.
struct HostSqlda {
  explicit HostSqlda(uint16_t n, size_t valueRoom = 512)
      : bytes(ZUK_SQLDA_SIZE(n) + valueRoom, 0) {
    std::memcpy(d()->sqldaid, "SQLDA   ", 8);
    d()->sqldabc = static_cast<int32_t>(ZUK_SQLDA_SIZE(n));
    d()->sqln = n;
    d()->sqld = n;
  }
  SQLDA* d() { return reinterpret_cast<SQLDA*>(bytes.data()); }
  uint8_t* entry(uint16_t i) { return bytes.data() + ZUK_SQLDA_HEADER + ZUK_SQLVAR_SIZE * i; }
  void column(uint16_t i, uint16_t type, uint16_t len, uint32_t indicator, const char* name) {
    uint8_t* e = entry(i);
    std::memcpy(e, &type, 2);
    std::memcpy(e + 2, &len, 2);
    std::memcpy(e + 4, "\x5A\x5B\x5C\x5D", 4);
    std::memcpy(e + 16, &indicator, 4);
    const uint16_t nl = static_cast<uint16_t>(std::strlen(name));
    std::memcpy(e + 24, &nl, 2);
    std::memcpy(e + 26, name, nl);
  }
  // Host values: the column's word, then its bytes.
  void value(uint32_t word, const Bytes& v) {
    std::memcpy(bytes.data() + d()->sqldabc + used, &word, 4);
    if (!v.empty()) std::memcpy(bytes.data() + d()->sqldabc + used + 4, v.data(), v.size());
    used += 4 + v.size();
  }
  Bytes bytes;
  size_t used = 0;
};

inline uint32_t be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}
template <typename T>
inline Bytes hostBytes(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

inline Bytes ebcdicOf(const std::string& s, bool zero = false) {
  Bytes b(s.size() + (zero ? 1 : 0), 0);
  A1xHtoN(b.data(), s.c_str(), static_cast<uint32_t>(b.size()));
  return b;
}
inline void putBE16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void putBE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The wire's float text, formatted here in the C locale whatever the test's own locale.
inline Bytes floatText(double v) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = uselocale(c);
  char text[64];
  std::snprintf(text, sizeof text, "(%23.16le)", v);
  uselocale(previous);
  return ebcdicOf(text, true);
}

// A decoded rule message (header in host form) holding one image at 160.
inline Bytes ruleMessage(const Bytes& image) {
  Bytes m(RL_HEADER_SIZE, 0);
  m.insert(m.end(), image.begin(), image.end());
  auto* h = reinterpret_cast<RlHdr*>(m.data());
  h->totalLength = static_cast<uint32_t>(m.size());
  h->image1Offset = RL_HEADER_SIZE;
  h->image1Length = static_cast<uint32_t>(image.size());
  return m;
}
inline RlHdr& headerOf(Bytes& m) { return *reinterpret_cast<RlHdr*>(m.data()); }
inline uint8_t* imageIn(Bytes& m) { return m.data() + RL_HEADER_SIZE; }

// An image with data as AmDeRlSqlda reads it: entries whose data field holds the offset of the
// value from the entry.
struct DataImage {
  explicit DataImage(uint16_t n) : b(16 + 56 * n, 0), n(n) {
    Bytes id = ebcdicOf("SQLDA   ");
    std::copy(id.begin(), id.end(), b.begin());
    putBE16(b, 12, n);
    putBE16(b, 14, n);
  }
  void entry(uint16_t i, uint16_t type, uint16_t len, uint32_t indicator, const std::string& name) {
    const size_t e = 16 + 56 * i;
    putBE16(b, e, type);
    putBE16(b, e + 2, len);
    putBE32(b, e + 16, indicator);
    putBE16(b, e + 24, static_cast<uint16_t>(name.size()));
    Bytes t = ebcdicOf(name);
    std::copy(t.begin(), t.end(), b.begin() + e + 26);
  }
  void value(uint16_t i, const Bytes& v) {
    putBE32(b, 16 + 56 * i + 8, static_cast<uint32_t>(b.size() - (16 + 56 * i)));
    b.insert(b.end(), v.begin(), v.end());
  }
  Bytes done() {
    putBE32(b, 8, static_cast<uint32_t>(b.size()));
    return b;
  }
  Bytes b;
  uint16_t n;
};

inline Bytes sampleDataImage(double f = -2.25) {
  DataImage img(3);
  img.entry(0, 448, 10, 0, "NAME");
  img.entry(1, 497, 4, 0x80000000u, "ID");
  img.entry(2, 480, 8, 0, "F");
  Bytes vc = {0, 3};
  Bytes abc = ebcdicOf("ABC");
  vc.insert(vc.end(), abc.begin(), abc.end());
  img.value(0, vc);
  img.value(2, floatText(f));
  return img.done();
}

// A value image as Am3DeRuleSqlda reads it: an 8-byte slot per column, the value, padding.
struct SlotImage {
  SlotImage() : b(16, 0) {
    Bytes id = ebcdicOf("SQLDA3  ");
    std::copy(id.begin(), id.end(), b.begin());
  }
  void column(const Bytes& v) {
    const size_t at = b.size();
    b.resize(at + 8, 0);
    putBE32(b, at, static_cast<uint32_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
    while (b.size() % 4 != 0) b.push_back(0);
    ++count;
  }
  Bytes done() {
    putBE32(b, 8, static_cast<uint32_t>(b.size()));
    putBE16(b, 12, count);
    putBE16(b, 14, count);
    return b;
  }
  Bytes b;
  uint16_t count = 0;
};

inline Bytes sampleSlotImage(double f = 0.1) {
  SlotImage img;
  img.column({1, 2, 3, 4});
  img.column({});
  Bytes vc = {0, 2};
  Bytes ab = ebcdicOf("AB");
  vc.insert(vc.end(), ab.begin(), ab.end());
  img.column(vc);
  img.column(floatText(f));
  return img.done();
}
inline HostSqlda sampleTypes(size_t valueRoom = 0) {
  HostSqlda t(4, valueRoom);
  t.column(0, 496, 4, 0, "I");
  t.column(1, 497, 4, 0, "N");
  t.column(2, 448, 8, 0, "V");
  t.column(3, 480, 8, 0, "F");
  return t;
}


}  // namespace ztest::rules

// Helpers of the code-page tests: a control table and its pool for the length of a test,
// handles of the kinds the tests compare (opened with names the installed ICU knows), and
// byte strings that print as hexadecimal when an expectation fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "zuk_codepage.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace zuktest {

struct Bytes : std::vector<uint8_t> {
  using std::vector<uint8_t>::vector;
  Bytes(const std::string& s) : std::vector<uint8_t>(s.begin(), s.end()) {}
  Bytes(const uint8_t* p, size_t n) : std::vector<uint8_t>(p, p + n) {}
};

inline std::ostream& operator<<(std::ostream& os, const Bytes& b) {
  for (uint8_t c : b) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", c);
    os << hex;
  }
  return os;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline uint16_t LengthWord(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void SetLengthWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

// A varying value: the 16-bit host-order length, then the bytes.
inline Bytes Varying(const Bytes& value, size_t room = 0) {
  Bytes out(2 + std::max(room, value.size()), 0);
  SetLengthWord(out.data(), static_cast<uint16_t>(value.size()));
  if (!value.empty()) std::memcpy(out.data() + 2, value.data(), value.size());
  return out;
}

// The kinds of handle the tables of cases run over.
enum class Kind { None, Single, Growing, Utf8, Kind930 };

struct KindNames {
  const char* server;
  const char* client;
  uint64_t flags;
};

inline KindNames NamesOf(Kind k) {
  switch (k) {
    case Kind::None: return {"", "", 0};
    case Kind::Single: return {"IBM-037", "IBM-819", 0};
    case Kind::Growing: return {"IBM-930", "IBM-943", NLS_FLAG_930};
    case Kind::Utf8: return {"IBM-1047", "UTF-8", 0x16};
    case Kind::Kind930: return {"IBM-1390", "UTF-8", 0x1E};
  }
  return {"", "", 0};
}

inline const char* KindName(Kind k) {
  switch (k) {
    case Kind::None: return "None";
    case Kind::Single: return "Single";
    case Kind::Growing: return "Growing";
    case Kind::Utf8: return "Utf8";
    case Kind::Kind930: return "Kind930";
  }
  return "?";
}

// A control table for one test; handles opened through it are ended after the test.
class NlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    pool_ = ZukControlPool();
    ASSERT_NE(nullptr, pool_);
  }
  void TearDown() override {
    for (NlsHandle* h : handles_) VHNLSTerm(&st_, h);
    handles_.clear();
    usTraceLevel = 20;
    while (CTABLE != nullptr) VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }
  NlsHandle* Open(const char* server, const char* client, uint64_t presentation = 0,
                  uint64_t orientation = 0, uint64_t swapping = 0, uint64_t shaping = 0) {
    NlsHandle* h = VHNLSInit(&st_, server, client, presentation, orientation, swapping,
                             shaping, pool_);
    EXPECT_NE(nullptr, h) << server << " / " << client << " SpcRC " << std::hex << st_.SpcRC;
    if (h != nullptr) handles_.push_back(h);
    return h;
  }
  NlsHandle* Open(Kind k) { return Open(NamesOf(k).server, NamesOf(k).client); }
  uint64_t FreeBytes() { return ASGetPoolMemory(&st_, pool_); }

  StatusBlock st_{};
  PoolHeader* pool_ = nullptr;
  std::vector<NlsHandle*> handles_;
};

}  // namespace zuktest

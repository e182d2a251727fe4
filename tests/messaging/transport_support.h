// Support of the transport tests: a fixture that gives each test its own control table and
// checks that it leaves no service behind, short forms of registering, and access to the
// recording module (ZUKKRUS, protocol K) through the entry points it adds.
#ifndef ZUK_TESTS_MESSAGING_TRANSPORT_SUPPORT_H
#define ZUK_TESTS_MESSAGING_TRANSPORT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "zuk_cvt.h"
#include "zuk_platform.h"
#include "zuk_transport.h"

namespace ztest {

inline std::string byteAt(const VcRequest& r, size_t offset, size_t n) {
  return std::string(reinterpret_cast<const char*>(&r) + offset, n);
}
// A 64-bit word of the request, read at its offset (not through the record's field names).
inline uint64_t wordAt(const VcRequest& r, size_t offset) {
  uint64_t v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(&r) + offset, 8);
  return v;
}
inline bool zeroAt(const VcRequest& r, size_t offset, size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(&r) + offset;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

inline SRV* entryOf(uint64_t handle) { return reinterpret_cast<SRV*>(handle); }

// The entry points the recording module adds to the eleven.
class Recorder {
 public:
  explicit Recorder(uint64_t service) {
    uint64_t module = entryOf(service)->ulModule;
    void* p = nullptr;
    if (fpMapEntryPoint(module, 0, "RecReset", &p)) reset_ = reinterpret_cast<void (*)()>(p);
    if (fpMapEntryPoint(module, 0, "RecLast", &p))
      last_ = reinterpret_cast<int (*)(uint64_t, VcRequest*)>(p);
    if (fpMapEntryPoint(module, 0, "RecScript", &p))
      script_ = reinterpret_cast<ScriptFn>(p);
  }
  bool ok() const { return reset_ && last_ && script_; }
  void reset() { reset_(); }
  VcRequest last(uint64_t code) {
    VcRequest r{};
    last_(code, &r);
    return r;
  }
  int calls(uint64_t code) { return last_(code, nullptr); }
  // rc, status or null, kind, count, session (TCGetAny), word (accept, take), word 4.
  void script(uint64_t code, int rc, const StatusBlock* st = nullptr, uint64_t kind = ZUK_EV_DATA,
              uint64_t count = 0, uint64_t session = 0, uint64_t word = 0, uint64_t ext4 = 0) {
    script_(code, rc, st, kind, count, session, word, ext4);
  }

 private:
  using ScriptFn = void (*)(uint64_t, int, const StatusBlock*, uint64_t, uint64_t, uint64_t,
                            uint64_t, uint64_t);
  void (*reset_)() = nullptr;
  int (*last_)(uint64_t, VcRequest*) = nullptr;
  ScriptFn script_ = nullptr;
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
  }
  void TearDown() override {
    // Every test ends with its services deregistered, and the registry goes with the last.
    EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_SERVICE_REGISTRY]);
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }

  // Registers a service; the handle, or 0 with the status in st_.
  uint64_t reg(const char* address, uint64_t options = 0, uint64_t sessions = 4) {
    uint64_t handle = 0;
    if (!VCReg(&st_, &handle, address, &options, &sessions, "CTABLE")) return 0;
    return handle;
  }
  void dereg(uint64_t* handle) {
    StatusBlock st;
    EXPECT_EQ(1, VCDeReg(&st, handle)) << std::hex << st.SpcRC;
  }
  SRA* registry() { return reinterpret_cast<SRA*>(CTABLE->slot[CVT_SLOT_SERVICE_REGISTRY]); }

  StatusBlock st_{};
};

// A recording service (protocol K) with its recorder, deregistered at the end of the test.
class RecordingTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    svc_ = reg("KREC/one", 0, 4);
    ASSERT_NE(0u, svc_) << std::hex << st_.SpcRC;
    rec_ = std::make_unique<Recorder>(svc_);
    ASSERT_TRUE(rec_->ok());
    rec_->reset();
  }
  void TearDown() override {
    if (svc_ != 0) dereg(&svc_);
    TransportTest::TearDown();
  }
  // Opens a session through the recording module; its slot.
  uint64_t open(const char* target = "KREC/peer") {
    uint64_t session = 99, size = 4096, options = 0;
    EXPECT_EQ(1, VCOpen(&st_, &svc_, &session, target, &size, &options)) << std::hex << st_.SpcRC;
    return session;
  }

  uint64_t svc_ = 0;
  std::unique_ptr<Recorder> rec_;
};

inline void expectRefused(const StatusBlock& st, uint32_t spcRC) {
  EXPECT_EQ(ZUK_RC_SEVERE, st.usGenRC);
  EXPECT_EQ(1u, st.usFlags);
  EXPECT_EQ(spcRC, st.SpcRC) << std::hex << st.SpcRC;
  EXPECT_EQ(0u, st.ulData[0]);
}

}  // namespace ztest

#endif

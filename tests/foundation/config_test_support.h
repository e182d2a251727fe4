// Helpers of the configuration tests: a control table and a scratch directory for each test,
// fixture files, a registry file named by ZUK_REGISTRY, and the parse of a text in memory
// through the library's internal IVCnfgBuffer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/test_hooks.h"
#include "tools/config_dump.h"
#include "zuk_cipher.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace zuktest {

using BufferBuilder = int (*)(StatusBlock*, uint32_t, ConfigRecord**, const char*);

inline BufferBuilder IVCnfgBufferHook() {
  return reinterpret_cast<BufferBuilder>(ZukTestHook("IVCnfgBuffer"));
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, tableSize_, "CTABLE"));
    char tmpl[] = "/tmp/zuk_config_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    registry_ = path("registry.reg");
    setenv("ZUK_REGISTRY", registry_.c_str(), 1);
    VHClearSignonKey();
  }
  void TearDown() override {
    StatusBlock st;
    EXPECT_EQ(1, TVCnfg2(&st));
    VHUnLoadVectorTable(&st, &CTABLE, nullptr);
    unsetenv("ZUK_REGISTRY");
    VHClearSignonKey();
    usTraceLevel = 20;
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

  // A record of room n parsed from the text; null when it does not parse.
  ConfigRecord* parse(const std::string& text, uint32_t n = 4) {
    ConfigRecord* r = nullptr;
    IVCnfgBufferHook()(&st_, n, &r, text.c_str());
    return r;
  }
  void release(ConfigRecord* r) {
    StatusBlock st;
    if (r != nullptr) ASMemFree(&st, r);
  }

  uint64_t tableSize_ = CVT_DEFAULT_SIZE;
  StatusBlock st_{};
  std::string dir_;
  std::string registry_;
};

inline std::string Text(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

}  // namespace zuktest

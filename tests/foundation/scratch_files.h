// A fixture for the tests that work on real files: the control table loaded (file blocks come
// from its pool), a scratch directory removed afterwards, and helpers that write and read
// whole files there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zuk_cvt.h"

namespace zuk::test {

class ScratchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusBlock st;
    ASSERT_EQ(1, VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    char tmpl[] = "/tmp/zuk_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir_ + "'").c_str());
    StatusBlock st;
    VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  StatusBlock st_{};
  std::string dir_;
};

}  // namespace zuk::test

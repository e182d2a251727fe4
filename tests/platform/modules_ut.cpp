// Modules by name: the search list (ZUK_MODULE_PATH, beside the library, the install layout's
// helper directory relative to it, the install directory), refusal of names holding "/" and of modules found only in the current directory,
// entries by name and by ordinal, and stale module handles.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/install_layout.h"
#include "platform_test_util.h"
#include "zuk_platform.h"

namespace fs = std::filesystem;
using zuk::test::TempDir;

namespace {

// Each test starts with ZUK_MODULE_PATH naming the test modules' folder and no install
// directory; the environment, the install directory and the current directory are put back.
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zuk::test::testModuleDir().empty()) GTEST_SKIP() << "the test modules are found through ctest (ZUK_TEST_BIN)";
    const char* kept = getenv("ZUK_MODULE_PATH");
    if (kept != nullptr) kept_ = kept;
    hadPath_ = kept != nullptr;
    setenv("ZUK_MODULE_PATH", zuk::test::testModuleDir().c_str(), 1);
    ZukSetInstallPath(nullptr);
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    if (zuk::test::testModuleDir().empty()) return;
    if (hadPath_) {
      setenv("ZUK_MODULE_PATH", kept_.c_str(), 1);
    } else {
      unsetenv("ZUK_MODULE_PATH");
    }
    ZukSetInstallPath(nullptr);
    fs::current_path(cwd_);
  }
  // A copy of the test module under another name in dir: libNAME.so.
  static void copyModule(const std::string& dir, const std::string& name) {
    fs::copy_file(zuk::test::testModuleDir() + "/libzukptmod.so", dir + "/lib" + name + ".so");
  }
  fs::path cwd_;
  std::string kept_;
  bool hadPath_ = false;
};

TEST_F(Modules, BareNameIsFoundOnTheModulePath) {
  uint64_t module = 0;
  ASSERT_EQ(fpLoadModule(&module, "zukptmod"), 1);
  EXPECT_NE(module, 0u);
  void* byName = nullptr;
  void* byOrdinal = nullptr;
  ASSERT_EQ(fpMapEntryPoint(module, 0, "ptTask", &byName), 1);
  ASSERT_EQ(fpMapEntryPoint(module, 1, nullptr, &byOrdinal), 1);
  EXPECT_EQ(byName, byOrdinal);
  void* second = nullptr;
  ASSERT_EQ(fpMapEntryPoint(module, 2, nullptr, &second), 1);
  EXPECT_EQ(reinterpret_cast<int (*)()>(second)(), 2);
  // A name is used whatever the ordinal says.
  void* named = nullptr;
  ASSERT_EQ(fpMapEntryPoint(module, 1, "ptSecond", &named), 1);
  EXPECT_EQ(named, second);
  EXPECT_EQ(fpFreeModule(module), 1);
}

// The helper directory of the install layout (libexec/zuk from lib/) is found from the services
// library's own directory, wherever that is.
TEST_F(Modules, TheHelperDirectoryBesideTheLibraryIsSearched) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&fpLoadModule), &info), 0);
  const fs::path library = fs::canonical(info.dli_fname).parent_path();
  const fs::path helpers = (library / ZUK_LIBDIR_TO_HELPERS).lexically_normal();
  const std::string name = "zukpthelper" + std::to_string(getpid());
  // What this test makes there (the module, and the directories that were missing) goes again.
  struct Cleanup {
    fs::path made, file;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(file, ignored);
      if (!made.empty()) fs::remove_all(made, ignored);
    }
  } cleanup{{}, helpers / ("lib" + name + ".so")};
  if (!fs::exists(helpers)) {
    cleanup.made = helpers;
    while (!fs::exists(cleanup.made.parent_path())) cleanup.made = cleanup.made.parent_path();
  }
  fs::create_directories(helpers);
  copyModule(helpers.string(), name);
  uint64_t module = 0;
  EXPECT_EQ(fpLoadModule(&module, name.c_str()), 1);
  if (module != 0) {
    EXPECT_EQ(fpFreeModule(module), 1);
  }
}

TEST_F(Modules, AbsentEntriesAreNull) {
  uint64_t module = 0;
  ASSERT_EQ(fpLoadModule(&module, "zukptmod"), 1);
  for (uint16_t ordinal : {0, 3, 999}) {
    void* entry = reinterpret_cast<void*>(1);
    EXPECT_EQ(fpMapEntryPoint(module, ordinal, nullptr, &entry), 0) << ordinal;
    EXPECT_EQ(entry, nullptr);
  }
  void* entry = reinterpret_cast<void*>(1);
  EXPECT_EQ(fpMapEntryPoint(module, 1, "noSuchEntry", &entry), 0);
  EXPECT_EQ(entry, nullptr);
  // Symbols of the libraries the module depends on are not its entries.
  EXPECT_EQ(fpMapEntryPoint(module, 0, "SemClear", &entry), 0);
  EXPECT_EQ(fpMapEntryPoint(module, 1, nullptr, nullptr), 0);
  fpFreeModule(module);
}

TEST_F(Modules, LoggerIsOrdinalOneOfZuklog) {
  uint64_t module = 0;
  ASSERT_EQ(fpLoadModule(&module, "zuklog"), 1);
  void* byOrdinal = nullptr;
  void* byName = nullptr;
  ASSERT_EQ(fpMapEntryPoint(module, 1, nullptr, &byOrdinal), 1);
  ASSERT_EQ(fpMapEntryPoint(module, 0, "logger", &byName), 1);
  EXPECT_EQ(byOrdinal, byName);
  fpFreeModule(module);
}

TEST_F(Modules, NamesHoldingASlashOrNothingAreRefused) {
  const std::string absolute = zuk::test::testModuleDir() + "/libzukptmod.so";
  const char* names[] = {"./zukptmod", "../lib/zukptmod", "/zukptmod", absolute.c_str(), "",
                         "zuk\nptmod"};
  for (const char* name : names) {
    uint64_t module = 12345;
    EXPECT_EQ(fpLoadModule(&module, name), 0) << name;
    EXPECT_EQ(module, 0u) << name;
  }
  uint64_t module = 12345;
  EXPECT_EQ(fpLoadModule(&module, nullptr), 0);
  EXPECT_EQ(module, 0u);
  EXPECT_EQ(fpLoadModule(nullptr, "zukptmod"), 0);
}

TEST_F(Modules, CurrentDirectoryIsNeverSearched) {
  TempDir dir;
  copyModule(dir.path, "zukcwdonly");
  fs::current_path(dir.path);
  unsetenv("ZUK_MODULE_PATH");
  uint64_t module = 0;
  EXPECT_EQ(fpLoadModule(&module, "zukcwdonly"), 0);
  setenv("ZUK_MODULE_PATH", ".", 1);  // relative entries are skipped
  EXPECT_EQ(fpLoadModule(&module, "zukcwdonly"), 0);
  setenv("ZUK_MODULE_PATH", "", 1);
  EXPECT_EQ(fpLoadModule(&module, "zukcwdonly"), 0);
  EXPECT_EQ(module, 0u);
}

TEST_F(Modules, ModulePathDirectoriesAreSearchedInOrder) {
  TempDir first, second;
  copyModule(second.path, "zukpathonly");
  const std::string list = std::string("relative/dir::") + first.path + ":" + second.path;
  setenv("ZUK_MODULE_PATH", list.c_str(), 1);
  uint64_t module = 0;
  ASSERT_EQ(fpLoadModule(&module, "zukpathonly"), 1);
  void* entry = nullptr;
  EXPECT_EQ(fpMapEntryPoint(module, 1, nullptr, &entry), 1);
  EXPECT_EQ(fpFreeModule(module), 1);
  unsetenv("ZUK_MODULE_PATH");
  EXPECT_EQ(fpLoadModule(&module, "zukpathonly"), 0);
}

TEST_F(Modules, InstallDirectoryIsSearchedLast) {
  TempDir dir;
  copyModule(dir.path, "zukinstonly");
  unsetenv("ZUK_MODULE_PATH");
  uint64_t module = 0;
  EXPECT_EQ(fpLoadModule(&module, "zukinstonly"), 0);
  EXPECT_EQ(ZukSetInstallPath("relative/install"), 0);
  ASSERT_EQ(ZukSetInstallPath(dir.path.c_str()), 1);
  ASSERT_EQ(fpLoadModule(&module, "zukinstonly"), 1);
  fpFreeModule(module);
  ZukSetInstallPath("");
  EXPECT_EQ(fpLoadModule(&module, "zukinstonly"), 0);
}

TEST_F(Modules, FreedHandlesAreStale) {
  uint64_t module = 0;
  ASSERT_EQ(fpLoadModule(&module, "zukptmod"), 1);
  const uint64_t handle = module;
  EXPECT_EQ(fpFreeModule(module), 1);
  EXPECT_EQ(module, handle);  // the word keeps its value
  void* entry = reinterpret_cast<void*>(1);
  EXPECT_EQ(fpMapEntryPoint(module, 1, nullptr, &entry), 0);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(fpFreeModule(module), 0);
  EXPECT_EQ(fpFreeModule(0), 0);
  EXPECT_EQ(fpMapEntryPoint(0, 1, nullptr, &entry), 0);
}

}  // namespace

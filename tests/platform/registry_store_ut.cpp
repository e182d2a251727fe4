// The registry file: the path from ZUK_REGISTRY, snapshots, atomic writes that keep what
// they do not change and the file's mode, bad files left untouched, temporary files of dead
// writers cleared, and writers in parallel that all get their values in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/platform/registry_test_util.h"

using namespace zuk::registry;
using zuk::registry::test::ModeOf;
using zuk::registry::test::ReadFile;
using zuk::registry::test::ScratchDir;
using zuk::registry::test::WriteFile;

// Runs the registry's file functions on real files and checks the outcome as raw bytes through
// ReadFile or as a parsed Document through Load. The first test changes only the process
// environment; the others work in a ScratchDir of their own and share no file. Calls name the file
// by path and keep no open object in between, so what one call leaves on disk is what the next
// starts from. Refusals are told apart by the code, message and error of the Result.
TEST(RegistryStore, PathComesFromTheEnvironment) {
  const char* saved = std::getenv("ZUK_REGISTRY");
  // The text is copied because setenv and unsetenv may invalidate the pointer from getenv. After
  // this line, saved only tells whether the variable was set at all, which an empty keep could
  // not.
  std::string keep = saved ? saved : "";
  unsetenv("ZUK_REGISTRY");
  EXPECT_EQ(RegistryPath(), "/etc/zuk/registry.reg");
  setenv("ZUK_REGISTRY", "/tmp/elsewhere.reg", 1);
  EXPECT_EQ(RegistryPath(), "/tmp/elsewhere.reg");
  if (saved) {
    setenv("ZUK_REGISTRY", keep.c_str(), 1);
  } else {
    unsetenv("ZUK_REGISTRY");
  }
}

TEST(RegistryStore, MissingFileIsAnEmptyRegistry) {
  ScratchDir dir;
  Document d;
  ASSERT_TRUE(Load(dir.file("none.reg"), &d).ok());
  EXPECT_FALSE(d.HasKey(kClientKey));
  // A directory exists but cannot be read as a file, so it must give an error naming the path, not
  // an empty registry.
  Result r = Load(dir.path(), &d);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.message.find(dir.path()), std::string::npos) << r.message;
}

TEST(RegistryStore, NewFilesAre0600AndKeepTheirModeLater) {
  ScratchDir dir;
  const std::string f = dir.file("registry.reg");
  // With no mask, the 0600 below can only come from the store. Under a mask of 077, even a file
  // created with 0666 would end up as 0600 and the check would prove nothing. The mask goes back
  // before the ASSERT, which returns from the test on failure.
  mode_t old = umask(0);
  Result r = SetValue(f, kClientKey, Value::Sz("USERPASSWORD", "secret"));
  umask(old);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(ModeOf(f), 0600u);
  // 0640 differs from the mode of a new file, so a write that swapped in a fresh 0600 file would
  // show here.
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  ASSERT_TRUE(SetValue(f, kClientKey, Value::Sz("TRACE LEVEL", "4")).ok());
  EXPECT_EQ(ModeOf(f), 0640u);
  Document d;
  ASSERT_TRUE(Load(f, &d).ok());
  EXPECT_EQ(d.Find(kClientKey, "USERPASSWORD")->text, "secret");
  EXPECT_EQ(d.Find(kClientKey, "TRACE LEVEL")->text, "4");
}

TEST(RegistryStore, WritesKeepWhatTheyDoNotOwn) {
  ScratchDir dir;
  const std::string f = dir.file("registry.reg");
  // Looked up later as one unbroken string, so the comment line, the order, the hex spelling and
  // the doubled backslash must all survive byte for byte. A parsed Document could not show that.
  const std::string other =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Someone Else]\n"
      "; hand-written note\n"
      "\"theirs\"=hex(b):ff,ff,ff,ff,00,00,00,00\n"
      "\"quoted\"=\"x\\\\y\"\n";
  WriteFile(f, std::string(kHeader) + "\n\n" + other + "\n[" + kClientKey +
                   "]\n\"FETCH BUFFER SIZE\"=\"32768\"\n\"VERSION\"=\"11.0\"\n");
  // Both changes go into one write. The second is tried only if the first succeeded, and the
  // Result returned here decides whether the file is written.
  ASSERT_TRUE(Update(f, [](Document& d) {
                Result r = d.SetValue(kClientKey, Value::Sz("FETCH BUFFER SIZE", "65536"));
                if (r.ok()) r = d.SetValue(kClientKey, Value::Sz("NL CAT", "/opt/nls"));
                return r;
              }).ok());
  std::string text = ReadFile(f);
  EXPECT_NE(text.find(other), std::string::npos) << text;
  EXPECT_NE(text.find("\"VERSION\"=\"11.0\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"FETCH BUFFER SIZE\"=\"65536\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"NL CAT\"=\"/opt/nls\"\n"), std::string::npos);

  // Names match without regard to case: "version" removes "VERSION", and the repeat finds nothing.
  // The key deleted below is likewise spelled in another case than in the file.
  ASSERT_TRUE(DeleteValue(f, kClientKey, "version").ok());
  EXPECT_EQ(DeleteValue(f, kClientKey, "version").code, Code::kNotFound);
  ASSERT_TRUE(CreateKey(f, std::string(kClientKey) + "\\Data Sources").ok());
  ASSERT_TRUE(DeleteKey(f, "HKEY_LOCAL_MACHINE\\SOFTWARE\\someone else").ok());
  Document d;
  ASSERT_TRUE(Load(f, &d).ok());
  EXPECT_EQ(d.Find(kClientKey, "VERSION"), nullptr);
  EXPECT_TRUE(d.HasKey(std::string(kClientKey) + "\\DATA SOURCES"));
  EXPECT_FALSE(d.HasKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Someone Else"));
}

TEST(RegistryStore, ABadFileIsNotChanged) {
  ScratchDir dir;
  const std::string f = dir.file("registry.reg");
  const std::string broken = std::string(kHeader) + "\n[A]\n\"a\"=dword:nothex\n\"keep\"=\"me\"\n";
  WriteFile(f, broken);
  Result r = SetValue(f, "A", Value::Sz("b", "c"));
  EXPECT_EQ(r.code, Code::kBadFile);
  EXPECT_NE(r.message.find(f + ":3:"), std::string::npos) << r.message;
  EXPECT_EQ(ReadFile(f), broken);
  Document d;
  EXPECT_EQ(Load(f, &d).code, Code::kBadFile);
}

TEST(RegistryStore, AFailedChangeWritesNothing) {
  ScratchDir dir;
  const std::string f = dir.file("registry.reg");
  // The key reads A\\B in memory: two backslashes with an empty name between them.
  EXPECT_EQ(SetValue(f, "A\\\\B", Value::Sz("a", "b")).code, Code::kInvalid);
  EXPECT_NE(access(f.c_str(), F_OK), 0) << "the file made for the lock is removed again";
  ASSERT_TRUE(SetValue(f, "A", Value::Sz("a", "b")).ok());
  const std::string before = ReadFile(f);
  // The document in memory is already changed when the callback returns its error, so this shows
  // that the change is dropped and not saved.
  EXPECT_EQ(Update(f, [](Document& d) {
              d.SetValue("A", Value::Sz("a", "changed"));
              return Result::Error(Code::kInvalid, "changed my mind");
            }).code,
            Code::kInvalid);
  EXPECT_EQ(ReadFile(f), before);
  const Result missingDir = SetValue(dir.file("no/such/dir.reg"), "A", Value::Sz("a", "b"));
  EXPECT_EQ(missingDir.code, Code::kIo);
  EXPECT_EQ(missingDir.error, ENOENT) << "an I/O failure carries the errno of the failed call";
}

TEST(RegistryStore, TemporaryFilesOfDeadWritersAreRemoved) {
  ScratchDir dir;
  const std::string f = dir.file("registry.reg");
  ASSERT_TRUE(SetValue(f, "A", Value::Sz("a", "1")).ok());
  // The two names differ only in the registry file's own name inside them, so the clearing must
  // match that part and not just the ".tmp-" ending. It happens as part of the next write.
  WriteFile(dir.file(".registry.reg.tmp-Ab12Cd"), "half a file");
  WriteFile(dir.file(".other.reg.tmp-Ab12Cd"), "not ours");
  ASSERT_TRUE(SetValue(f, "A", Value::Sz("a", "2")).ok());
  EXPECT_NE(access(dir.file(".registry.reg.tmp-Ab12Cd").c_str(), F_OK), 0);
  EXPECT_EQ(access(dir.file(".other.reg.tmp-Ab12Cd").c_str(), F_OK), 0);
}

TEST(RegistryStore, ParallelWritersAllGetTheirValuesIn) {
  ScratchDir dir;
  const std::string f = dir.file("registry.reg");
  constexpr int kWriters = 4, kWrites = 25;
  std::vector<std::thread> writers;
  // One slot per thread, read only after the joins, so the counts need no lock.
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop goes on changing it while the thread runs.
    writers.emplace_back([&, w] {
      for (int n = 0; n < kWrites; ++n) {
        std::string name = "w" + std::to_string(w) + "-" + std::to_string(n);
        if (!SetValue(f, kClientKey, Value::Dword(name, static_cast<uint32_t>(n))).ok())
          ++failures[w];
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0);
  Document d;
  ASSERT_TRUE(Load(f, &d).ok());
  // The names are all distinct, so 4 x 25 writes must leave 100 values; a writer that overwrote
  // another's change would make it fewer.
  EXPECT_EQ(d.Values(kClientKey).size(), static_cast<size_t>(kWriters * kWrites));
}

// A scratch directory with what a data server needs (database file, users file with one
// user, private sign-on key file) and a session of the server's core with a sink that keeps
// every message the session sends, for the tests that drive the core directly.
#ifndef ZUK_TESTS_PEERS_SERVER_FIXTURE_H
#define ZUK_TESTS_PEERS_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogue.h"
#include "session.h"
#include "zuk_cvt.h"

namespace dlg {

// A directory removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes text to a file of mode 0600.
void WritePrivate(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

class CollectingSink : public zds::ReplySink {
 public:
  bool send(const zds::Bytes& m) override {
    messages.push_back(m);
    return true;
  }
  void closeSession() override { closed = true; }
  std::vector<zds::Bytes> messages;
  bool closed = false;
};

// A control table for the test, as the code pages of the conversion front end need one.
class ControlTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE")); }
  void TearDown() override {
    while (CTABLE != nullptr) VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }
  StatusBlock st_{};
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new session (the context may be changed before).
  void StartSession();
  // Sends a message and returns the replies it caused.
  std::vector<Bytes> Send(const Bytes& m);
  Reply Connect(const ConnectParams& p = {});
  Reply Request(const RequestParams& p);
  // Prepare and execute (or open and fetch all rows of) one statement; the last reply.
  Reply Exec(const std::string& sql, std::vector<Arg> args = {}, const std::string& name = "S1");
  std::vector<std::vector<Column>> Query(const std::string& sql, std::vector<Arg> args = {});

  ScratchDir dir_;
  zds::ServerContext ctx_;
  std::unique_ptr<zds::Session> session_;
  CollectingSink sink_;
  NlsHandle* nls_ = nullptr;
};

}  // namespace dlg

#endif

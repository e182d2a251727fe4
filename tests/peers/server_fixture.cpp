// The scratch directory and the session fixture of the data server's core tests.
#include "server_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "credentials.h"

namespace dlg {

ScratchDir::ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "zukds.XXXXXX").string();
  // mkdtemp writes the unique name over the X's in place, so it gets templ's own writable buffer;
  // path_ keeps a copy of the result.
  path_ = mkdtemp(templ.data());
}

ScratchDir::~ScratchDir() {
  // With the error_code overload a failed removal is ignored instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WritePrivate(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void SessionTest::SetUp() {
  nls_ = OpenConverters();
  ASSERT_NE(nls_, nullptr);
  std::string why;
  ASSERT_TRUE(zds::AddUser(dir_.file("users"), "alice", "wonder1and", why)) << why;
  ctx_.dbPath = dir_.file("test.db");
  ctx_.usersPath = dir_.file("users");
  ctx_.signonKey = "KRD58364";
  StartSession();
}

void SessionTest::TearDown() {
  session_.reset();
  CloseConverters(nls_);
}

void SessionTest::StartSession() {
  // The new session is built before the assignment destroys the old one, so both exist for a
  // moment. sink_.closed keeps its value; a test that needs it again resets it.
  session_ = std::make_unique<zds::Session>(ctx_, 1, zds::ServerHop{7, 1});
}

std::vector<Bytes> SessionTest::Send(const Bytes& m) {
  // Only messages is cleared, so the result holds this call's replies alone, while closed stays
  // set from earlier calls.
  sink_.messages.clear();
  session_->handle(m.data(), m.size(), sink_);
  return sink_.messages;
}

Reply SessionTest::Connect(const ConnectParams& p) {
  const auto replies = Send(ConnectMessage(p));
  EXPECT_EQ(replies.size(), 1u);
  return replies.empty() ? Reply{} : DecodeConnectReply(replies[0]);
}

Reply SessionTest::Request(const RequestParams& p) {
  const auto replies = Send(RequestMessage(nls_, p));
  EXPECT_FALSE(replies.empty());
  // When one request causes several replies, only the last is decoded.
  return replies.empty() ? Reply{} : DecodeReply(nls_, replies.back(), p.type);
}

Reply SessionTest::Exec(const std::string& sql, std::vector<Arg> args, const std::string& name) {
  std::vector<std::vector<Arg>> sets;
  // Without arguments sets stays empty, rather than holding one empty set.
  if (!args.empty()) sets.push_back(std::move(args));
  return PrepareAndExecute([this](const RequestParams& p) { return Request(p); }, sql,
                           std::move(sets), name);
}

std::vector<std::vector<Column>> SessionTest::Query(const std::string& sql, std::vector<Arg> args) {
  const Reply pr = Request(PrepareRequest("Q1", sql, "QCUR"));
  EXPECT_EQ(pr.sqlcode(), 0);
  RequestParams open = OpenRequest("Q1", "QCUR", std::move(args));
  // The open asks for each column with the type and length that the prepare reply described.
  for (const Described& d : pr.result) open.rowDesc.emplace_back(d.type, d.len);
  std::vector<std::vector<Column>> rows;
  auto replies = Send(RequestMessage(nls_, open));
  for (;;) {
    // No reply at all also ends the loop, otherwise a silent session would be fetched from
    // forever.
    bool end = replies.empty();
    for (const Bytes& m : replies) {
      const Reply r = DecodeReply(nls_, m, 32);
      EXPECT_TRUE(r.ok);
      EXPECT_GE(r.sqlcode(), 0);
      rows.insert(rows.end(), r.rows.begin(), r.rows.end());
      // Either the end mark or a nonzero SQLCODE stops the fetching, but the remaining replies of
      // this batch are still read and their rows kept.
      end = end || r.endOfData() || r.sqlcode() != 0;
    }
    if (end) break;
    replies = Send(RequestMessage(nls_, FetchRequest("QCUR")));
  }
  return rows;
}

}  // namespace dlg

// The running zukdatasrv's catalog over TCP: a table created by one session is in the
// catalog another session reads, with the driver's query and its padded type names; the
// catalog owner from the command line, and a refused one.
#include <gtest/gtest.h>

#include "odbc/catalog/catalog_queries.h"
#include "server_process.h"

namespace dlg {
namespace {

// Both Receive calls in the fixture take this value, so a connect reply and a request reply are
// waited for alike.
constexpr uint32_t kWait = 30000;

// SetUp only writes the server's files and opens the converters. Each test starts the server
// itself, because the command line differs between tests, and must do so before Open, which asks
// the server for its port.
class CatalogIt : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteServerFiles(dir_);
    nls_ = OpenConverters();
    ASSERT_NE(nls_, nullptr);
  }
  void TearDown() override { CloseConverters(nls_); }
  // A missing reply is recorded as a failure and decoded as an empty message, since a function
  // that returns a value cannot use ASSERT.
  Reply Roundtrip(NetClient& client, const RequestParams& p) {
    EXPECT_TRUE(client.Send(RequestMessage(nls_, p)));
    auto r = client.Receive(kWait);
    EXPECT_TRUE(r.has_value());
    return DecodeReply(nls_, r.value_or(Bytes{}), p.type);
  }
  bool Open(NetClient& client) {
    if (!client.Open(server_.port()) || !client.Send(ConnectMessage(ConnectParams{}))) return false;
    auto r = client.Receive(kWait);
    return r.has_value() && DecodeConnectReply(*r).bnd.status.usGenRC == 0;
  }
  // The rows of a small query (one block).
  std::vector<std::vector<Column>> Query(NetClient& client, const std::string& sql) {
    const Reply pr = Roundtrip(client, PrepareRequest("Q", sql, "C"));
    EXPECT_EQ(pr.sqlcode(), 0) << sql;
    const Reply o = Roundtrip(client, OpenRequest("Q", "C"));
    // No fetch follows the open, so a result larger than one block would lose rows here. This
    // check makes that visible.
    EXPECT_TRUE(o.endOfData());
    Roundtrip(client, CloseRequest("Q", "C"));
    return o.rows;
  }

  // Declared before the server, which is built from it and is destroyed first.
  ScratchDir dir_;
  ServerProcess server_{dir_};
  NlsHandle* nls_ = nullptr;
};

TEST_F(CatalogIt, TablesOfOneSessionAreInTheCatalogOfAnother) {
  ASSERT_TRUE(server_.Start()) << server_.firstLine();
  NetClient writer, reader;
  ASSERT_TRUE(Open(writer));
  ASSERT_TRUE(Open(reader));
  ASSERT_EQ(PrepareAndExecute([&](const RequestParams& p) { return Roundtrip(writer, p); },
                              "CREATE TABLE stock (code CHAR(6) NOT NULL, amount FLOAT)")
                .sqlcode(),
            0);
  // Ends the writer's unit of work with a commit, so that the reader's session can see the new
  // catalog rows.
  ASSERT_EQ(Roundtrip(writer, EndRequest(true)).sqlcode(), 0);
  zuk::odbc::CatalogArgs a;
  a.table = "STOCK";
  const auto rows = Query(reader, zuk::odbc::BuildColumnsQuery(a));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(TextOf(nls_, rows[0][3]), "CODE");
  // Type names come back 18 characters wide: 4 + 14 for CHAR, 5 + 13 for FLOAT.
  EXPECT_EQ(TextOf(nls_, rows[0][5]), "CHAR" + std::string(14, ' '));
  EXPECT_EQ(TextOf(nls_, rows[1][5]), "FLOAT" + std::string(13, ' '));
  EXPECT_EQ(IntOf(rows[1][6]), 8);
  EXPECT_EQ(TextOf(nls_, rows[0][17]), "N    ");
  writer.Close();
  reader.Close();
  EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

TEST_F(CatalogIt, TheCatalogOwnerComesFromTheCommandLine) {
  ASSERT_TRUE(server_.Start({}, {"--catalog-owner", "CAT"})) << server_.firstLine();
  NetClient client;
  ASSERT_TRUE(Open(client));
  zuk::odbc::CatalogArgs a;
  // The driver's queries must name the same owner as the server's command line, or they would look
  // for the tables under another name.
  a.owner = "CAT";
  a.schema = "%";
  const auto rows = Query(client, zuk::odbc::BuildTablesQuery(a, "%", 7, false).text);
  // No user table exists, so listing the schemas gives a single row. It is SYSQOR although the
  // catalog is read under CAT.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(TextOf(nls_, rows[0][1]), "SYSQOR");
  EXPECT_EQ(Query(client, *zuk::odbc::BuildTypeInfoQuery(0)).size(), 10u);
  client.Close();
  EXPECT_EQ(server_.Stop(SIGTERM), 0);

  // Run directly and not through server_, because this start has to fail: the program must end
  // with status 2 and name the refused option.
  const RunResult bad = RunProgram({ProgramPath("zukdatasrv"), "--listen", "127.0.0.1:0", "--db",
                                    dir_.file("x.db"), "--users", dir_.file("users"),
                                    "--signon-key-file", dir_.file("key"), "--catalog-owner",
                                    "A\"B"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--catalog-owner"), std::string::npos);
}

}  // namespace
}  // namespace dlg

// The recorder of the data server's core: one JSON object a line for each decoded message,
// with names, SQL text and argument values, and the sign-on only as its result: neither the
// password nor the sign-on key ever reaches the file.
#include <gtest/gtest.h>

#include <sstream>

#include "recorder.h"
#include "server_fixture.h"
#include "zuk_cipher.h"
#include "zuk_xlate.h"

namespace dlg {
namespace {

// Drives a session that has a recorder attached and compares the file it writes with the expected
// JSON lines. SetUp puts the recorder into the shared context before starting the session that the
// tests use. Lines() then reads the file back, one string for each recorded message. The tests
// cover the exact text of the lines, the absence of sign-on secrets, and the escaping done by
// JsonLine.
class RecorderTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    recorder_ = std::make_unique<zds::Recorder>(dir_.file("record"));
    ASSERT_TRUE(recorder_->ok());
    // The context gets a plain pointer while recorder_ keeps ownership, so the recorder must live
    // as long as sessions use it.
    ctx_.recorder = recorder_.get();
    StartSession();
  }
  // Reads the file while the recorder is still open, so the tests rely on each line having reached
  // it by then.
  std::vector<std::string> Lines() {
    std::istringstream in(ReadFile(dir_.file("record")));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  std::unique_ptr<zds::Recorder> recorder_;
};

TEST_F(RecorderTest, RecordsEveryDecodedMessage) {
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(9), c BLOB, d FLOAT)").sqlcode(), 0);
  ASSERT_EQ(Request(PrepareRequest("S2", "INSERT INTO t VALUES (?, ?, ?, ?)", "SQLCUR2")).sqlcode(), 0);
  // Two sets mix values and nulls: type 913 must come out as hex, and the float, sent as text, as
  // a plain number.
  RequestParams e = ExecuteRequest(
      "S2", {{IntArg(42), CharArg(nls_, "say \"hi\""), Arg{913, 2, {0xAB, 0x01}}, FloatArg(2.5)},
             {NullArg(497), CharArg(nls_, "x"), NullArg(913), FloatArg(-1)}});
  // Differs from the default of 1 and is negative, so the line shows that the field is recorded as
  // signed.
  e.csf48 = -2;
  ASSERT_EQ(Request(e).sqlcode(), 0);
  const uint32_t corr[4] = {1, 2, 3, 4};
  Send(CancelMessage(corr, "S2"));
  Send(CloseMessage(corr));
  const auto lines = Lines();
  // One connect, a prepare and an execute from Exec, then the prepare, execute, cancel and
  // disconnect sent here.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0],
            "{\"seq\":1,\"session\":1,\"class\":16,\"name\":\"CONNECT\",\"user\":\"alice\","
            "\"datasource\":\"SQLITE\",\"flags\":\"0x100002AF\",\"bufferSize\":32768,"
            "\"fetchAhead\":0,\"replyForm\":1,\"clientId\":\"4127.0.0.1\",\"signon\":\"accepted\","
            "\"granted\":\"0x00000023\"}");
  EXPECT_EQ(lines[3],
            "{\"seq\":4,\"session\":1,\"class\":64,\"request\":33,\"name\":\"PREPARE\","
            "\"statement\":\"S2\",\"cursor\":\"SQLCUR2\",\"kind\":8,\"option\":1,\"sets\":1,"
            "\"csf48\":1,\"sql\":\"INSERT INTO t VALUES (?, ?, ?, ?)\"}");
  EXPECT_EQ(lines[4],
            "{\"seq\":5,\"session\":1,\"class\":64,\"request\":20,\"name\":\"EXECUTE\","
            "\"statement\":\"S2\",\"kind\":5,\"option\":0,\"sets\":2,\"csf48\":-2,"
            "\"args\":[[42,\"say \\\"hi\\\"\",{\"hex\":\"ab01\"},2.5],[null,\"x\",null,-1]]}");
  EXPECT_EQ(lines[5], "{\"seq\":6,\"session\":1,\"class\":32,\"request\":254,\"name\":\"CANCEL\","
                      "\"statement\":\"S2\"}");
  EXPECT_EQ(lines[6], "{\"seq\":7,\"session\":1,\"class\":32,\"request\":0,\"name\":\"DISCONNECT\"}");
}

TEST_F(RecorderTest, PasswordsAndKeysNeverReachTheRecord) {
  ConnectParams good;
  ConnectParams wrong;
  wrong.password = "NotThePassword";
  ConnectParams foreign;
  // Both keys change together, so the password is enciphered consistently and the refusal is due
  // to the key itself.
  foreign.key = foreign.sentKey = "ZZTOP123";
  for (const ConnectParams* p : {&wrong, &foreign, &good}) {
    StartSession();
    Connect(*p);
  }
  const std::string record = ReadFile(dir_.file("record"));
  for (const std::string secret : {"wonder1and", "NotThePassword", "KRD58364", "ZZTOP123"}) {
    EXPECT_EQ(record.find(secret), std::string::npos) << secret;
    // The password is converted to network form before it is enciphered, so the record is searched
    // for that form too.
    std::string net(secret.size(), '\0');
    A1xHtoN(net.data(), secret.data(), static_cast<uint32_t>(secret.size()));
    EXPECT_EQ(record.find(net), std::string::npos) << secret;
  }
  const auto lines = Lines();
  // Also proves that the searches above did not pass merely because the file was empty.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"signon\":\"password mismatch\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"signon\":\"key mismatch\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"signon\":\"accepted\""), std::string::npos);
}

TEST(JsonLine, EscapesControlCharactersAndQuotes) {
  zds::JsonLine l;
  // The hex escape ends at 01 because y is not a hexadecimal digit, so the control character and
  // the letter stay separate.
  l.str("a", "x\"\\\n\t\x01y").num("n", -3).real("r", 0.5).hex("h", 0xAB);
  EXPECT_EQ(l.members(), "\"a\":\"x\\\"\\\\\\n\\t\\u0001y\",\"n\":-3,\"r\":0.5,\"h\":\"0x000000AB\"");
}

}  // namespace
}  // namespace dlg

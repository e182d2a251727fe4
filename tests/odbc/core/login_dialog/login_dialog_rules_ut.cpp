// The login dialog's toolkit-free rules (what it shows, what OK stores, the 31-character
// fields) and the byte protocol between the driver and the dialog helper.
#include <gtest/gtest.h>

#include <string>

#include "core/login_dialog_support.h"
#include "odbc/login_dialog/login_dialog_rules.h"

namespace zuk::odbc::test {
namespace {

// Tests the login dialog's logic as plain functions, with no window and no helper process. Known
// values go through OpenLoginDialog to become what is shown, and AcceptLoginDialog merges the
// typed texts back into them, with ClipLoginField setting the length limit. The protocol tests
// then encode such values to bytes and decode them again, checking exact layouts, round trips and
// the refusal of damaged messages. Passwords are held in SecretText and read through View.
const std::string k31(31, 'a');
// The 9 digits follow exactly 31 letters, so a correct cut leaves no digit behind.
const std::string k40 = std::string(31, 'b') + "123456789";

// The limit counts characters, not bytes: 32 two-byte sequences are cut to 62 bytes, and 31
// four-byte ones stay whole at 124. In a broken sequence each byte counts, so 29 letters plus the
// two bytes E2 82 make 31 and the "zz" is dropped. A NUL ends the text.
TEST(LoginDialogRules, ClipKeepsThirtyOneCharactersAndNeverSplitsASequence) {
  const std::string e2 = "\xC3\xA9";          // two-byte sequence
  const std::string e3 = "\xE2\x82\xAC";      // three-byte sequence
  const std::string e4 = "\xF0\x9F\x98\x80";  // four-byte sequence
  std::string thirty2e2, thirty1e4;
  for (int i = 0; i < 32; ++i) thirty2e2 += e2;
  for (int i = 0; i < 31; ++i) thirty1e4 += e4;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {k31, k31},
      {k31 + "x", k31},
      {thirty2e2, thirty2e2.substr(0, 62)},
      {std::string(30, 'a') + e3, std::string(30, 'a') + e3},
      {std::string(30, 'a') + e3 + "z", std::string(30, 'a') + e3},
      {thirty1e4 + "z", thirty1e4},
      // A sequence cut short, a stray continuation byte and bytes that begin no sequence
      // count one character each.
      {std::string(29, 'a') + "\xE2\x82" + "zz", std::string(29, 'a') + "\xE2\x82"},
      {std::string(30, '\x80') + "\xFF\xFE", std::string(30, '\x80') + "\xFF"},
      {std::string("pass\0word", 9), "pass"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(ClipLoginField(c.in)), c.out) << c.in;
}

TEST(LoginDialogRules, OpeningFillsTheFieldsAndDisablesAKnownDataSourceName) {
  struct Case {
    LoginDialogValues known;
    std::string dsn, uid, pwd;
    // The name can be edited only when none was known; a known user id or password does not
    // matter.
    bool enabled;
  } cases[] = {
      {Values("", "", ""), "", "", "", true},
      {Values("SAMPLE", "", ""), "SAMPLE", "", "", false},
      {Values("", "bob", "secret"), "", "bob", "secret", true},
      {Values(k40, k40, k40), k40.substr(0, 31), k40.substr(0, 31), k40.substr(0, 31), false},
  };
  for (const Case& c : cases) {
    LoginDialogView view = OpenLoginDialog(c.known);
    ExpectValues(view.texts, c.dsn, c.uid, c.pwd);
    EXPECT_EQ(view.dataSourceEnabled, c.enabled) << c.known.dataSource;
  }
}

// A known data source name wins over the typed one and is not cut, so k40 comes back with all 40
// characters. A typed name, user id or password is cut to 31, and an empty user id or password
// replaces the known one.
TEST(LoginDialogRules, OkStoresTheTypedTexts) {
  struct Case {
    const char* what;
    LoginDialogValues known, typed;
    std::string dsn, uid, pwd;
  } cases[] = {
      {"known name kept, field ignored", Values("SAMPLE", "", ""), Values("OTHER", "bob", "pw"),
       "SAMPLE", "bob", "pw"},
      {"a long known name is kept whole", Values(k40, "", ""), Values("", "", ""), k40, "", ""},
      {"typed name taken when none was known", Values("", "", ""), Values("OTHER", "", ""),
       "OTHER", "", ""},
      {"an empty name field leaves the name unknown", Values("", "u", "p"), Values("", "u", "p"), "",
       "u", "p"},
      {"cleared user id and password become empty", Values("S", "bob", "secret"),
       Values("S", "", ""), "S", "", ""},
      {"typed texts replace known ones", Values("S", "bob", "old"), Values("S", "alice", "new"),
       "S", "alice", "new"},
      {"texts are held to 31 characters", Values("", "", ""), Values(k40, k40, k40),
       k40.substr(0, 31), k40.substr(0, 31), k40.substr(0, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectValues(AcceptLoginDialog(c.known, c.typed), c.dsn, c.uid, c.pwd);
  }
}

TEST(LoginDialogRules, AFieldLeftAsShownHandsBackTheBytesThatWereSent) {
  // Latin-1 bytes the toolkit shows as replacement characters.
  const std::string sent = "p\xE4ss";
  const std::string shown = "p\xEF\xBF\xBDss";
  // The typed text is compared with what was shown, not with what was sent. When they match, the
  // original bytes return; otherwise an untouched password would come back with replacement
  // characters in it. An emptied field differs from the shown text, so it counts as an edit.
  EXPECT_EQ(FieldResult(sent, shown, shown), sent);
  EXPECT_EQ(FieldResult(sent, shown, "typed"), "typed");
  EXPECT_EQ(FieldResult(sent, shown, ""), "");
}

// An empty variable counts like an unset one, and any one of the three with a value is enough.
TEST(LoginDialogRules, ADisplayIsNeededUnlessAPlatformPluginIsNamed) {
  struct Case {
    const char *display, *wayland, *qpa;
    bool available;
  } cases[] = {
      {nullptr, nullptr, nullptr, false}, {"", "", "", false},
      {":0", nullptr, nullptr, true},     {nullptr, "wayland-0", nullptr, true},
      {nullptr, nullptr, "offscreen", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoginDisplayAvailable(c.display, c.wayland, c.qpa), c.available);
  }
}

TEST(LoginDialogRules, SecretTextCopiesFromItselfSafely) {
  SecretText t("abcdef");
  // The source lies inside the text being replaced, so Assign must not destroy the old contents
  // before it has copied them. Append has the same problem when it has to grow.
  t.Assign(t.View().substr(2));
  EXPECT_EQ(t.View(), "cdef");
  t.Append(t.View());
  EXPECT_EQ(t.View(), "cdefcdef");
  SecretText moved(std::move(t));
  EXPECT_EQ(moved.View(), "cdefcdef");
  EXPECT_TRUE(t.Empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
  EXPECT_STREQ(moved.Data(), "cdefcdef");
}

// Every byte value but NUL, in chunks that fit a field, survives the request and the reply.
TEST(LoginDialogProtocol, PasswordsOfAnyBytesRoundTrip) {
  // Steps of 31 match the field limit, so nothing is cut: eight full chunks cover 1 to 248 and a
  // ninth holds 249 to 255. NUL is left out because it would end the field.
  for (int start = 1; start < 256; start += 31) {
    std::string password;
    for (int b = start; b < start + 31 && b < 256; ++b) password.push_back(static_cast<char>(b));
    // The separators and the percent sign must arrive unchanged, as the fields are delimited by
    // length and need no escaping.
    LoginDialogValues in = Values("DSN;UID=x", "user=%41", password);

    LoginDialogValues request;
    ASSERT_TRUE(DecodeLoginRequest(EncodeLoginRequest(in).View(), request));
    ExpectValues(request, in.dataSource, in.userId, password);

    bool ok = false;
    LoginDialogValues reply;
    ASSERT_TRUE(DecodeLoginReply(EncodeLoginReply(true, in).View(), ok, reply));
    EXPECT_TRUE(ok);
    ExpectValues(reply, in.dataSource, in.userId, password);
  }
}

TEST(LoginDialogProtocol, RequestAndReplyBytes) {
  using namespace std::string_literals;
  // A request is a 5-byte header, then for each field a 4-byte length, high byte first, and the
  // bytes. The literals are split because a hex escape would otherwise swallow the D of "DS" as
  // another digit.
  EXPECT_EQ(EncodeLoginRequest(Values("DS", "u", "pw")).View(),
            "ZLDQ\x01"s "\0\0\0\x02" "DS" "\0\0\0\x01" "u" "\0\0\0\x02" "pw"s);
  EXPECT_EQ(EncodeLoginReply(true, Values("", "", "x")).View(),
            "ZLDA\x01\x01"s "\0\0\0\0" "\0\0\0\0" "\0\0\0\x01" "x"s);
  // A cancel reply ends after its flag byte, so the values passed in are not sent.
  EXPECT_EQ(EncodeLoginReply(false, Values("D", "u", "p")).View(), "ZLDA\x01\x00"s);
  // Fields longer than the dialog's are cut before they are sent.
  EXPECT_EQ(EncodeLoginRequest(Values(k40, "", "")).Size(), 5u + 3 * 4 + 31);
}

TEST(LoginDialogProtocol, AnythingButOneWholeMessageIsRefused) {
  using namespace std::string_literals;
  // Copied into a string because the encoded object is gone at the end of the statement, and a
  // view of it would dangle.
  const std::string request(EncodeLoginRequest(Values("DSN", "bob", "secret")).View());
  const std::string reply(EncodeLoginReply(true, Values("DSN", "bob", "secret")).View());
  LoginDialogValues v;
  bool ok = false;
  // Every proper prefix must fail, so a message cut off at any byte is not mistaken for a complete
  // one.
  for (size_t n = 0; n < request.size(); ++n) {
    EXPECT_FALSE(DecodeLoginRequest(request.substr(0, n), v)) << n;
  }
  for (size_t n = 0; n < reply.size(); ++n) {
    EXPECT_FALSE(DecodeLoginReply(reply.substr(0, n), ok, v)) << n;
  }
  // The length 0x7D is 125, one more than 31 characters of four bytes can need. The eight zero
  // bytes are two empty fields, so only the first length is wrong.
  const std::string tooLong = "ZLDQ\x01"s "\0\0\0\x7D"s + std::string(125, 'a') + "\0\0\0\0\0\0\0\0"s;
  // Announces 4294967295 bytes but carries three, so the length has to be checked before it is
  // used.
  const std::string huge = "ZLDQ\x01\xFF\xFF\xFF\xFF"s + "abc";
  const std::string refusedRequests[] = {
      request + "x", "ZLDA" + request.substr(4), "ZLDQ\x02" + request.substr(5), tooLong, huge,
      reply,
  };
  for (const std::string& r : refusedRequests) EXPECT_FALSE(DecodeLoginRequest(r, v));
  // In order: a trailing byte, a flag that is neither 0 nor 1, a cancel reply with extra data, a
  // request, and an OK reply without its fields.
  const std::string refusedReplies[] = {
      reply + "x", "ZLDA\x01\x02"s, "ZLDA\x01\x00\x00"s, request, "ZLDA\x01\x01"s,
  };
  for (const std::string& r : refusedReplies) EXPECT_FALSE(DecodeLoginReply(r, ok, v));

  // A longest legal field is taken.
  const std::string longest = "ZLDQ\x01"s "\0\0\0\x7C"s + std::string(124, 'a') + "\0\0\0\0\0\0\0\0"s;
  // The decoder limits bytes, not characters: 124 letters pass here although a dialog field would
  // hold only 31 of them.
  EXPECT_TRUE(DecodeLoginRequest(longest, v));
  EXPECT_TRUE(DecodeLoginReply("ZLDA\x01\x00"s, ok, v));
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace zuk::odbc::test

// Connection strings taken apart into pairs and completed strings written from values: whole
// keywords without regard to case, braced values, and values that must not reach into another
// pair.
#include <gtest/gtest.h>

#include <string>

#include "odbc/connect/connection_string.h"

namespace zuk::odbc {
namespace {

std::string ValueOf(const std::string& text, const char* keyword) {
  auto pairs = SplitConnectionString(text);
  const ConnectionPair* p = FindConnectionKeyword(pairs, keyword);
  return p == nullptr ? "<none>" : std::string(p->value.View());
}

TEST(ConnectionString, KeywordsAreFoundAsWholeKeywordsOfTheirOwnPair) {
  struct Case {
    const char* text;
    const char* keyword;
    const char* value;
  } cases[] = {
      {"DSN=ZUKDEMO;UID=demo;PWD=secret", kKeyUid, "demo"},
      {"dsn=zukdemo", kKeyDsn, "zukdemo"},              // keywords in any case
      {"Uid = demo ;", kKeyUid, "demo "},               // blanks around "=" dropped
      {"GUID=abc;DSN=x", kKeyUid, "<none>"},            // never inside a longer keyword
      {"UIDX=abc", kKeyUid, "<none>"},
      {"DSN=a;DSN=b", kKeyDsn, "a"},                    // the first occurrence counts
      {"PWD=;DSN=x", kKeyPwd, ""},                      // present but empty
      {"PWD", kKeyPwd, "<none>"},                       // no "=": nothing
      {"junk;PWD=p", kKeyPwd, "p"},
      {"PROTOCOL STRING=TCP/h/1", kKeyProtocol, "TCP/h/1"},
      {"protocol string = TCP/h/1", kKeyProtocol, "TCP/h/1"},
      {"PWD={a;b}=c};DSN=x", kKeyPwd, "a;b"},           // text after the brace is no value
      {"PWD={a}}b};DSN=x", kKeyPwd, "a}b"},
      {"PWD= {x;y}", kKeyPwd, "x;y"},
      {"PWD={open;DSN=x", kKeyPwd, "open;DSN=x"},      // never closed: the rest is the value
      {"PWD={open;DSN=x", kKeyDsn, "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueOf(c.text, c.keyword), c.value) << c.text << " / " << c.keyword;
  }
}

TEST(ConnectionString, NoValueCanInjectAnotherKeyword) {
  // The value of PWD holds what looks like further pairs; only real pairs count.
  const std::string text = "DSN=ZUKDEMO;PWD={x;PROTOCOL STRING=TCP/evil/1};UID=demo";
  EXPECT_EQ(ValueOf(text, kKeyProtocol), "<none>");
  EXPECT_EQ(ValueOf(text, kKeyPwd), "x;PROTOCOL STRING=TCP/evil/1");
  EXPECT_EQ(ValueOf(text, kKeyUid), "demo");
  // Without braces the keyword text inside a value is no keyword either.
  EXPECT_EQ(ValueOf("UID=xPROTOCOL STRING=TCP/evil/1", kKeyProtocol), "<none>");
}

TEST(ConnectionString, CompletedPairsKeepEveryValueInsideItsPair) {
  SecretText out;
  AppendConnectionPair(out, kKeyDsn, "ZUKDEMO");
  AppendConnectionPair(out, kKeyUid, "de;mo");
  AppendConnectionPair(out, kKeyPwd, "p}w{d ");
  EXPECT_EQ(out.View(), "DSN=ZUKDEMO;UID={de;mo};PWD={p}}w{d };");
  auto pairs = SplitConnectionString(out.View());
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].value.View(), "de;mo");
  EXPECT_EQ(pairs[2].value.View(), "p}w{d ");
}

}  // namespace
}  // namespace zuk::odbc

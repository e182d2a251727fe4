// The registry document: every value form of the file format, letter case, implied keys,
// deletions, the lines kept as written, the round trip of every type, and files that are not
// registry files, which give a clear error naming the line and never a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/registry/registry.h"

using namespace zuk::registry;

namespace {

// Same path as the client key in kSample, spelled in the same letter case. Tests that need another
// spelling write it out themselves.
const char* kClient = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client";

// Several tests count on details of this text. The client key ends with nine values because Gone
// is set and then deleted, Service Info Entries exists only through its subkey Deep, and Old is
// created and then removed with all it holds. The lines end in CR LF so that reading and rewriting
// both have to deal with the CR.
const std::string kSample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; settings of the client\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client]\r\n"
    "\"NL CAT\"=\"/opt/zuk/nls\"\r\n"
    "\"TRACE LEVEL\"=\"8\"\r\n"
    "@=\"default text\"\r\n"
    "\"Quoted\"=\"a \\\"b\\\" c:\\\\dir\\\\\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Blob\"=hex:01,02,ff,\\\r\n"
    "  10,20\r\n"
    "\"Expand\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,62,00,00,00,63,00,00,00,00,00\r\n"
    "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"Gone\"=\"soon\"\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client\\Data Sources]\r\n"
    "\"sample\"=\"TCP/127.0.0.1/5000\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client\\Service Info Entries\\Deep]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
    "\"x\"=\"y\"\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
    "; the end\r\n";

// A failed parse is reported with EXPECT, since the fatal ASSERT macros cannot be used in a
// function that returns a value. The test therefore goes on with whatever the document holds.
Document parsed(const std::string& text) {
  Document d;
  Result r = Document::Parse(text, "test.reg", &d);
  EXPECT_TRUE(r.ok()) << r.message;
  return d;
}

}  // namespace

TEST(RegistryDocument, ReadsEveryValueForm) {
  Document d = parsed(kSample);
  const Value* v = d.Find(kClient, "NL CAT");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, kRegSz);
  EXPECT_EQ(v->text, "/opt/zuk/nls");
  // The size counts the text's bytes and one terminating NUL: 12 characters and 1 make 13.
  EXPECT_EQ(v->DataSize(), 13u);
  EXPECT_EQ(d.Find(kClient, "")->text, "default text");
  // The data ends in an escaped backslash followed by the closing quote. A reader that looked only
  // one character back would take that quote for an escaped one.
  EXPECT_EQ(d.Find(kClient, "Quoted")->text, "a \"b\" c:\\dir\\");
  EXPECT_EQ(d.Find(kClient, "Count")->type, kRegDword);
  EXPECT_EQ(d.Find(kClient, "Count")->dword, 42u);
  // The backslash at the end of the first line joins the next one to it, and the indentation there
  // is not part of the data.
  EXPECT_EQ(d.Find(kClient, "Blob")->bytes, (std::vector<uint8_t>{1, 2, 0xFF, 0x10, 0x20}));
  EXPECT_EQ(d.Find(kClient, "Expand")->type, kRegExpandSz);
  // The bytes are little-endian UTF-16 with a terminator: 25,00 is '%' and 48,00 is 'H'. The text
  // comes back without the terminator and without expanding the variable.
  EXPECT_EQ(d.Find(kClient, "Expand")->text, "%HOME%");
  EXPECT_EQ(d.Find(kClient, "Multi")->strings, (std::vector<std::string>{"ab", "c"}));
  // Each string counts with its own NUL, and one more closes the list: 3 for "ab", 2 for "c" and 1
  // make 6.
  EXPECT_EQ(d.Find(kClient, "Multi")->DataSize(), 6u);
  // A type number without a form of its own keeps the number from the brackets, read as
  // hexadecimal, and its raw bytes.
  EXPECT_EQ(d.Find(kClient, "Qword")->type, 0xBu);
  EXPECT_EQ(d.Find(kClient, "Qword")->bytes.size(), 8u);
  EXPECT_EQ(d.Find(kClient, "Gone"), nullptr);
  EXPECT_EQ(d.Values(kClient).size(), 9u);
  EXPECT_FALSE(d.HasKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Old"));
}

TEST(RegistryDocument, KeysAndNamesIgnoreLetterCase) {
  Document d = parsed(kSample);
  EXPECT_EQ(d.Find("hkey_local_machine\\software\\qor\\lumivantrel113\\CLIENT", "nl cat")->text,
            "/opt/zuk/nls");
  // One backslash before the path and one after it are tolerated, but an empty component in the
  // middle is not, as the doubled backslash below shows.
  EXPECT_TRUE(d.HasKey("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\QOR\\"));
  // A key that only its subkeys imply exists, with no values.
  std::string sie = std::string(kClient) + "\\service info entries";
  EXPECT_TRUE(d.HasKey(sie));
  EXPECT_TRUE(d.Values(sie).empty());
  // Only direct children are listed, so Deep does not appear. A child that is merely implied takes
  // its spelling from the longer path.
  EXPECT_EQ(d.SubKeys(kClient), (std::vector<std::string>{"Data Sources", "Service Info Entries"}));
  EXPECT_EQ(d.SubKeys("HKEY_LOCAL_MACHINE"), (std::vector<std::string>{"SOFTWARE"}));
  // Qo is a prefix of the text Qor but not a component of the path, so implied keys must be
  // matched at a backslash.
  EXPECT_FALSE(d.HasKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Qo"));
  EXPECT_FALSE(d.HasKey("HKEY_LOCAL_MACHINE\\\\SOFTWARE"));
  EXPECT_EQ(d.Find(kClient, "nosuch"), nullptr);
}

TEST(RegistryDocument, UnchangedLinesAreWrittenBackAsRead) {
  Document d = parsed(kSample);
  // The name is given in lower case on purpose: it must replace the existing value, not add a
  // second one.
  ASSERT_TRUE(d.SetValue(kClient, Value::Sz("trace level", "4")).ok());
  std::string out = d.Serialize();
  // The changed value keeps the spelling of its name; everything else keeps its lines.
  EXPECT_NE(out.find("\"TRACE LEVEL\"=\"4\"\n"), std::string::npos) << out;
  // The line break and indentation inside the hex data survive, so a value that was not changed is
  // not formatted anew.
  EXPECT_NE(out.find("\"Blob\"=hex:01,02,ff,\\\n  10,20\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"), std::string::npos);
  EXPECT_NE(out.find("; settings of the client\n[HKEY_LOCAL_MACHINE"), std::string::npos);
  EXPECT_NE(out.find("; the end\n"), std::string::npos);
  // Both the line that set Gone and the one that deleted it disappear. A deletion is applied while
  // reading and is not written back.
  EXPECT_EQ(out.find("Gone"), std::string::npos);
  EXPECT_EQ(out.find("Old"), std::string::npos);
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // text begins with the header and a blank line.
  EXPECT_EQ(out.rfind("Windows Registry Editor Version 5.00\n\n", 0), 0u);

  Document again = parsed(out);
  EXPECT_EQ(again.Values(kClient), d.Values(kClient));
  EXPECT_EQ(again.Serialize(), out);
}

// Files that the fuzzer found read back differently once rewritten: each must serialize to a
// text that parses to the same document and serializes to the same text again.
TEST(RegistryDocument, ARewrittenFileReadsAsItsSource) {
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a comment line ending in two CRs", head + "; note\r\r\n; next\r\n"},
      {"a value line ending in CRs", head + "[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"1\"\r\r\r\n"},
      {"a CR at the end of the file", head + "; last\r"},
  };
  for (const auto& c : cases) {
    Document d = parsed(c.text);
    // The first rewrite may differ from the source, because stray CRs are dropped. From then on
    // the text must stay the same, so it is compared with the second rewrite and not with c.text.
    const std::string once = d.Serialize();
    Document again = parsed(once);
    EXPECT_EQ(again.Serialize(), once) << c.what;
    // Only the second case has this key. For the comment cases both sides are empty lists.
    EXPECT_EQ(again.Values("HKEY_LOCAL_MACHINE\\K"), d.Values("HKEY_LOCAL_MACHINE\\K")) << c.what;
    EXPECT_EQ(once.find('\r'), std::string::npos) << c.what;
  }
}

TEST(RegistryDocument, EveryTypeSurvivesTheRoundTrip) {
  std::vector<uint8_t> many(300);
  // 37 is odd, so the first 256 entries take every byte value exactly once. At three characters a
  // byte, 300 bytes also force the writer to continue the data over several lines.
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i * 37);
  const std::vector<Value> values = {
      Value::Sz("plain", "C:\\path with \"quotes\""),
      Value::Sz("lines", "two\nlines\r\n"),
      Value::Sz("", "the default"),
      Value::Sz("empty", ""),
      Value::ExpandSz("expand", "%PATH%;\xC3\xA9t\xC3\xA9"),
      Value::MultiSz("multi", {"one", "\xE2\x82\xAC", "\xF0\x9F\x98\x80 four"}),
      Value::MultiSz("nomulti", {}),
      Value::Dword("dw", 0xDEADBEEF),
      Value::Binary("bin", many),
      Value::Binary("nobin", {}),
      Value::Binary("qword", {1, 2, 3, 4, 5, 6, 7, 8}, 0xB),
  };
  Document d;
  for (const auto& v : values) ASSERT_TRUE(d.SetValue("HKEY_CURRENT_USER\\T", v).ok()) << v.name;
  std::string text = d.Serialize();
  for (const auto& line : {std::string("\"dw\"=dword:deadbeef"), std::string("@=\"the default\"")})
    EXPECT_NE(text.find(line), std::string::npos) << text;
  size_t longest = 0;
  // The scan relies on the last line ending in a line feed too, since e would be npos otherwise.
  // The length leaves out the line feed itself.
  for (size_t b = 0, e; b < text.size(); b = e + 1) {
    e = text.find('\n', b);
    longest = std::max(longest, e - b);
  }
  EXPECT_LE(longest, 80u);
  Document back = parsed(text);
  // The lists are compared whole, so the order in which the values were set must survive as well
  // as their types and data.
  EXPECT_EQ(back.Values("hkey_current_user\\t"), values);
}

TEST(RegistryDocument, WritesOfWhatTheFormatCannotHoldAreRefused) {
  Document d;
  EXPECT_EQ(d.SetValue("", Value::Sz("a", "b")).code, Code::kInvalid);
  EXPECT_EQ(d.SetValue("A\\\\B", Value::Sz("a", "b")).code, Code::kInvalid);
  // A line break is refused in a name, although the round trip above shows that it is allowed in
  // the text of a string value.
  EXPECT_EQ(d.SetValue("A", Value::Sz("line\nbreak", "b")).code, Code::kInvalid);
  // The length of 10 is needed to get the NUL into the string; without it the constructor would
  // stop after "nul".
  EXPECT_EQ(d.SetValue("A", Value::Sz("a", std::string("nul\0inside", 10))).code, Code::kInvalid);
  EXPECT_EQ(d.SetValue("A", Value::ExpandSz("a", "\xFF\xFE")).code, Code::kInvalid);
  // An empty string inside the list would put two NULs in a row, which is how the end of the list
  // is marked.
  EXPECT_EQ(d.SetValue("A", Value::MultiSz("a", {"x", ""})).code, Code::kInvalid);
  // A refused write must not leave the key behind as a side effect.
  EXPECT_FALSE(d.HasKey("A"));
}

TEST(RegistryDocument, KeysAreCreatedAndDeletedWithTheirSubkeys) {
  Document d = parsed(kSample);
  EXPECT_EQ(d.DeleteValue(kClient, "NOSUCH").code, Code::kNotFound);
  EXPECT_TRUE(d.DeleteValue(kClient, "nl cat").ok());
  EXPECT_EQ(d.Find(kClient, "NL CAT"), nullptr);
  EXPECT_TRUE(d.CreateKey("HKEY_LOCAL_MACHINE\\New\\Key").ok());
  EXPECT_TRUE(d.HasKey("HKEY_LOCAL_MACHINE\\New"));
  EXPECT_TRUE(d.DeleteKey("hkey_local_machine\\software\\QOR\\LumiVantrel113\\client").ok());
  EXPECT_FALSE(d.HasKey(std::string(kClient) + "\\Data Sources"));
  // SOFTWARE was only implied by the client key, as the file itself had already deleted Old. With
  // its last descendant gone, it no longer exists.
  EXPECT_FALSE(d.HasKey("HKEY_LOCAL_MACHINE\\SOFTWARE"));
  EXPECT_TRUE(d.HasKey("HKEY_LOCAL_MACHINE\\New\\Key"));
  EXPECT_EQ(d.DeleteKey(kClient).code, Code::kNotFound);
  Document back = parsed(d.Serialize());
  // The key has no values, so it survives only if the writer also puts out the headers of empty
  // keys.
  EXPECT_TRUE(back.HasKey("HKEY_LOCAL_MACHINE\\New\\Key"));
  EXPECT_FALSE(back.HasKey(kClient));
}

TEST(RegistryDocument, Utf16FilesWithAByteOrderMarkAreRead) {
  std::string utf8 = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\X]\r\n\"k\"=\"v\xC3\xA9\"\r\n";
  std::string utf16 = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Each ASCII byte becomes a code unit by adding a zero high byte. The two UTF-8 bytes C3 A9
    // form a single unit, E9 00, so the second byte is skipped.
    if (c == 0xC3) {  // e acute
      utf16 += '\xE9';
      utf16 += '\0';
      ++i;
      continue;
    }
    utf16 += static_cast<char>(c);
    utf16 += '\0';
  }
  Document d = parsed(utf16);
  ASSERT_NE(d.Find("HKEY_USERS\\X", "k"), nullptr);
  EXPECT_EQ(d.Find("HKEY_USERS\\X", "k")->text, "v\xC3\xA9");
  EXPECT_TRUE(parsed("\xEF\xBB\xBFWindows Registry Editor Version 5.00\n").Values("A").empty());
  // Text that is empty or blank needs no header and reads as an empty document. Asking for the
  // values of a key that is absent gives an empty list, not an error.
  EXPECT_TRUE(parsed("").Values("A").empty());
  EXPECT_TRUE(parsed("\n\n  \n").Values("A").empty());
}

TEST(RegistryDocument, BadFilesNameTheLineAndTheReason) {
  const std::string h = "Windows Registry Editor Version 5.00\n";
  struct Case {
    std::string text;
    const char* where;
    const char* why;
  } cases[] = {
      {"REGEDIT4\n", ":1:", "not a registry file"},
      {h + "\"a\"=\"b\"\n", ":2:", "outside of any key"},
      {h + "[A\n", ":2:", "must end with ']'"},
      {h + "[A\\\\B]\n", ":2:", "bad key path"},
      {h + "[]\n", ":2:", "bad key path"},
      {h + "[A]\n\"a=\"b\"\n", ":3:", "'=' expected"},
      {h + "[A]\n\"a\"=\"b\n", ":3:", "not closed"},
      {h + "[A]\n\"a\"=\"b\" c\n", ":3:", "after the closing quote"},
      {h + "[A]\nname=\"b\"\n", ":3:", "quoted name or '@'"},
      {h + "[A]\n\"a\"=dword:123456789\n", ":3:", "dword"},
      {h + "[A]\n\"a\"=dword:xyz\n", ":3:", "dword"},
      {h + "[A]\n\"a\"=hex:1,2,zz\n", ":3:", "two hexadecimal digits"},
      {h + "[A]\n\"a\"=hex:01,,02\n", ":3:", "two hexadecimal digits"},
      {h + "[A]\n\"a\"=hex:123\n", ":3:", "two hexadecimal digits"},
      {h + "[A]\n\"a\"=hex(2):41\n", ":3:", "not UTF-16"},
      {h + "[A]\n\"a\"=hex(7):00,d8,00,00\n", ":3:", "not UTF-16"},
      {h + "[A]\n\"a\"=hex(q):00\n", ":3:", "type number"},
      {h + "[A]\n\"a\"=hex;00\n", ":3:", "':' expected"},
      {h + "[A]\n\"a\"=42\n", ":3:", "unknown value data"},
      {h + "[A]\n\"a\"=hex:01,\\\n  02,\\", ":4:", "ends with the file"},
      {"\xFF\xFEW\0", ":", "UTF-16 text is broken"},
  };
  for (const Case& c : cases) {
    Document d;
    Result r = Document::Parse(c.text, "bad.reg", &d);
    EXPECT_EQ(r.code, Code::kBadFile) << c.text;
    EXPECT_NE(r.message.find(std::string("bad.reg") + c.where), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(c.why), std::string::npos) << r.message;
  }
}

TEST(RegistryDocument, DamagedFilesNeverCrashTheReader) {
  // The fixed seed makes every run try the same damaged texts, so a failure can be repeated.
  std::mt19937 rng(99);
  const std::string alphabet = "[]\\\"@=-:,;()hexdword0123456789abcdefABCDEF \t\r\n\xFF\xFE\x00";
  for (int n = 0; n < 5000; ++n) {
    std::string text = kSample;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which is valid for an insertion at the end but not for
      // erasing or overwriting; those two check it first. Adding 1 also keeps the divisor from
      // being zero if the text becomes empty.
      size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1 + rng() % 16);
          break;
        default:
          if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()];
      }
    }
    // Every seventh text is also cut off at a random point, possibly down to nothing, like a file
    // that was only partly written.
    if (n % 7 == 0) text = text.substr(0, rng() % (text.size() + 1));
    Document d;
    Result r = Document::Parse(text, "fuzz.reg", &d);
    ASSERT_TRUE(r.ok() || r.code == Code::kBadFile) << r.message;
    if (r.ok()) {
      Document again;
      // Damage that still parses must give a document whose rewritten form can be read again.
      ASSERT_TRUE(Document::Parse(d.Serialize(), "again.reg", &again).ok());
    }
  }
}

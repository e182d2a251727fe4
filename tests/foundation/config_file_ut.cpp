// Configuration files and texts: a good file dumps the expected record; bad ones print their
// exact lines on standard error and fail with 0x65000A and the line counter; the lexer's
// words, times, continuations, comments and apostrophes; delimiters, table names, server
// blocks, publications and bracketed elements; CRLF files; values cut to their fields; the
// sign-on key statement; stack overflow and exhausted storage fail the build.
#include <cstring>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "zuk_files.h"

namespace zuktest {
namespace {

// Writes configuration texts to files, builds records from them with IVCnfg4 or IVCnfg2 and
// compares the results: the record and its dump, the status block, and the exact lines on standard
// error. The helper build() takes the whole path through a file and leaves the printed text in
// err_, which the next build overwrites; parse() from the base class serves the tests where the
// text alone matters. A failed build shows as a null record, and a record that was built goes back
// through release(). Tests that expect messages from parse() open and close a capture of their
// own.
class ConfigFile : public ConfigTest {
 protected:
  // Builds from a file of that text; the record, or null with the stderr lines in err_.
  ConfigRecord* build(const std::string& text, uint32_t n = 8) {
    const std::string file = put("test.cfg", text);
    // Starts as null, and the result of IVCnfg4 is not looked at, so callers judge success by the
    // returned pointer alone.
    ConfigRecord* r = nullptr;
    // The messages appear during the build, so the capture has to surround the call. It must end
    // before another one starts, because googletest allows a single capture of a stream at a time.
    testing::internal::CaptureStderr();
    IVCnfg4(&st_, n, &r, nullptr, file.c_str());
    err_ = testing::internal::GetCapturedStderr();
    return r;
  }
  std::string err_;
};

// Two settings share a line, times carry units, the publications use both the plain and the
// bracketed form, and the meta element at the end is accepted but leaves no line in the dump. Any
// change here has to be matched in kGoodDump.
const char kGoodFile[] =
    "* A client configuration\n"
    "MESSAGE POOL SIZE = 2097152\n"
    "TRACE LEVEL = 4 FETCH BUFFER SIZE = 131072\n"
    "DECODE BUFFER SIZE = 16384\n"
    "RESPONSE TIME OUT = 2M\n"
    "IDLE TIME OUT = 90S\n"
    "NL CAT = /usr/share/zuk/nls\n"
    "SERVER CODEPAGE = ibm-037\n"
    "CLIENT CODEPAGE = UTF-8\n"
    "USERID = alice\n"
    "USERPASSWORD = s3cretPw\n"
    "DEFLOC = LOC1\n"
    "COMPRESSION = 12\n"
    "TEXT PRESENTATION = VISUAL\n"
    "TEXT ORIENTATION = RTL\n"
    "SHAPING = OFF\n"
    "SYMMETRIC SWAPPING = OFF\n"
    "STATEMENT RETENTION = ROLLBACK\n"
    "MAX ROWS EXCEEDED ACTION = RETURN\n"
    "DATA CONVERSION ERROR ACTION = REPAIR REPORT\n"
    "DELIMITED OUTPUT = NO\n"
    "COLUMN DELIMITER = '|'\n"
    "ROW DELIMITER = 0x0d\n"
    "LD TEMP SPACE = ALCUNIT=CYL,SPACE=1\n"
    "DATASOURCE = sample TCP/dbhost/5001\n"
    "DATASOURCE = second TCP/h2/7 SSL\n"
    "SERVICE INFO ENTRY = ZUKQP QP1 2 1 1 1024 4 5M 1H NO_DATA\n"
    "SERVER NAME = srv1:DS:dbhost:opt1:opt2\n"
    "CONTROL TABLE NAME = T1/5 T2\n"
    "FILTER TABLE NAME = F1\n"
    "COMMON FILTER TABLE NAME = CF\n"
    "PUB ALIAS = P1 TABLE = OWNER.TAB TOPIC = t1 MSGTYPE = TRANS BEFORE_VALUES = YES\n"
    "<PUB ALIAS = \"second\"> QUEUE = q2 CHANGED_COLS_ONLY = NO ALL_CHANGED_ROWS = YES </PUB>\n"
    "<meta name=\"x\"> inner </meta>\n";

// The dump after its source line, for a record with room for 8 entries: 6376 + 416 * 7 + 656 * 33
// * 8 = 182472 bytes. Times come out in milliseconds (2M is 120000), data source names in upper
// case with their words joined by a comma, the password masked and the row delimiter in
// hexadecimal. Three entries come from the file and four are free, which makes the count 7, one
// less than the room. The quoted alias of the second publication is counted but stays empty.
const char kGoodDump[] =
    "size: 182472\n"
    "MESSAGE POOL SIZE: 2097152\n"
    "COMPRESSION: 12\n"
    "USER CONFIG: 0\n"
    "STATIC CATALOGS: 0\n"
    "BTREE BUFFERS: 4\n"
    "MEMORY FILE MAX KB: 100\n"
    "MAX ROWS EXAMINED: 0\n"
    "MAX ROWS RETURNED: 0\n"
    "MAX ROWS EXCEEDED ACTION: 1\n"
    "MAX TRANSPORT MESSAGE SIZE: 65536\n"
    "DATA CONVERSION ERROR ACTION: 2\n"
    "STATEMENT RETENTION: 1\n"
    "JOIN MAX TABLES ANALYZED: 4\n"
    "DEFERRED CLOSE: 0\n"
    "PDQ: 0\n"
    "INTERLEAVE INTERVAL: 100\n"
    "TRACE LEVEL: 4\n"
    "RESPONSE TIME OUT: 120000\n"
    "IDLE TIME OUT: 90000\n"
    "FETCH BUFFER SIZE: 131072\n"
    "DECODE BUFFER SIZE: 16384\n"
    "TEXT PRESENTATION: 1\n"
    "TEXT ORIENTATION: 1\n"
    "SHAPING: 0\n"
    "SYMMETRIC SWAPPING: 0\n"
    "DELIMITED OUTPUT: 2\n"
    "TASK PARAMETERS: \n"
    "NL: \n"
    "NL CAT: /usr/share/zuk/nls\n"
    "LD TEMP SPACE: ALCUNIT=CYL,SPACE=1\n"
    "EXPLAIN EXIT: \n"
    "KWT EXIT: \n"
    "TLX EXIT: \n"
    "CPU GOVERNOR: \n"
    "LOCALE: \n"
    "GZR UOW: \n"
    "FENK AMPARMS: \n"
    "FENK AMPARMS2: \n"
    "USERID: alice\n"
    "DEFLOC: LOC1\n"
    "SERVER CODEPAGE: ibm-037\n"
    "CLIENT CODEPAGE: UTF-8\n"
    "COMMON FILTER TABLE NAME: CF\n"
    "USERPASSWORD: ********\n"
    "ROW DELIMITER: 0x0D\n"
    "COLUMN DELIMITER: |\n"
    "STRING DELIMITER: \"\n"
    "set by source: 1 3 7 9 16 17 18 60 61 62 63 65 66 67 68 69 70 110 111 112 113 114 115 120\n"
    "entries: 7\n"
    "entry 0: DSE SAMPLE = TCP/dbhost/5001\n"
    "entry 1: DSE SECOND = TCP/h2/7,SSL\n"
    "entry 2: SIE ZUKQP QP1 2,1,1,1024,4 300000ms,3600000ms NO_DATA\n"
    "entry 3: free\n"
    "entry 4: free\n"
    "entry 5: free\n"
    "entry 6: free\n"
    "server: srv1 type 3 address dbhost options opt1,opt2\n"
    "control table: T1/5\n"
    "control table: T2/0\n"
    "filter table: F1/0\n"
    "publication 0: alias P1 (1) topic t1 table OWNER.TAB queue  msgtype 1 before 1 changed 0 "
    "allrows 0\n"
    "publication 1: alias  (1) topic  table  queue q2 msgtype 0 before 0 changed 2 allrows 1\n"
    "SIGNON KEY: not set\n";

TEST_F(ConfigFile, AGoodFileDumpsItsFieldsAndEntries) {
  ConfigRecord* r = build(kGoodFile);
  ASSERT_NE(nullptr, r) << err_;
  EXPECT_EQ("", err_);
  const std::string dump = DumpConfig(r);
  const std::string source = "source: " + path("TEST.CFG");
  ASSERT_EQ(0u, dump.find("source: "));
  // The first line holds the path of the test's own directory, so the comparison starts after the
  // first newline.
  EXPECT_EQ(kGoodDump, dump.substr(dump.find('\n') + 1));
  EXPECT_EQ(ZUK_CFG_RECORD_SIZE(8), r->size);
  // The dump masks the password, so its stored value can only be checked in the field itself.
  EXPECT_EQ("s3cretPw", Text(r->userpassword, 16));
  release(r);
}

TEST_F(ConfigFile, ACrlfFileParsesAsItsLfTwin) {
  std::string crlf;
  for (const char* p = kGoodFile; *p != '\0'; ++p) {
    // The carriage return goes in front of each newline, so every line of the good file ends in
    // CRLF.
    if (*p == '\n') crlf += '\r';
    crlf += *p;
  }
  ConfigRecord* r = build(crlf);
  ASSERT_NE(nullptr, r) << err_;
  const std::string dump = DumpConfig(r);
  EXPECT_EQ(kGoodDump, dump.substr(dump.find('\n') + 1));
  // A path value runs to the end of its line, where a carriage return left in place would become
  // part of it.
  EXPECT_EQ("/usr/share/zuk/nls", Text(r->nlCat, 256));
  release(r);
}

struct Bad {
  const char* text;
  const char* stderrText;
  uint32_t line;
};

TEST_F(ConfigFile, BadFilesPrintTheirLinesAndFail) {
  // 600 characters pass the limit of 511 for one token. The string needs a name of its own because
  // the table keeps only a pointer to its text.
  const std::string longToken = "NL CAT = " + std::string(600, 'x') + "\n";
  // Syntax errors end the parse at once, while a value out of range prints its own message and
  // lets the parse go on, with "Error in config" as the last line. So three bad settings on three
  // lines give three messages and the counter 4. The DEFLOC case stops early: its second line is
  // never counted, and the counter stays at 2.
  const Bad cases[] = {
      {"", "Syntax error\nError in Config File at end of file!", 1},
      {"* only a comment\n", "Syntax error\nError in Config File at end of file!", 2},
      {"RESPONSE TIME OUT = 360000\n", "Syntax error\nError in Config File at line 2 near 360000\n", 2},
      {"trace level = 4\n", "Syntax error\nError in Config File at line 1 near trace\n", 1},
      {"DBCS = 1\n", "Syntax error\nError in Config File at line 1 near DBCS\n", 1},
      {"TRACE LEVEL 4\n", "Syntax error\nError in Config File at line 2 near 4\n", 2},
      {"PDQ = 1\n2H\n", "Syntax error\nError in Config File at line 3 near 7200000\n", 3},
      {"PDQ = 5\n", "PDQ can be 0, 1, 2, or 3 at line 2\nError in config \n", 2},
      {"USER CONFIG = 2\nSTATIC CATALOGS = 3\nDEFERRED CLOSE = 9\n",
       "USER CONFIG can be 0 or 1 at line 2\nSTATIC CATALOGS can be 0 or 1 at line 3\n"
       "DEFERRED CLOSE can be 0 or 1 at line 4\nError in config \n", 4},
      {"BTREE BUFFERS = 2\n",
       "BTREE buffers can only be between 4 and 214730 at line 2\nError in config \n", 2},
      {"QP REWRITE COND MAX = 300000\n",
       "Max Query rewrite conds may only be between 0 and 214730 at line 2\nError in config \n", 2},
      {"DEFLOC = ABCDEFGHIJKLMNOP\nPDQ = 1\n",
       "Identifier cannot be greater than 15 characters at line 2\n", 2},
      {"DATA CONVERSION ERROR ACTION = IGNORE\n", "Value invalid at line 2 near IGNORE\n", 2},
      {"ROW DELIMITER = 0x0Z\n", "Invalid hexidecimal representation at line 2\n", 2},
      {"ROW DELIMITER = 0x0G\n", "Invalid hexidecimal representation at line 2\n", 2},
      {"SERVICE INFO ENTRY = LONGTASKNAME S 2 70000 1 1 21 1M 1M TEXT\n",
       "Identifier cannot be greater than 8 characters at line 1\n"
       "Maximum Instances cannot be more than 65535 at line 1 \n"
       "Invalid trace level at line  1 \nError in config \n", 2},
      {"SERVER NAME = A:XX:h1\nSERVER NAME = A:XX:h2\n",
       "Wrong ServerType in Config File at line 1 ,A\nWrong ServerType in Config File at line 2 ,A\n"
       "Duplicate ServerName  in Config File at line 2 ,A\nError in config \n", 3},
      {"COMMON FILTER TABLE NAME = ABCDEFGHIJKLMNOPQ\n",
       "COMMON FILTER TABLE NAME max value is 16 characters at line 1 \nError in config \n", 2},
      {"COMMON FILTER TABLE NAME = A\nCOMMON FILTER TABLE NAME = B\n",
       "COMMON FILTER TABLE NAME already defined, error line 2 \nError in config \n", 3},
      {"PUB ALIAS = P1 TOPIC = t1 TOPIC = t2\n", "Error in Config at line 2 near t2\nError in config \n", 2},
      {"PUB ALIAS = P1 TABLE = tab\n", "Error in Config at line 2 near tab\nError in config \n", 2},
      {"<PUB ALIAS = \"my alias\"> TOPIC = t </PUB>\n",
       "Syntax error\nError in Config File at line 1 near alias\"\n", 1},
      {"<a b=\"c\"> x y </a>\n", "Syntax error\nError in Config File at line 1 near y\n", 1},
      {longToken.c_str(), "Token longer than 511 characters at line 1\n", 1},
      // Values cut to their fields, and the messages name the setting, never the value.
      {"USERID = abcdefghijklmnopq\n",
       "USERID cannot be greater than 15 characters at line 2\nError in config \n", 2},
      {"USERPASSWORD = pw-far-too-long-1\n",
       "USERPASSWORD cannot be greater than 15 characters at line 2\nError in config \n", 2},
      {"USERPASSWORD = 12345\n",
       "Syntax error\nError in Config File at line 2 in the value of USERPASSWORD\n", 2},
      {"USERPASSWORD secret\n",
       "Syntax error\nError in Config File at line 2 in the value of USERPASSWORD\n", 2},
      {"USERID = abc def\n", "Syntax error\nError in Config File at line 2 after the value of USERID\n", 2},
      {"SIGNON KEY = toolongkey9\n", "SIGNON KEY must have 1 to 8 characters at line 2\nError in config \n", 2},
      {"SIGNON KEY = = x\n", "Syntax error\nError in Config File at line 1 in the value of SIGNON KEY\n", 1},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nullptr, build(c.text));
    EXPECT_EQ(c.stderrText, err_);
    // IVCnfg4 reports a failed parse with severity 8; IVCnfg2 reports the same failure with 16.
    EXPECT_EQ(8, st_.usGenRC);
    EXPECT_EQ(0x800, st_.usFlags);
    EXPECT_EQ(ZUK_CFG_NOT_READ, st_.SpcRC);
    EXPECT_EQ(c.line, st_.ulData[0]);
  }
  // The list holds two faulty SIGNON KEY statements, and neither may leave a key behind. The
  // buffer has room for the longest key, 8 characters, and its NUL.
  StatusBlock st;
  char key[9];
  EXPECT_EQ(0, VHGetSignonKey(&st, key));
}

TEST_F(ConfigFile, IVCnfg2FailsWithSeverity16AndTheLine) {
  const std::string file = put("bad.cfg", "PDQ = 1\nPDQ = 9\n");
  // A value other than null shows that the failing call itself clears the caller's variable.
  ConfigRecord* r = reinterpret_cast<ConfigRecord*>(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, IVCnfg2(&st_, 32, &r, nullptr, file.c_str()));
  EXPECT_EQ("PDQ can be 0, 1, 2, or 3 at line 3\nError in config \n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, r);
  EXPECT_EQ(16, st_.usGenRC);
  EXPECT_EQ(ZUK_CFG_NOT_READ, st_.SpcRC);
  EXPECT_EQ(3u, st_.ulData[0]);
}

TEST_F(ConfigFile, WordsTimesAndStatementsOnOneLine) {
  // Statements need no newline between them, and the last one ends with the text. The lone 5M is
  // accepted after a timeout line, whereas 2H after "PDQ = 1" is a syntax error in the list of bad
  // files.
  ConfigRecord* r = parse(
      "TRACE LEVEL = 4 MESSAGE POOL SIZE = 200000\n"
      "RESPONSE TIME OUT = 6M IDLE TIME OUT = 500MS\n"
      "5M\n"  // a time alone: ignored
      "MAX TRANSPORT MESSAGE SIZE = 1024\n"
      "TEXT ORIENTATION = DRTL\n"
      "QP REWRITE COND MAX = 2\n"
      "JOIN MAX TABLES ANALYZED = 7");  // no final newline
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(4u, r->traceLevel);
  EXPECT_EQ(200000u, r->messagePoolSize);
  // 6M is 6 * 60000 milliseconds. A timeout needs its unit: a bare 360000 is refused as a syntax
  // error.
  EXPECT_EQ(360000u, r->responseTimeout);
  EXPECT_EQ(500u, r->idleTimeout);
  EXPECT_EQ(1024u, r->maxTransportMessageSize);
  // The text has no MAX ROWS EXCEEDED ACTION statement, yet the bit of that setting is expected to
  // be on.
  EXPECT_TRUE(ZukCfgIsSet(r, ZUK_ORD_MAX_ROWS_EXCEEDED_ACTION));
  EXPECT_EQ(255u, r->textOrientation);
  // The 2 comes from QP REWRITE COND MAX: a small value of that setting lands in
  // statementRetention and marks its ordinal as set.
  EXPECT_EQ(2u, r->statementRetention);
  EXPECT_TRUE(ZukCfgIsSet(r, ZUK_ORD_STATEMENT_RETENTION));
  EXPECT_EQ(7u, r->joinMaxTables);
  EXPECT_EQ(0u, r->setBits[0] & 0xFFFFFFFF00000000ull);  // only the low 32 bits are used
  release(r);
  // Units count in any letter case, and the two-letter unit wins over the single M: "5Ms" is 5
  // milliseconds, while "5m" is 5 * 60000.
  const std::pair<const char*, uint64_t> times[] = {
      {"2H", 7200000}, {"5Ms", 5}, {"500MS", 500}, {"5m", 300000}, {"10S", 10000}, {"7s", 7000}};
  for (const auto& [time, ms] : times) {
    r = parse(std::string("IDLE TIME OUT = ") + time + "\n");
    ASSERT_NE(nullptr, r) << time;
    EXPECT_EQ(ms, r->idleTimeout) << time;
    release(r);
  }
  // A larger QP value is checked but kept nowhere.
  r = parse("QP REWRITE COND MAX = 100\n");
  EXPECT_EQ(0u, r->statementRetention);
  EXPECT_FALSE(ZukCfgIsSet(r, ZUK_ORD_STATEMENT_RETENTION));
  release(r);
}

TEST_F(ConfigFile, BackslashesCommentsAndApostrophes) {
  struct Case {
    const char* text;
    const char* nlCat;
    uint64_t traceLevel;
  };
  // Outside apostrophes backslashes work in pairs, even with other characters between them: the
  // first is dropped and the second kept. An unpaired one swallows the newline, so the next line
  // joins the value and TRACE LEVEL keeps its 0. A comment after a path takes its newline along,
  // with the same effect.
  const Case cases[] = {
      {"NL CAT = C:\\zuk\nTRACE LEVEL = 4\n", "C:zukTRACE LEVEL = 4", 0},  // the line is joined
      {"NL CAT = C:\\a\\b\nTRACE LEVEL = 4\n", "C:a\\b", 4},
      {"NL CAT = C:\\\\a\\\\b\nTRACE LEVEL = 4\n", "C:\\a\\b", 4},
      {"NL CAT = 'C:\\a\\b'\nTRACE LEVEL = 4\n", "C:\\a\\b", 4},
      {"NL CAT = /dir * note\nTRACE LEVEL = 4\n", "/dir TRACE LEVEL = 4", 0},
      {"NL CAT =\n  /on/the/next/line\nTRACE LEVEL = 4\n", "/on/the/next/line", 4},
      {"NL CAT = /a,b=c <d>\nTRACE LEVEL = 4\n", "/a,b=c <d>", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigRecord* r = parse(c.text);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.nlCat, Text(r->nlCat, 256));
    EXPECT_EQ(c.traceLevel, r->traceLevel);
    release(r);
  }
}

TEST_F(ConfigFile, DelimitersTableNamesServersAndElements) {
  testing::internal::CaptureStderr();
  // The option has 40 characters where 31 are allowed; an option that is too long fails the build,
  // while a long address is only cut.
  ConfigRecord* bad = parse("SERVER NAME = long:CS:addr:" + std::string(40, 'o') + "\n");
  EXPECT_EQ("SERVER NAME option cannot be greater than 31 characters at line 1\nError in config \n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, bad);
  // Covers values cut without a message: the 19 characters of the last control table become 16,
  // and the address of 60 becomes 47. A hexadecimal delimiter is stored as the character it stands
  // for, so 0X7e is "~", and the bracketed elements are skipped even when nested.
  ConfigRecord* r = parse(
      "ROW DELIMITER = 0x0A\nCOLUMN DELIMITER = ab\nSTRING DELIMITER = 0X7e\n"
      "CONTROL TABLE NAME = T1/5 T2 ABCDEFGHIJKLMNOPQRS/2\n"
      "SERVER NAME = srv:DS:host.example:o1:o2\nSERVER NAME = plain\nSERVER NAME = two:addr\n"
      "SERVER NAME = long:CS:" + std::string(60, 'a') + "\n"
      "<a b=\"c\"> <d e=\"f\"> word </d> </a>\n<g h=\"i\"></g>\n");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ("\n", Text(r->rowDelimiter, 258));
  EXPECT_EQ("ab", Text(r->columnDelimiter, 258));
  EXPECT_EQ("~", Text(r->stringDelimiter, 258));
  const std::string dump = DumpConfig(r);
  EXPECT_NE(std::string::npos, dump.find("control table: T1/5\ncontrol table: T2/0\n"
                                         "control table: ABCDEFGHIJKLMNOP/2\n"));
  // The three lines must follow each other directly, which also shows that "SERVER NAME = plain",
  // a name without an address, adds no server. The type is 3 for DS, 1 for CS and 0 when none is
  // given.
  EXPECT_NE(std::string::npos,
            dump.find("server: srv type 3 address host.example options o1,o2\n"
                      "server: two type 0 address addr options ,\n"
                      "server: long type 1 address " + std::string(47, 'a') + " options ,\n"))
      << dump;
  release(r);
}

TEST_F(ConfigFile, EntriesAndTheirBounds) {
  // The values sit at their limits: both entries are used, the service name fills its 64
  // characters, and 20 is a valid trace level where 21 is refused. The words after the two times
  // form one text, blanks included.
  ConfigRecord* r = parse(
      "DATASOURCE = db TCP/host/1 extra\n"
      "SERVICE INFO ENTRY = T1 " + std::string(64, 's') + " 2 1 1 8 20 1S 2S text with blanks\n",
      2);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(2u, r->entryCount);
  EXPECT_EQ("TCP/host/1,extra", Text(r->entry[0].dse.value, 256));
  EXPECT_EQ(std::string(64, 's'), Text(r->entry[1].sie.serviceName, 64));
  EXPECT_EQ("text with blanks", Text(r->entry[1].sie.text, 256));
  release(r);
  // No room for a third entry; a data-source name cut to its field.
  testing::internal::CaptureStderr();
  ConfigRecord* full = parse("DATASOURCE = a 1x\nDATASOURCE = b 2x\nDATASOURCE = c 3x\n", 2);
  EXPECT_EQ("DATASOURCE cannot be added: the record has room for 2 entries at line 4\n"
            "Error in config \n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, full);
  testing::internal::CaptureStderr();
  // 70 characters against 63: a data source name that is too long is an error and not silently
  // shortened.
  ConfigRecord* cut = parse("DATASOURCE = " + std::string(70, 'n') + " v\n", 2);
  EXPECT_EQ("DATASOURCE name cannot be greater than 63 characters at line 2\nError in config \n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, cut);
}

TEST_F(ConfigFile, PublicationsFillTheirRecords) {
  // Written to a file and built with IVCnfg4, since records from parse() have no room for
  // publications.
  const std::string file =
      put("p.cfg", "<PUB ALIAS = \"quoted\"> TOPIC = t1 MSGTYPE = ROWOP </PUB>\n"
                   "PUB ALIAS = ABCDEFGHIJKLMNOPQRST TABLE = S.T\n");
  ConfigRecord* r = nullptr;
  ASSERT_EQ(1, IVCnfg4(&st_, 1, &r, nullptr, file.c_str()));
  ASSERT_EQ(2, r->pubCount);
  // The publication records lie in the same block as the configuration record, pubOffset bytes
  // from its start.
  const auto* p = reinterpret_cast<const PubRecord*>(reinterpret_cast<char*>(r) + r->pubOffset);
  // A quoted alias is counted but its text is not stored, as the next check of aliasCount shows.
  EXPECT_EQ("", Text(p[0].alias, 16));
  EXPECT_EQ(1u, p[0].aliasCount);
  EXPECT_EQ("t1", Text(p[0].topic, 64));
  EXPECT_EQ(2, p[0].msgType);
  EXPECT_EQ("ABCDEFGHIJKLMNOP", Text(p[1].alias, 16));  // 16 characters, no NUL
  EXPECT_EQ("S.T", Text(p[1].table, 64));
  release(r);
  // A record without a publication area: the limit line, and the items are ignored.
  testing::internal::CaptureStdout();
  // The limit is reported on standard output, unlike the parser's errors, and does not fail the
  // build: PDQ on the following line still takes effect.
  ConfigRecord* b = parse("PUB ALIAS = P TOPIC = t\nPDQ = 1\n");
  EXPECT_EQ("LIMIT REACHED ON NUMBER OF PUB parameters\n", testing::internal::GetCapturedStdout());
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0, b->pubCount);
  EXPECT_EQ(1u, b->pdq);
  release(b);
}

TEST_F(ConfigFile, SignonKeyStatementSetsTheKeyFromAFile) {
  ConfigRecord* r = build("SIGNON KEY = Ab3$xyz\nPDQ = 1\n");
  ASSERT_NE(nullptr, r) << err_;
  StatusBlock st;
  char key[9] = {};
  ASSERT_EQ(1, VHGetSignonKey(&st, key));
  EXPECT_STREQ("Ab3$xyz", key);
  release(r);
  // A setting line checked in memory sets nothing.
  VHClearSignonKey();
  r = parse("SIGNON KEY = other\n");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0, VHGetSignonKey(&st, key));
  release(r);
  // A file that fails sets nothing either.
  EXPECT_EQ(nullptr, build("SIGNON KEY = k1\nPDQ = 9\n"));
  EXPECT_EQ(0, VHGetSignonKey(&st, key));
}

TEST_F(ConfigFile, StackOverflowFailsTheBuild) {
  std::string many;
  // 9000 statements still fit on the parser's stack. Room for one entry keeps the record small.
  for (int i = 0; i < 9000; ++i) many += "PDQ = 1\n";
  ConfigRecord* r = build(many, 1);
  ASSERT_NE(nullptr, r) << err_;
  release(r);
  // Adds 1000 statements to the text that has just been accepted, so only the number of statements
  // can make this build fail.
  for (int i = 9000; i < 10000; ++i) many += "PDQ = 2\n";
  EXPECT_EQ(nullptr, build(many, 1));
  EXPECT_EQ("Parser stack overflow\n", err_);
  EXPECT_EQ(ZUK_CFG_NOT_READ, st_.SpcRC);
  EXPECT_EQ(8, st_.usGenRC);
}

TEST_F(ConfigFile, ExhaustedStorageFailsTheBuild) {
  const std::string file = put("small.cfg", "PDQ = 1\n");
  StatusBlock st;
  // Leave the control pool room for the record and the file block, but not for a chunk of
  // token buffers.
  const uint64_t keep = ZUK_CFG_RECORD_SIZE(1) + sizeof(LdFile) + 4 * 32 + 1024;
  const uint64_t free = ASGetFreeMemory(&st);
  ASSERT_GT(free, keep);
  // Takes all but the reserved bytes. It has to come right before the build, because any
  // allocation in between would change what is left.
  void* filler = ASMemAlloc(&st, free - keep);
  ASSERT_NE(nullptr, filler);
  ConfigRecord* r = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, IVCnfg4(&st_, 1, &r, nullptr, file.c_str()));
  EXPECT_EQ("No storage for the configuration parser's tokens at line 1\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(ZUK_CFG_NOT_READ, st_.SpcRC);
  EXPECT_EQ(nullptr, r);
  // Hands the space back, so that whatever runs next in this pool does not fail for want of
  // storage.
  ASMemFree(&st, filler);
}

TEST_F(ConfigFile, BufferBuildsWithoutDefaults) {
  BufferBuilder b = IVCnfgBufferHook();
  ASSERT_NE(nullptr, b);
  ConfigRecord* r = nullptr;
  ASSERT_EQ(1, b(&st_, 2, &r, "TRACE LEVEL = 3"));
  // Built from a text in memory, the record has no publication area, and settings the text does
  // not name stay 0: messagePoolSize would be 0x100000 with the defaults.
  EXPECT_EQ(ZUK_CFG_RECORD_SIZE_NOPUB(2), r->size);
  EXPECT_EQ(3u, r->traceLevel);
  EXPECT_EQ(0u, r->messagePoolSize);
  EXPECT_EQ(0u, r->entryCount);
  release(r);
  // The syntax error is expected here; capturing it keeps it out of the test's output, and its
  // text is dropped.
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, b(&st_, 2, &r, "TRACE LEVEL = x"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, r);
  EXPECT_EQ(0, st_.usGenRC);  // a parse failure leaves the status clear
  // An empty text counts as a missing source and, unlike a parse failure, does fill the status.
  EXPECT_EQ(0, b(&st_, 2, &r, ""));
  EXPECT_EQ(8, st_.usGenRC);
  EXPECT_EQ(ZUK_CFG_NO_SOURCE, st_.SpcRC);
}

}  // namespace
}  // namespace zuktest

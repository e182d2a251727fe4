// Configuration from the registry, on registry files made with the settings store's writer:
// the client record (values, data sources, service-info entries, the sign-on key) and the
// server reading (settings, the controller's entry first, the missing key's lines), with the
// values that do not fit their fields passed over and logged without their text.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "config_test_support.h"
#include "platform/registry/registry.h"

namespace zuktest {
namespace {

namespace reg = zuk::registry;

// Each test writes values to a scratch registry file through set(), has the library build a
// ConfigRecord from it with client() or IVCnfg2, and compares the fields. The fixture's registry_
// path, which ZUK_REGISTRY also names, is the link between the two sides, so the values must be in
// place before the record is built. Client records go back through release() at the end of a test.
// Messages are checked by capturing stdout or stderr around the build call.
const std::string kClient = std::string("HKEY_LOCAL_MACHINE\\") + ZUK_CFG_CLIENT_KEY;
// Parent of the sibling keys Settings and Services. The writer needs the root name in front, while
// the names passed to IVCnfg2 start at SOFTWARE.
const std::string kServer = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\Data Server\\Master";

class RegistryConfig : public ConfigTest {
 protected:
  // Writes the pairs within one Update and leaves the key's other values alone, so repeated calls
  // add up. The ASSERT ends just this helper when it fails; the calling test runs on.
  void set(const std::string& key, std::initializer_list<std::pair<std::string, std::string>> v) {
    ASSERT_TRUE(reg::Update(registry_, [&](reg::Document& d) {
      for (const auto& [name, text] : v) {
        // Numbers go in as strings too, so the conversion from text is part of what the tests
        // cover.
        reg::Result r = d.SetValue(key, reg::Value::Sz(name, text));
        if (!r.ok()) return r;
      }
      return reg::Result::Ok();
    }).ok());
  }
  // Builds a client record with room for n entries. The caller owns the result and must release
  // it; r stays null if the call fails without setting it.
  ConfigRecord* client(uint32_t n = 32) {
    ConfigRecord* r = nullptr;
    EXPECT_EQ(1, NTIVCnfg(&st_, n, &r, nullptr, nullptr));
    return r;
  }
};

TEST_F(RegistryConfig, ClientValuesAndDefaults) {
  set(kClient, {{"DECODE BUFFER SIZE", "0x4000"},
                {"FETCH BUFFER SIZE", "070000"},
                {"TRACE LEVEL", "4"},
                {"RESPONSE TIME OUT", "12000"},
                {"COMPRESSION", "yes"},
                {"NL CAT", "/usr/share/zuk/nls"},
                {"USERID", "alice"},
                {"USERPASSWORD", "s3cret"},
                {"DEFLOC", "LOC1"},
                {"USE ICU", "Y"},
                {"SERVER CODEPAGE", "ibm-1047 EBCDIC Latin 1"},
                {"LOCAL CODEPAGE", "UTF-8"},
                {"TEXT PRESENTATION", "VISUAL"},
                {"TEXT ORIENTATION", "rtl"},
                {"SYMMETRIC SWAPPING", "OFF"},
                {"SHAPING", "maybe"},
                {"VZINSTALLPATH", "/opt/zuk"}});
  ConfigRecord* r = client();
  ASSERT_NE(nullptr, r);
  // The size follows the room asked for, not the entries in use: it is that of 32 entries although
  // entryCount is 0 below.
  EXPECT_EQ(ZUK_CFG_RECORD_SIZE_NOPUB(32), r->size);
  EXPECT_EQ(0u, r->pubCapacity);
  EXPECT_EQ(0x4000u, r->decodeBufferSize);
  // A leading 0 makes the text octal, as in C++: 070000 is 7 * 4096 = 28672.
  EXPECT_EQ(070000u, r->fetchBufferSize);
  EXPECT_EQ(4u, r->traceLevel);
  EXPECT_EQ(12000u, r->responseTimeout);
  EXPECT_EQ(1u, r->compression);
  EXPECT_EQ("/usr/share/zuk/nls", Text(r->nlCat, 256));
  EXPECT_EQ("alice", Text(r->userid, 16));
  EXPECT_EQ("s3cret", Text(r->userpassword, 16));
  EXPECT_EQ("LOC1", Text(r->defloc, 16));
  // The value is cut at the first blank, so the description after the code page name is dropped.
  EXPECT_EQ("ibm-1047", Text(r->serverCodepage, 256));
  EXPECT_EQ("UTF-8", Text(r->clientCodepage, 256));
  EXPECT_EQ(1u, r->textPresentation);
  EXPECT_EQ(0xFFFFFFFFu, r->textOrientation);  // lower-case rtl is no word of the list
  EXPECT_EQ(0u, r->symmetricSwapping);
  // "maybe" is not an accepted word, so the default of 1 stays.
  EXPECT_EQ(1u, r->shaping);
  // Client defaults that no value changed; no source name, no default-record word.
  EXPECT_EQ(0x100000u, r->messagePoolSize);
  EXPECT_EQ(360000u, r->idleTimeout);
  EXPECT_EQ(0u, r->btreeBuffers);
  EXPECT_EQ("", Text(r->ldTempSpace, 256));
  EXPECT_EQ("", Text(r->sourceName, 64));
  EXPECT_EQ(0u, r->notCached);
  EXPECT_EQ(0u, r->entryCount);
  release(r);
}

TEST_F(RegistryConfig, MissingKeyKeepsTheClientDefaults) {
  // Nothing was written before this call, so even the registry file does not exist yet; SetUp
  // merely names its path.
  ConfigRecord* r = client();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0x100000u, r->messagePoolSize);
  EXPECT_EQ(8u, r->traceLevel);
  EXPECT_EQ(0xFFFFFFFFu, r->textOrientation);
  EXPECT_EQ(1u, r->shaping);
  EXPECT_EQ("", Text(r->serverCodepage, 256));
  release(r);
}

TEST_F(RegistryConfig, MessagePoolSizeRule) {
  // A size below 1048576 is not raised to that limit but replaced by 102400: 1048575 gives 102400,
  // while 1048576 is kept. The null text stands for no value at all, which gives the default of
  // 1048576.
  const std::pair<const char*, uint64_t> cases[] = {
      {"1048576", 1048576}, {"1048575", 102400}, {"0", 102400}, {"100", 102400},
      {"0x200000", 0x200000}, {nullptr, 1048576}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text ? text : "absent");
    // Removes the size left by the previous case, since set() adds to the key; otherwise the last
    // case would still find 0x200000. TRACE LEVEL then recreates the key, so that "absent" tests a
    // missing value and not a missing key.
    reg::DeleteKey(registry_, kClient);
    set(kClient, {{"TRACE LEVEL", "8"}});
    if (text != nullptr) set(kClient, {{"MESSAGE POOL SIZE", text}});
    ConfigRecord* r = client();
    EXPECT_EQ(expected, r->messagePoolSize);
    release(r);
  }
}

TEST_F(RegistryConfig, CompressionAndCodepagesNeedTheirWords) {
  set(kClient, {{"COMPRESSION", "No"}, {"SERVER CODEPAGE", "1047"}, {"LOCAL CODEPAGE", "819"}});
  ConfigRecord* r = client();
  EXPECT_EQ(0u, r->compression);
  EXPECT_EQ("", Text(r->serverCodepage, 256));  // "USE ICU" is absent
  release(r);
  set(kClient, {{"USE ICU", "No"}});
  // The code pages from the first set() are still in the key; "No" for USE ICU has the same effect
  // as leaving it out.
  r = client();
  EXPECT_EQ("", Text(r->clientCodepage, 256));
  release(r);
  set(kClient, {{"USE ICU", "yes"}});
  r = client();
  EXPECT_EQ("1047", Text(r->serverCodepage, 256));
  EXPECT_EQ("819", Text(r->clientCodepage, 256));
  release(r);
}

TEST_F(RegistryConfig, DataSourcesAndServiceInfoEntries) {
  set(kClient + "\\Data Sources", {{"sample", "TCP/dbhost/5001"}, {"Other DB", "TCP/h2/7"}});
  set(kClient + "\\Service Info Entries",
      {{"a", "ZUKQP QPA=2=1=1=1024=4=5M=1H=some text"},
       {"nine", "ZUKQP QPB=2=1=1=1024=4=5M=1H"},
       {"eleven", "ZUKQP QPC=2=1=1=1024=4=5M=1H=t=x"},
       {"b", "  ZUKQP ==QPD==2=1=1=70000=4=500=5s=DISPLAY"}});
  ConfigRecord* r = client();
  // Two data sources plus two services. An entry needs ten parts, counting the task name and the
  // text: "nine" has 9 and "eleven" has 11, so both are dropped. "b" passes because leading blanks
  // and repeated equal signs do not create empty parts.
  ASSERT_EQ(4u, r->entryCount);
  const DSE& d0 = r->entry[0].dse;
  // Comparing four bytes includes the terminating null of the three-letter mark.
  EXPECT_EQ(0, std::memcmp(d0.eye, "DSE", 4));
  // Data source names are stored in upper case, while the value keeps its case.
  EXPECT_EQ("SAMPLE", Text(d0.name, 64));
  EXPECT_EQ(2u, d0.number1);
  EXPECT_EQ("TCP/dbhost/5001", Text(d0.value, 256));
  EXPECT_EQ("OTHER DB", Text(r->entry[1].dse.name, 64));
  const SIE& s = r->entry[2].sie;
  EXPECT_EQ(0, std::memcmp(s.eye, "SIE", 4));
  EXPECT_EQ("ZUKQP", Text(s.taskName, 16));
  EXPECT_EQ("QPA", Text(s.serviceName, 64));
  EXPECT_EQ(2u, s.number1);
  EXPECT_EQ(1u, s.number2);
  EXPECT_EQ(1u, s.number3);
  EXPECT_EQ(1024u, s.sessionCount);
  EXPECT_EQ(4u, s.traceLevel);
  // Times are held in milliseconds: 5M is 5 * 60 * 1000 = 300000, and 1H is 3600000. A number
  // without a unit, such as the 500 below, is taken as it is.
  EXPECT_EQ(300000u, s.time1Ms);
  EXPECT_EQ(3600000u, s.time2Ms);
  EXPECT_EQ("some text", Text(s.text, 256));
  const SIE& t = r->entry[3].sie;
  EXPECT_EQ("QPD", Text(t.serviceName, 64));
  // 70000 - 65536 leaves 4464.
  EXPECT_EQ(70000u & 0xFFFF, t.sessionCount);  // kept as 16 bits
  EXPECT_EQ(500u, t.time1Ms);
  EXPECT_EQ(5u, t.time2Ms);  // a lower-case s is no unit
  release(r);
}

TEST_F(RegistryConfig, ValuesThatDoNotFitAreLoggedWithoutTheirText) {
  // 21 characters, too long for the 16-byte field; the log check below depends on this count.
  const std::string longPassword = "password-of-twenty-ch";
  set(kClient, {{"USERPASSWORD", longPassword},
                {"USERID", "ok"},
                {"NL CAT", std::string(300, 'n')},
                {"DEFLOC", std::string(600, 'd')},
                {"SIGNON KEY", "key-that-is-too-long"}});
  set(kClient + "\\Data Sources",
      {{std::string(70, 'D'), "TCP/h/1"}, {"db", std::string(300, 'v')}, {"fits", "TCP/h/2"}});
  // TearDown sets the level back to 20, so the change does not carry over into later tests.
  usTraceLevel = 0;
  testing::internal::CaptureStderr();
  ConfigRecord* r = client();
  const std::string log = testing::internal::GetCapturedStderr();
  // A value that is too long is dropped whole, not shortened, so the field keeps its empty
  // default.
  EXPECT_EQ("", Text(r->userpassword, 16));
  EXPECT_EQ("ok", Text(r->userid, 16));
  EXPECT_EQ("", Text(r->nlCat, 256));
  EXPECT_EQ("", Text(r->defloc, 16));
  ASSERT_EQ(1u, r->entryCount);  // only the data source that fits
  EXPECT_EQ("FITS", Text(r->entry[0].dse.name, 64));
  EXPECT_NE(std::string::npos, log.find("\"USERPASSWORD\" of key " + kClient + " holds 21"))
      << log;
  EXPECT_NE(std::string::npos, log.find("\"NL CAT\" of key " + kClient + " holds 300")) << log;
  // This is DEFLOC. The limit reported is 511, not the width of its 16-byte field, so a general
  // limit on value length applies here.
  EXPECT_NE(std::string::npos, log.find("holds 600 characters, more than the 511")) << log;
  EXPECT_NE(std::string::npos, log.find("\"SIGNON KEY\" of key " + kClient + " holds 20")) << log;
  EXPECT_NE(std::string::npos, log.find("a name of 70 characters")) << log;
  EXPECT_NE(std::string::npos, log.find("\"db\" of key " + kClient + "\\Data Sources holds 300"))
      << log;
  EXPECT_EQ(std::string::npos, log.find(longPassword));
  EXPECT_EQ(std::string::npos, log.find("key-that-is-too-long"));
  // Eight letters out of the 300 are enough to catch a value that was logged in part.
  EXPECT_EQ(std::string::npos, log.find("vvvvvvvv"));
  StatusBlock st;
  char key[9];
  // The oversized key was not stored. SetUp clears the sign-on key, so one left by an earlier test
  // cannot answer here.
  EXPECT_EQ(0, VHGetSignonKey(&st, key));
  release(r);
}

TEST_F(RegistryConfig, EntriesBeyondTheRoomAreLeftOut) {
  set(kClient + "\\Data Sources", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  set(kClient + "\\Service Info Entries", {{"s", "T S=2=1=1=1=1=1=1=x"}});
  // Four entries compete for two places. Data sources are placed first, in the order written, so
  // "c" and the service are left out and the call still succeeds.
  ConfigRecord* r = client(2);
  EXPECT_EQ(2u, r->entryCount);
  EXPECT_EQ("B", Text(r->entry[1].dse.name, 64));
  EXPECT_EQ(ZUK_CFG_RECORD_SIZE_NOPUB(2), r->size);
  release(r);
}

TEST_F(RegistryConfig, SignonKeyFromTheClientKey) {
  set(kClient, {{"SIGNON KEY", "Qk7#pa2"}});
  // Building the record is what stores the sign-on key; it is then fetched with VHGetSignonKey and
  // not from a record field.
  ConfigRecord* r = client();
  StatusBlock st;
  char key[9] = {};
  ASSERT_EQ(1, VHGetSignonKey(&st, key));
  EXPECT_STREQ("Qk7#pa2", key);
  release(r);
}

TEST_F(RegistryConfig, DefaultSlotOfTheClientBuild) {
  StatusBlock st;
  // With no output pointer the record goes into the anchor's default slot, so there is nothing for
  // the test to release.
  ASSERT_EQ(1, NTIVCnfg(&st, 4, nullptr, nullptr, "unused"));
  CFGA* a = ZukConfigAnchor();
  ASSERT_NE(nullptr, a->defaultRecord);
  EXPECT_EQ(ZUK_CFGA_CLIENT_SIZE(4), a->size);
  // The slot can be filled once; a second call fails with its own code and does not replace the
  // record.
  EXPECT_EQ(0, NTIVCnfg(&st, 4, nullptr, nullptr, nullptr));
  EXPECT_EQ(ZUK_CFG_DEFAULT_FILLED, st.SpcRC);
}

TEST_F(RegistryConfig, ServerSettingsWithTheControllerFirst) {
  set(kServer + "\\Settings", {{"MEMORY FILE MAX KB", "2048"},
                               {"MESSAGE POOL SIZE", "0x80000"},
                               {"NL", "ENGLISH"},
                               {"OME", "250"},
                               {"JOIN MAX TABLES", "6"},
                               {"PDQ", "2"},
                               {"DATA CONVERSION ERROR ACTION", "REPAIR REPORT"},
                               {"QP REWRITE COND MAX", "2"},
                               {"BTREE BUFFERS", "64"}});
  set(kServer + "\\Services", {{"qp1", "ZUKQP QP1=2=0=5=256=4=1M=5M=NO_DATA"},
                               {"CNTL", "ZUKCNTL CNTL=0=1=1=256=4=1M=5M=NO_DATA"},
                               {"log", "ZUKLOG LOG=1=1=1=256=1=1M=5M=DISPLAY"},
                               {"other", "cntl CNTL2=0=1=1=256=4=1M=5M=NO_DATA"}});
  ConfigRecord* r = nullptr;
  ASSERT_EQ(1, IVCnfg2(&st_, 32, &r, nullptr, "SOFTWARE\\Qor\\Data Server\\Master\\Settings"));
  // The source name is stored in upper case, although the key was named in mixed case.
  EXPECT_EQ("SOFTWARE\\QOR\\DATA SERVER\\MASTER\\SETTINGS", Text(r->sourceName, 64));
  EXPECT_EQ(2048u, r->memoryFileMaxKb);
  // 0x80000 is 524288, which a client record would have replaced by 102400.
  EXPECT_EQ(0x80000u, r->messagePoolSize);  // no pool-size rule for the server
  EXPECT_EQ("ENGLISH", Text(r->nl, 256));
  // Some value names differ from their fields: OME sets interleaveInterval, and QP REWRITE COND
  // MAX sets statementRetention.
  EXPECT_EQ(250u, r->interleaveInterval);
  EXPECT_EQ(6u, r->joinMaxTables);
  EXPECT_EQ(2u, r->pdq);
  EXPECT_EQ(2u, r->dataConversionErrorAction);
  EXPECT_EQ(2u, r->statementRetention);
  EXPECT_EQ(64u, r->btreeBuffers);
  // Server defaults: delimiters and the space text, no code page, no orientation.
  EXPECT_EQ("ALCUNIT=TRK,SPACE=15,EXTEND=5", Text(r->ldTempSpace, 256));
  EXPECT_EQ("", Text(r->serverCodepage, 256));
  EXPECT_EQ(0u, r->textOrientation);
  EXPECT_EQ(",", Text(r->columnDelimiter, 258));
  // The controller first, each service once; no free entries are marked.
  ASSERT_EQ(3u, r->entryCount);
  // CNTL was written second but moves to the front and is not repeated; QP1 and LOG keep their
  // order. The value named "other" adds no entry, hence three from four.
  EXPECT_EQ("CNTL", Text(r->entry[0].sie.serviceName, 64));
  EXPECT_EQ("QP1", Text(r->entry[1].sie.serviceName, 64));
  EXPECT_EQ("LOG", Text(r->entry[2].sie.serviceName, 64));
  EXPECT_EQ(0u, r->entry[3].sie.number1);
}

TEST_F(RegistryConfig, ServerKeysOtherThanTheSettingsReadNoServices) {
  set(kServer + "\\Other", {{"PDQ", "1"}});
  set(kServer + "\\Services", {{"cntl", "ZUKCNTL CNTL=0=1=1=256=4=1M=5M=NO_DATA"}});
  ConfigRecord* r = nullptr;
  ASSERT_EQ(1, IVCnfg2(&st_, 8, &r, nullptr, "SOFTWARE\\Qor\\Data Server\\Master\\Other"));
  EXPECT_EQ(1u, r->pdq);
  // The Services key holds a valid controller entry, but it is read just for the Settings key.
  EXPECT_EQ(0u, r->entryCount);
  // The settings key itself, but without a controller entry.
  set(kServer + "\\Settings", {{"PDQ", "3"}});
  // Takes away the controller entry while Settings stays in place, so the next call reaches the
  // services step and finds no controller.
  reg::DeleteValue(registry_, kServer + "\\Services", "cntl");
  testing::internal::CaptureStdout();
  // A missing controller entry is reported on standard output but does not fail the call, and the
  // settings are still read.
  ASSERT_EQ(1, IVCnfg2(&st_, 8, &r, nullptr, "SOFTWARE\\Qor\\Data Server\\Master\\Settings"));
  EXPECT_EQ("UNABLE TO OBTAIN CNTL SERVICE INFO ENTRY\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(3u, r->pdq);
}

TEST_F(RegistryConfig, MissingServerKeyPrintsItsLines) {
  ConfigRecord* r = nullptr;
  testing::internal::CaptureStdout();
  // The call returns 1 even without the key: the caller gets a record of server defaults, and the
  // printed lines are the sign of the problem. They show the key as it was passed, not in upper
  // case.
  ASSERT_EQ(1, IVCnfg2(&st_, 8, &r, nullptr, "SOFTWARE\\Qor\\Data Server\\Nowhere"));
  EXPECT_EQ("UNABLE TO OPEN REGISTRY KEY SOFTWARE\\Qor\\Data Server\\Nowhere\n"
            "UNABLE TO INITIALIZE SERVER\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(0x100000u, r->messagePoolSize);
  // The server default is 4, where a client record has 0.
  EXPECT_EQ(4u, r->btreeBuffers);
}

TEST_F(RegistryConfig, ABrokenRegistryFileReadsAsEmpty) {
  // The name must match the one SetUp put into ZUK_REGISTRY, or the reader would see a missing
  // file instead of a broken one.
  put("registry.reg", "this is not a registry file\n");
  usTraceLevel = 0;
  testing::internal::CaptureStderr();
  ConfigRecord* r = client();
  const std::string log = testing::internal::GetCapturedStderr();
  // An unreadable file still yields a record with client defaults, such as trace level 8; the log
  // line is what tells it apart from a missing key.
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(8u, r->traceLevel);
  EXPECT_NE(std::string::npos, log.find("the registry cannot be read")) << log;
  release(r);
}

}  // namespace
}  // namespace zuktest

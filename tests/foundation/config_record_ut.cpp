// The configuration record and its anchor: defaults and the five default services, free
// entries, templates, the default slot, the per-name cache of IVCnfg2 (also under two
// threads and in the small anchor of the client build), TVCnfg2, saved images (ReadCnfg,
// WriteCnfgBuffer), the configuration lines of slot 10 and lock tracking.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "config_test_support.h"
#include "zuk_cfga.h"

namespace zuktest {
namespace {

// Builds records through each entry point and checks who keeps them. A record handed out through a
// variable by IVCnfg3, IVCnfg4 or NTIVCnfg belongs to the test, which releases it; a null variable
// puts the record into the anchor's default slot, and IVCnfg2 files it in the anchor's buckets
// under its source name. The anchor hangs on a slot of CTABLE and is shared by all calls until
// TVCnfg2 frees it, so the order of calls matters: IVCnfg3 refuses a record variable once an
// anchor exists. The later tests read saved images, look up configuration lines and turn on lock
// tracking.
class ConfigRecordTest : public ConfigTest {};

TEST_F(ConfigRecordTest, DefaultsAndTheFiveServices) {
  ConfigRecord* r = nullptr;
  ASSERT_EQ(1, IVCnfg3(&st_, 32, &r, nullptr));
  EXPECT_EQ(0x800, st_.usFlags);
  EXPECT_EQ(ZUK_CFG_RECORD_SIZE(32), r->size);
  // The base of 6376 bytes includes the first entry, each further entry adds 416, and each entry
  // brings 33 publications of 656 bytes. For 32 entries that is 6376 + 12896 + 692736 = 712008.
  EXPECT_EQ(6376u + 416u * 31 + 656u * 33 * 32, r->size);
  // Without a source file the name field holds the word NULL as text.
  EXPECT_EQ("NULL", Text(r->sourceName, 64));
  EXPECT_EQ(1u, r->notCached);
  EXPECT_EQ(33u * 32, r->pubCapacity);
  // The publications start right behind the last entry, here at 6376 + 12896 = 19272.
  EXPECT_EQ(6376u + 416u * 31, r->pubOffset);
  EXPECT_EQ(0x100000u, r->messagePoolSize);
  EXPECT_EQ(100u, r->interleaveInterval);
  EXPECT_EQ(4u, r->joinMaxTables);
  EXPECT_EQ(4u, r->btreeBuffers);
  EXPECT_EQ(100u, r->memoryFileMaxKb);
  EXPECT_EQ(8u, r->traceLevel);
  EXPECT_EQ(32768u, r->fetchBufferSize);
  EXPECT_EQ(8192u, r->decodeBufferSize);
  EXPECT_EQ(360000u, r->idleTimeout);
  EXPECT_EQ(360000u, r->responseTimeout);
  EXPECT_EQ(0x10000u, r->maxTransportMessageSize);
  EXPECT_EQ("ALCUNIT=TRK,SPACE=15,EXTEND=5", Text(r->ldTempSpace, 256));
  EXPECT_EQ("1047", Text(r->serverCodepage, 256));
  EXPECT_EQ(0xFFFFFFFFu, r->textOrientation);
  EXPECT_EQ(1u, r->symmetricSwapping);
  EXPECT_EQ(1u, r->shaping);
  EXPECT_EQ("\n", Text(r->rowDelimiter, 258));
  EXPECT_EQ(",", Text(r->columnDelimiter, 258));
  EXPECT_EQ("\"", Text(r->stringDelimiter, 258));

  struct Service {
    const char* task;
    const char* service;
    // In order: number1, number2, number3, sessionCount and traceLevel.
    uint64_t n[5];
    const char* text;
  };
  const Service expected[] = {{"ZUKCNTL", "CNTL", {0, 1, 1, 256, 4}, "NO_DATA"},
                              {"ZUKLOG", "LOG", {1, 1, 1, 256, 1}, "DISPLAY"},
                              {"ZUKOPER", "OPER", {2, 1, 1, 256, 4}, "NO_DATA"},
                              {"ZUKQP", "SAMPLE1", {2, 0, 5, 256, 4}, "NO_DATA"},
                              {"ZUKQP", "SAMPLE2", {2, 0, 5, 256, 4}, "NO_DATA"}};
  for (int i = 0; i < 5; ++i) {
    const SIE& s = r->entry[i].sie;
    SCOPED_TRACE(i);
    EXPECT_EQ(0, s.eye[0]);  // the default services carry no eye-catcher
    EXPECT_EQ(expected[i].task, Text(s.taskName, 16));
    EXPECT_EQ(expected[i].service, Text(s.serviceName, 64));
    EXPECT_EQ(expected[i].n[0], s.number1);
    EXPECT_EQ(expected[i].n[1], s.number2);
    EXPECT_EQ(expected[i].n[2], s.number3);
    EXPECT_EQ(expected[i].n[3], s.sessionCount);
    EXPECT_EQ(expected[i].n[4], s.traceLevel);
    // The two times are the same for all five services, one minute and five minutes, so they are
    // not part of the table.
    EXPECT_EQ(60000u, s.time1Ms);
    EXPECT_EQ(300000u, s.time2Ms);
    EXPECT_EQ(expected[i].text, Text(s.text, 256));
  }
  // Entries 5 to 30 are free, the last one stays unused, the count is n - 1.
  for (int i = 5; i <= 30; ++i) EXPECT_EQ(ZUK_SIE_FREE, r->entry[i].sie.number1) << i;
  EXPECT_EQ(0u, r->entry[31].sie.number1);
  EXPECT_EQ(31u, r->entryCount);
  release(r);
}

TEST_F(ConfigRecordTest, EntriesNeverPassTheRoom) {
  // Room for two: two default services, the count stays within the table.
  ConfigRecord* r = nullptr;
  // The other three default services have no place and are left out without an error. The count is
  // then 2, the entries in use, and not n - 1.
  ASSERT_EQ(1, IVCnfg3(&st_, 2, &r, nullptr));
  EXPECT_EQ(ZUK_CFG_RECORD_SIZE(2), r->size);
  EXPECT_EQ(2u, r->entryCount);
  EXPECT_EQ("LOG", Text(r->entry[1].sie.serviceName, 64));
  release(r);
}

TEST_F(ConfigRecordTest, DefaultSlotAndAnchorRules) {
  StatusBlock st;
  EXPECT_EQ(1, IVCnfg3(&st, 4, nullptr, nullptr));  // into the default slot
  CFGA* a = ZukConfigAnchor();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0, std::memcmp(a->eye, "CFGA", 4));
  // 152 bytes in front of the buckets and 101 pointers of 8 bytes: 152 + 808 = 960.
  EXPECT_EQ(960u, a->size);
  EXPECT_EQ(101u, a->bucketCount);
  EXPECT_EQ(0u, a->lock);
  ConfigRecord* def = a->defaultRecord;
  ASSERT_NE(nullptr, def);
  // A filled default slot is never replaced: the call fails, and the record already there stays in
  // place.
  EXPECT_EQ(0, IVCnfg3(&st, 4, nullptr, nullptr));
  EXPECT_EQ(ZUK_CFG_DEFAULT_FILLED, st.SpcRC);
  EXPECT_EQ(8, st.usGenRC);
  EXPECT_EQ(def, a->defaultRecord);
  // The file is valid, so the refusal can only come from the filled slot.
  EXPECT_EQ(0, IVCnfg2(&st, 4, nullptr, nullptr, put("c.cfg", "PDQ = 1\n").c_str()));
  EXPECT_EQ(ZUK_CFG_DEFAULT_FILLED, st.SpcRC);
  EXPECT_EQ(def, a->defaultRecord);
  // A record variable while the anchor already existed.
  ConfigRecord* r = nullptr;
  // The same arguments succeed when the call makes the anchor itself, as the tests without an
  // earlier call show.
  EXPECT_EQ(0, IVCnfg3(&st, 4, &r, nullptr));
  EXPECT_EQ(ZUK_CFG_NO_TABLE, st.SpcRC);
  EXPECT_EQ(nullptr, r);
}

TEST_F(ConfigRecordTest, WithoutAControlTable) {
  StatusBlock st;
  // The pointer is kept aside because it has to be back before anything can use the table again.
  CVT* table = CTABLE;
  CTABLE = nullptr;
  ConfigRecord* r = nullptr;
  EXPECT_EQ(0, IVCnfg3(&st, 4, &r, nullptr));
  EXPECT_EQ(ZUK_CFG_NO_TABLE, st.SpcRC);
  EXPECT_EQ(0, NTIVCnfg(&st, 4, &r, nullptr, nullptr));
  EXPECT_EQ(ZUK_CFG_NO_TABLE, st.SpcRC);
  EXPECT_EQ(0, TVCnfg2(&st));
  EXPECT_EQ(8, st.usGenRC);
  EXPECT_EQ(ZUK_CFG_NO_TABLE, st.SpcRC);
  CTABLE = table;
  // Having nothing to free is a success, while a missing control table is an error.
  EXPECT_EQ(1, TVCnfg2(&st));  // no anchor
  // Neither a record variable nor an anchor is the problem here: IVCnfg2 needs a source name.
  EXPECT_EQ(0, IVCnfg2(&st, 4, &r, nullptr, nullptr));
  EXPECT_EQ(ZUK_CFG_NO_SOURCE, st.SpcRC);
}

TEST_F(ConfigRecordTest, TemplatesThatFitAreCopied) {
  ConfigRecord* base = nullptr;
  ASSERT_EQ(1, IVCnfg4(&st_, 4, &base, nullptr, put("t.cfg", "PDQ = 2\nTRACE LEVEL = 3\n").c_str()));
  ASSERT_TRUE(ZukCfgIsSet(base, ZUK_ORD_PDQ));
  StatusBlock st;
  // IVCnfg4 keeps the template's bitmap; the copy gets its own size.
  ConfigRecord* copy = nullptr;
  // The template was built for 4 entries and fits into a record for 8. Its values come first and
  // the file is applied on top, so PDQ and TRACE LEVEL survive next to the new COMPRESSION.
  ASSERT_EQ(1, IVCnfg4(&st, 8, &copy, base, put("e.cfg", "COMPRESSION = 5\n").c_str()));
  EXPECT_EQ(ZUK_CFG_RECORD_SIZE(8), copy->size);
  EXPECT_EQ(2u, copy->pdq);
  EXPECT_EQ(3u, copy->traceLevel);
  EXPECT_EQ(5u, copy->compression);
  EXPECT_TRUE(ZukCfgIsSet(copy, ZUK_ORD_PDQ));
  EXPECT_EQ(0u, copy->notCached);  // a record from a template is not a default record
  // A template larger than the new record is ignored: the defaults apply.
  ConfigRecord* small = nullptr;
  // The template has room for 8 entries and the new record for 2. Ignoring it is no error, and the
  // trace level goes back to the default of 8.
  ASSERT_EQ(1, IVCnfg4(&st, 2, &small, copy, path("e.cfg").c_str()));
  EXPECT_EQ(0u, small->pdq);
  EXPECT_EQ(8u, small->traceLevel);
  // IVCnfg3 clears the bitmap of its template.
  ASSERT_EQ(1, IVCnfg3(&st, 4, nullptr, base));
  ConfigRecord* def = ZukConfigAnchor()->defaultRecord;
  EXPECT_EQ(2u, def->pdq);
  EXPECT_FALSE(ZukCfgIsSet(def, ZUK_ORD_PDQ));
  release(base);
  release(copy);
  release(small);
}

TEST_F(ConfigRecordTest, IVCnfg2CachesPerNameInAnyLetterCase) {
  StatusBlock st;
  ASSERT_EQ(1, IVCnfg3(&st, 4, nullptr, nullptr));  // an anchor made by an earlier call
  // The name needs letters of both cases, so that both the stored name and the later lookup show
  // the folding to upper case.
  const std::string file = put("Shared.cfg", "SERVICE INFO ENTRY = T1 S1 2 1 1 8 4 1M 2M A\n"
                                             "SERVICE INFO ENTRY = T2 S2 2 1 1 8 4 1S 2S B\n");
  ConfigRecord* first = nullptr;
  ASSERT_EQ(1, IVCnfg2(&st, 32, &first, nullptr, file.c_str()));
  EXPECT_EQ(0u, first->notCached);
  std::string upper = file;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upper, Text(first->sourceName, 64));
  EXPECT_EQ("S1", Text(first->entry[0].sie.serviceName, 64));
  EXPECT_EQ("S2", Text(first->entry[1].sie.serviceName, 64));
  // A record from a file gets no default services: what follows its own two entries is free, apart
  // from the last entry, which stays unused.
  for (int i = 2; i <= 30; ++i) EXPECT_EQ(ZUK_SIE_FREE, first->entry[i].sie.number1) << i;
  EXPECT_EQ(0u, first->entry[31].sie.number1);
  EXPECT_EQ(31u, first->entryCount);
  // The same name in another letter case: the cached record, without opening the file.
  ASSERT_EQ(0, std::remove(file.c_str()));
  std::string other = file;
  other.replace(other.find("Shared"), 6, "sHARED");
  ConfigRecord* again = nullptr;
  ASSERT_EQ(1, IVCnfg2(&st, 32, &again, nullptr, other.c_str()));
  // The same pointer, not an equal copy. The record is not released here, since it belongs to the
  // anchor.
  EXPECT_EQ(first, again);
}

TEST_F(ConfigRecordTest, TwoThreadsBuildingOneSourceGetOneRecord) {
  StatusBlock st;
  ASSERT_EQ(1, IVCnfg3(&st, 4, nullptr, nullptr));
  std::string text;
  // 300 statements keep the parser busy long enough for the two builds to overlap. The remainder
  // keeps each level between 0 and 19, inside the accepted range.
  for (int i = 0; i < 300; ++i) text += "TRACE LEVEL = " + std::to_string(i % 20) + "\n";
  put("both.cfg", text);
  for (int round = 0; round < 5; ++round) {
    std::string name = dir_;  // a new name of the same file each round
    // Each "/." changes the name but not the file it leads to: round 2 uses dir/././both.cfg. A
    // repeated name would be found in the cache, and no build would take place.
    for (int i = 0; i < round; ++i) name += "/.";
    name += "/both.cfg";
    std::atomic<int> ready{0};
    ConfigRecord* got[2] = {};
    int ok[2] = {};
    StatusBlock status[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      // The thread number is captured by value because the loop changes it while the threads run.
      // Each thread writes only its own elements of the arrays.
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Both threads wait here until the other has arrived, so that neither can finish its call
        // before the other begins.
        while (ready.load() < 2) {
        }
        ok[t] = IVCnfg2(&status[t], 4, &got[t], nullptr, name.c_str());
      });
    }
    // The results are written by the threads and may be read only after both have ended.
    for (auto& th : threads) th.join();
    ASSERT_EQ(1, ok[0]) << std::hex << status[0].SpcRC << " line " << status[0].ulData[0];
    ASSERT_EQ(1, ok[1]);
    EXPECT_EQ(got[0], got[1]) << round;
    CFGA* a = ZukConfigAnchor();
    uint64_t records = 0;
    for (uint64_t b = 0; b < a->bucketCount; ++b) records += a->bucket[b] ? a->bucket[b]->count : 0;
    // One record more per round: when both threads build, only one record may end up in the
    // buckets.
    EXPECT_EQ(static_cast<uint64_t>(round + 1), records);
  }
}

TEST_F(ConfigRecordTest, AFailedBuildFreesOnlyAnAnchorItMade) {
  StatusBlock st;
  ConfigRecord* r = nullptr;
  // The anchor made by this very call goes again.
  EXPECT_EQ(0, IVCnfg2(&st, 4, &r, nullptr, path("missing.cfg").c_str()));
  EXPECT_EQ(ZUK_CFG_NOT_READ, st.SpcRC);
  EXPECT_EQ(16, st.usGenRC);
  EXPECT_EQ(nullptr, ZukConfigAnchor());
  // An anchor that holds a default record stays when a later build into the default slot
  // cannot open its file.
  ASSERT_EQ(1, NTIVCnfg(&st, 4, &r, nullptr, nullptr));
  CFGA* a = ZukConfigAnchor();
  ASSERT_NE(nullptr, a);
  release(r);
  // The anchor is older than this call, so the failure must leave it in place and also give back
  // its lock.
  EXPECT_EQ(0, IVCnfg2(&st, 4, nullptr, nullptr, path("missing.cfg").c_str()));
  EXPECT_EQ(ZUK_CFG_NOT_READ, st.SpcRC);
  EXPECT_EQ(a, ZukConfigAnchor());
  EXPECT_EQ(0u, a->lock);
}

TEST_F(ConfigRecordTest, CachingInTheClientAnchorUsesItsOwnBuckets) {
  StatusBlock st;
  ConfigRecord* client = nullptr;
  ASSERT_EQ(1, NTIVCnfg(&st, 32, &client, nullptr, nullptr));
  CFGA* a = ZukConfigAnchor();
  ASSERT_EQ(32u, a->bucketCount);
  EXPECT_EQ(ZUK_CFGA_CLIENT_SIZE(32), a->size);
  // Names whose hash over 101 buckets lies past 32 land inside the 32 the anchor has.
  for (int i = 0; i < 6; ++i) {
    const std::string file = put("z" + std::to_string(i) + ".cfg", "PDQ = 3\n");
    ConfigRecord* r = nullptr;
    ASSERT_EQ(1, IVCnfg2(&st, 2, &r, nullptr, file.c_str()));
    ConfigRecord* again = nullptr;
    // Storing and finding must choose the bucket in the same way; otherwise this call would build
    // a second record.
    ASSERT_EQ(1, IVCnfg2(&st, 2, &again, nullptr, file.c_str()));
    EXPECT_EQ(r, again);
  }
  uint64_t records = 0;
  // The loop ends at 32 because this anchor has no bucket pointers beyond that.
  for (uint64_t b = 0; b < 32; ++b) records += a->bucket[b] ? a->bucket[b]->count : 0;
  EXPECT_EQ(6u, records);
  release(client);
}

TEST_F(ConfigRecordTest, TVCnfg2FreesEverything) {
  StatusBlock st;
  ASSERT_EQ(1, IVCnfg3(&st, 32, nullptr, nullptr));
  // Measured after the anchor and the default record exist, so the drop below is due to the new
  // record alone.
  const uint64_t freeBefore = ASGetFreeMemory(&st);
  ConfigRecord* r = nullptr;
  // Server and table names are included so that the record has more than its own block to be
  // freed.
  ASSERT_EQ(1, IVCnfg2(&st, 4, &r, nullptr,
                       put("a.cfg", "SERVER NAME = S:DS:host:o1:o2\nCONTROL TABLE NAME = T1/5 T2\n")
                           .c_str()));
  EXPECT_LT(ASGetFreeMemory(&st), freeBefore);
  EXPECT_EQ(1, TVCnfg2(&st));
  EXPECT_EQ(nullptr, ZukConfigAnchor());
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR]);
  ConfigRecord* fresh = nullptr;
  // A record variable is accepted only when no anchor exists, so this success confirms that the
  // old one is gone.
  EXPECT_EQ(1, IVCnfg3(&st, 4, &fresh, nullptr));  // a new anchor, made by this call
  release(fresh);
}

// A record's bytes as a file, changed by the caller first.
std::string Image(const ConfigRecord* r, uint64_t bytes) {
  // Pointers go into the image as plain addresses, which mean nothing once it is read back. The
  // byte count must not exceed the size of the record.
  return std::string(reinterpret_cast<const char*>(r), bytes);
}

TEST_F(ConfigRecordTest, ReadCnfgReadsASavedImageAndResetsItsPointers) {
  ConfigRecord* r = nullptr;
  ASSERT_EQ(1, IVCnfg4(&st_, 4, &r, nullptr,
                       put("s.cfg", "TRACE LEVEL = 5\nDATASOURCE = db1 TCP/host/5000\n"
                                    "SERVER NAME = A:CS:addr\n").c_str()));
  ASSERT_NE(nullptr, r->servers);
  // Together with the server list, this gives the image values that reading must reset; a lock of
  // 0 would prove nothing.
  r->lock = 1;
  const std::string image = put("r.img", Image(r, r->size));
  ConfigRecord* back = nullptr;
  ASSERT_EQ(1, ReadCnfg(&st_, &back, image.c_str()));
  EXPECT_EQ(r->size, back->size);
  EXPECT_EQ(5u, back->traceLevel);
  EXPECT_EQ("DB1", Text(back->entry[0].dse.name, 64));
  EXPECT_EQ(nullptr, back->servers);
  EXPECT_EQ(0u, back->lock);
  EXPECT_EQ(nullptr, back->inputFile);
  EXPECT_EQ(0u, back->tableNames.count);
  // An empty queue points back to its own head, so the address has to be that of the record just
  // read and not the one saved in the image.
  EXPECT_EQ(reinterpret_cast<AAQueueElement*>(&back->tableNames), back->tableNames.first);
  release(back);
  // A longer file: the size field follows the file.
  const std::string longer = put("l.img", Image(r, r->size) + std::string(416, '\0'));
  ASSERT_EQ(1, ReadCnfg(&st_, &back, longer.c_str()));
  EXPECT_EQ(r->size + 416, back->size);
  release(back);
  release(r);
}

TEST_F(ConfigRecordTest, ReadCnfgRefusesImagesThatDoNotHold) {
  ConfigRecord* r = nullptr;
  ASSERT_EQ(1, IVCnfg3(&st_, 4, nullptr, nullptr));
  r = ZukConfigAnchor()->defaultRecord;
  struct Case {
    const char* what;
    void (*spoil)(ConfigRecord*);
    uint64_t bytes;  // 0: the record's size
  };
  // Each case breaks one bound of a record for 4 entries: 5 entries pass the room, and 1000
  // publications pass the 33 * 4 = 132. The huge values test the arithmetic as well: 2^60 * 656 is
  // a multiple of 2^64, so a plain 64-bit product would wrap to 0 and seem to fit.
  const Case cases[] = {
      {"too short", [](ConfigRecord*) {}, ZUK_CFG_BASE_SIZE - 1},
      {"entry count", [](ConfigRecord* c) { c->entryCount = 5; }, 0},
      {"huge entry count", [](ConfigRecord* c) { c->entryCount = ~0ull; }, 0},
      {"publication offset", [](ConfigRecord* c) { c->pubOffset = c->size + 8; }, 0},
      {"publication capacity", [](ConfigRecord* c) { c->pubCapacity = 1ull << 60; }, 0},
      {"publication count", [](ConfigRecord* c) { c->pubCount = 1000; }, 0},
      {"negative count", [](ConfigRecord* c) { c->pubCount = -1; }, 0},
  };
  std::vector<char> copy(r->size);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from the good record, so that an earlier change cannot be the reason for a
    // later refusal.
    std::memcpy(copy.data(), r, r->size);
    c.spoil(reinterpret_cast<ConfigRecord*>(copy.data()));
    const std::string file =
        put("bad.img", std::string(copy.data(), c.bytes ? c.bytes : copy.size()));
    // A value other than null shows that a refused image also clears the caller's variable.
    ConfigRecord* back = reinterpret_cast<ConfigRecord*>(1);
    EXPECT_EQ(0, ReadCnfg(&st_, &back, file.c_str()));
    EXPECT_EQ(ZUK_CFG_NOT_READ, st_.SpcRC);
    EXPECT_EQ(8, st_.usGenRC);
    EXPECT_EQ(0x800, st_.usFlags);
    EXPECT_EQ(nullptr, back);
  }
  EXPECT_EQ(0, ReadCnfg(&st_, nullptr, "x"));
  EXPECT_EQ(ZUK_CFG_NO_RECORD_VAR, st_.SpcRC);
  EXPECT_EQ(0, ReadCnfg(&st_, &r, nullptr));
  EXPECT_EQ(ZUK_CFG_DEFAULT_FILLED, st_.SpcRC);
  EXPECT_EQ(0, ReadCnfg(&st_, &r, path("none.img").c_str()));
  EXPECT_EQ(ZUK_CFG_NOT_READ, st_.SpcRC);
}

// Found by fuzzing: an image whose entries' texts fill their fields reads back with every
// text of a data source and of a service terminated inside its field.
TEST_F(ConfigRecordTest, ReadCnfgTerminatesTheTextsOfEveryEntry) {
  ConfigRecord* r = nullptr;
  ASSERT_EQ(1, IVCnfg4(&st_, 4, &r, nullptr,
                       put("e.cfg", "DATASOURCE = db1 TCP/host/5000\n"
                                    "SERVICE INFO ENTRY = ZUKQP QP1 2 1 1 1024 4 5M 1H NO_DATA\n")
                           .c_str()));
  ASSERT_LE(2u, r->entryCount);  // the data source, the service, free entries
  std::string image = Image(r, r->size);
  auto* spoilt = reinterpret_cast<ConfigRecord*>(image.data());
  struct Field {
    const char* what;
    char* field;
    size_t width;
  } fields[] = {
      {"data source name", spoilt->entry[0].dse.name, sizeof(DSE::name)},
      {"data source value", spoilt->entry[0].dse.value, sizeof(DSE::value)},
      {"service task name", spoilt->entry[1].sie.taskName, sizeof(SIE::taskName)},
      {"service text", spoilt->entry[1].sie.text, sizeof(SIE::text)},
  };
  // Fills each field to its last byte and so leaves no NUL inside it.
  for (const Field& f : fields) std::memset(f.field, 'N', f.width);
  ConfigRecord* back = nullptr;
  ASSERT_EQ(1, ReadCnfg(&st_, &back, put("e.img", image).c_str()));
  const Field read[] = {
      {"data source name", back->entry[0].dse.name, sizeof(DSE::name)},
      {"data source value", back->entry[0].dse.value, sizeof(DSE::value)},
      {"service task name", back->entry[1].sie.taskName, sizeof(SIE::taskName)},
      {"service text", back->entry[1].sie.text, sizeof(SIE::text)},
  };
  for (const Field& f : read) {
    // Only the last byte may give way to the NUL: a field of 64 keeps 63 characters.
    EXPECT_EQ(f.width - 1, strnlen(f.field, f.width)) << f.what;
  }
  // Compares the three letters and their NUL, so the terminating of the texts has not touched the
  // eye-catcher.
  EXPECT_EQ(0, std::memcmp(back->entry[0].dse.eye, "DSE", 4));
  release(back);
  release(r);
}

TEST_F(ConfigRecordTest, WriteCnfgBufferWritesTheText) {
  StatusBlock st;
  // A recognizable flag value makes it visible whether the call touches the status block.
  ZukStatusSet(&st, 0, 0x1234, 0, 0, 0);
  EXPECT_EQ(1, WriteCnfgBuffer(&st, "PDQ = 1\n", path("w.cfg").c_str()));
  EXPECT_EQ(0x1234, st.usFlags);  // filled only when the file cannot be opened
  std::ifstream in(path("w.cfg"));
  // Only the first 7 characters are compared, so the check does not depend on how the text ends in
  // the file.
  EXPECT_EQ("PDQ = 1", std::string(std::istreambuf_iterator<char>(in), {}).substr(0, 7));
  EXPECT_EQ(0, WriteCnfgBuffer(&st, "", path("w.cfg").c_str()));  // nothing stored
  EXPECT_EQ(0, WriteCnfgBuffer(&st, "x", path("no/such/dir").c_str()));
  EXPECT_EQ(ZUK_CFG_NOT_READ, st.SpcRC);
  EXPECT_EQ(8, st.usGenRC);
}

TEST_F(ConfigRecordTest, ConfigurationLinesOfSlotTen) {
  StatusBlock st;
  int32_t pos = 5;
  EXPECT_EQ(nullptr, VHGetNextCnfgValue(&st, "KEY", &pos));  // no lines
  EXPECT_EQ(8, st.usGenRC);
  EXPECT_EQ(ZUK_CFG_NO_LINE, st.SpcRC);
  EXPECT_EQ(0, pos);
  // The first line starts with the key but goes on with another letter, so it must not match. In
  // the second the value begins at offset 8, after the blanks around the equals sign.
  const char* text[] = {"KEYx = 4", "KEY  =  2"};
  ConfigLines lines{2, {}, text};
  CTABLE->slot[CVT_SLOT_CONFIG_LINES] = reinterpret_cast<uint64_t>(&lines);
  char* v = VHGetNextCnfgValue(&st, "KEY", nullptr);
  ASSERT_NE(nullptr, v);
  // The result points into the line itself and is not a copy, so it is valid only as long as the
  // line is.
  EXPECT_EQ(text[1] + 8, v);
  EXPECT_EQ(0, st.usGenRC);
  // The position is the number of the line to start from, counted from 1, and comes back as the
  // number of the line that matched.
  pos = 2;
  EXPECT_EQ(text[1] + 8, VHGetNextCnfgValue(&st, "KEY", &pos));
  EXPECT_EQ(2, pos);
  // Past the last of the two lines: severity 4 means that the key was not found, while 8 stands
  // for missing lines or a missing key.
  pos = 3;
  EXPECT_EQ(nullptr, VHGetNextCnfgValue(&st, "KEY", &pos));
  EXPECT_EQ(4, st.usGenRC);
  EXPECT_EQ(0, pos);
  EXPECT_EQ(nullptr, VHGetNextCnfgValue(&st, "NONE", nullptr));
  EXPECT_EQ(4, st.usGenRC);
  EXPECT_EQ(nullptr, VHGetNextCnfgValue(&st, nullptr, nullptr));
  EXPECT_EQ(8, st.usGenRC);
  // The lines live on this function's stack, so the slot must not keep their address after the
  // return.
  CTABLE->slot[CVT_SLOT_CONFIG_LINES] = 0;
}

TEST_F(ConfigRecordTest, LockTrackingFollowsTheCurrentEntry) {
  StatusBlock st;
  ASSERT_EQ(1, IVCnfg3(&st, 4, nullptr, nullptr));
  // The zero fill also terminates the option text that is copied in next.
  std::vector<char> entry(512, 0);
  std::strcpy(entry.data() + ZUK_CFGA_OPTION_TEXT_OFFSET, "X=1,LOCKTRKS=ON");
  // Has to be set before the pool is created and used, since tracking follows the entry that is
  // current at that time.
  ZukConfigAnchor()->currentEntry = entry.data();
  PoolHeader* pool = ASPoolCreate(&st, 65536, 65536, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, pool);
  void* p = ASPoolAlloc(&st, pool, 64);
  ASSERT_NE(nullptr, p);
  GTID me{};
  VHCurrentGTID(&st, &me);
  EXPECT_EQ(1, pool->tracking);
  EXPECT_EQ(me.task, pool->owner);
  // The buffer is freed at the end of the test, and the anchor must not keep a pointer to it.
  ZukConfigAnchor()->currentEntry = nullptr;
  EXPECT_EQ(1, ASPoolDestroy(&st, &pool));
}

}  // namespace
}  // namespace zuktest

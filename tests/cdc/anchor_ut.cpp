// The change-data anchor: created once however many tasks ask at once, its names, level word
// and capability table, and a creator that fails leaving the slot free for the next caller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cdc/cdc_fixture.h"

namespace {

using ztest::CdcTest;
using ztest::CdcWorld;

// Exercises VNGetAnchor, which hands out one CdcAnchor per control table and keeps its address in
// a slot of CTABLE. What the anchor holds (computer name, controller parameters, capability
// values) is settled when it is created, so a test sets up the environment and the service
// definitions first and asks for the anchor afterwards. A test that needs a second anchor unloads
// the table and loads it again. Capability values are compared as strings by slot number, where 3
// is the heartbeat limit, 8 the heartbeat option and 17 the time zone.
std::string Value(const CdcAnchor* a, int slot) { return a->capability[slot].value; }

TEST_F(CdcTest, TwoTasksAtOnceGetOneAnchorFilledOnce) {
  PoolHeader* pool = ZukControlPool();
  ASSERT_NE(nullptr, pool);
  const uint64_t before = pool->inUse;
  std::vector<CdcAnchor*> seen[2];
  // An address is stored only when it differs from the task's previous one, so a vector of size 1
  // means that all of that task's calls returned the same pointer. Null would be stored too, hence
  // the separate null check below.
  ztest::RaceTwoTasks(&capture_, 10000, [&](int who, TSK* t, StatusBlock* st) {
    CdcAnchor* a = VNGetAnchor(st, t);
    if (seen[who].empty() || seen[who].back() != a) seen[who].push_back(a);
  });
  ASSERT_EQ(1u, seen[0].size());
  ASSERT_EQ(1u, seen[1].size());
  ASSERT_NE(nullptr, seen[0][0]);
  EXPECT_EQ(seen[0][0], seen[1][0]);
  EXPECT_EQ(reinterpret_cast<uint64_t>(seen[0][0]), CTABLE->slot[CVT_SLOT_CDC_ANCHOR]);
  // One anchor's storage was taken, whoever built it.
  const uint64_t one_anchor = (sizeof(CdcAnchor) + 31) / 32 * 32 + 64;
  // The bound is the anchor's size rounded up to 32 bytes plus 64: 2696 becomes 2720, then 2784. A
  // second anchor, even one built and thrown away without being freed, would push the growth past
  // it.
  EXPECT_LE(pool->inUse - before, one_anchor);
  EXPECT_EQ("59", Value(seen[0][0], 3));
}

TEST_F(CdcTest, NamesAndLevelWord) {
  unsetenv("COMPUTERNAME");
  CdcAnchor* a = Anchor();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0, std::memcmp(a->eyeCatcher, "CDCCOMMS", 8));
  EXPECT_EQ(ZukControlPool(), a->pool);
  EXPECT_EQ(std::string(32, '\0'), std::string(a->computerName, 32));
  EXPECT_NE(nullptr, std::memchr(a->hostName, '\0', sizeof a->hostName));
  EXPECT_EQ(0x00006620E31C1900ull, a->level);
  EXPECT_EQ(nullptr, a->payloadContext);
  EXPECT_EQ(nullptr, a->controllerParameters);

  // The name is read at creation, so the old anchor has to go before a new COMPUTERNAME can show.
  Unload();
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  setenv("COMPUTERNAME", forty.c_str(), 1);
  Load(CVT_DEFAULT_SIZE);
  a = Anchor();
  // Cleared ahead of the assertion, which returns from the test on failure and would otherwise
  // leave the variable set for later tests.
  unsetenv("COMPUTERNAME");
  ASSERT_NE(nullptr, a);
  // Of 40 characters the first 32 are kept, ending in 5. They fill all 32 bytes with no terminator
  // among them, so the comparison goes by length.
  EXPECT_EQ(forty.substr(0, 32), std::string(a->computerName, 32));
}

TEST_F(CdcTest, ControllerCodePagesAreReadFromItsParameterArea) {
  ServiceDefinition cntl;
  CdcWorld::Define(&cntl, "ZUKCNTL", "");
  const uint32_t local = 1252, dbcs = 932;
  std::memcpy(cntl.parameters + ZUK_CONTROLLER_LOCAL_CODEPAGE, &local, 4);
  std::memcpy(cntl.parameters + ZUK_CONTROLLER_DBCS_CODEPAGE, &dbcs, 4);
  world_.Install({&capture_, &cntl});
  CdcAnchor* a = Anchor();
  ASSERT_NE(nullptr, a);
  // The anchor points into the definition itself and holds no copy, so the definition has to
  // outlive the use of this pointer.
  EXPECT_EQ(cntl.parameters, a->controllerParameters);
  EXPECT_EQ(1252u, ZukCdcControllerWord(a->controllerParameters, ZUK_CONTROLLER_LOCAL_CODEPAGE));
  EXPECT_EQ(932u, ZukCdcControllerWord(a->controllerParameters, ZUK_CONTROLLER_DBCS_CODEPAGE));
}

TEST_F(CdcTest, TheCapabilityTableAtCreation) {
  const char* const names[18] = {
      "DESCRIBE.TYPEFAMILY", "LIMIT.BOOKMARK", "LIMIT.COLUMNNAME", "LIMIT.HEARTBEATTMO",
      "LIMIT.TABLENAME", "LIMIT.TABLEPATHNAME", "OPTION.DATETIMETZ",
      "OPTION.FRAGMENTEDMESSAGES", "OPTION.HEARTBEAT", "OPTION.SHUTDOWNSYNC", "UPDATE.BCDATE",
      "UPDATE.COMMITMENT", "OPTION.JMS_DESTINATIONS", "UPDATE.DIFFREFRESH",
      "OPTION.RANGE_REFRESH", "OPTION.SHUTDOWNINFO", "OPTION.MBCS_AUTOMAPPING",
      "OPTION.TIMEZONE"};
  const char* const values[18] = {"VANTREL", "90", "30", "59", "18", "26", "N", "Y", "Y",
                                  "Y",       "N",  "2",  "Y",  "Y",  "Y",  "N", "N", "EST"};
  CdcAnchor* a = Anchor();
  ASSERT_NE(nullptr, a);
  for (int i = 0; i < 18; ++i) {
    ASSERT_NE(nullptr, a->capability[i].name) << i;
    EXPECT_STREQ(names[i], a->capability[i].name) << i;
    EXPECT_EQ(values[i], Value(a, i)) << i;
  }
  // The slots after the 18 named ones have a null name and an empty value.
  for (int i = 18; i < 25; ++i) {
    EXPECT_EQ(nullptr, a->capability[i].name) << i;
    EXPECT_EQ("", Value(a, i)) << i;
  }
}

// How the capture definition is found and what its heartbeat and time zone give.
TEST_F(CdcTest, HeartbeatAndTimeZoneFromTheCaptureDefinition) {
  // A null zoneOut stands for the cut zone, 80 times Z, which the check builds itself.
  struct Case {
    const char* what;
    const char* taskName;      // of the configuration's definition
    const char* ownClass;      // of the calling task's own definition, or null for none
    uint32_t heartbeatMs;
    const char* zone;
    const char* limit;
    const char* option;
    const char* zoneOut;
  };
  const std::string longZone(90, 'Z');
  // The limit is the heartbeat in whole seconds, rounded down: 59999 ms gives 59. The option looks
  // at the milliseconds instead, so 1 ms gives limit 0 but option Y, and only 0 ms gives N. With
  // no capture definition the 5000 ms and PST are ignored, and the result is 900, Y and an empty
  // zone.
  const Case cases[] = {
      {"own CAP class, 59999 ms", "OTHER", "CAPX", 59999, "PST", "59", "Y", "PST"},
      {"own CAP class, 0 ms", "OTHER", "CAPX", 0, "", "0", "N", ""},
      {"found by WUQCAP task name", "WUQCAP77", "SERVER", 1000, "UTC+1", "1", "Y", "UTC+1"},
      {"no task definition, WUQCAP found", "WUQCAP", nullptr, 120000, "", "120", "Y", ""},
      {"no capture definition at all", "OTHER", "SERVER", 5000, "PST", "900", "Y", ""},
      {"zone cut to 80", "WUQCAP", nullptr, 1, longZone.c_str(), "0", "Y", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unload();
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    ServiceDefinition config, own;
    CdcWorld::Define(&config, c.taskName, "", 20, c.heartbeatMs, 0, c.zone);
    world_.Install({&config});
    if (c.ownClass != nullptr) CdcWorld::Define(&own, "MYTASK", c.ownClass, 20, c.heartbeatMs, 0, c.zone);
    TSK* t = world_.Task(c.ownClass != nullptr ? &own : nullptr);
    CdcAnchor* a = VNGetAnchor(&st_, t);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(c.limit, Value(a, 3));
    EXPECT_EQ(c.option, Value(a, 8));
    EXPECT_EQ(c.zoneOut != nullptr ? std::string(c.zoneOut) : std::string(80, 'Z'), Value(a, 17));
  }
  task_ = world_.Task(&capture_);
}

TEST_F(CdcTest, ACreatorThatCannotAllocateLeavesTheSlotFreeForTheNextCaller) {
  // Use up the control pool so that the anchor does not fit.
  std::vector<void*> held;
  StatusBlock st;
  // Each size is taken until it fails and then halved, from 65536 down to 64, so the free pieces
  // that remain are too small for an anchor.
  for (uint64_t size = 65536; size >= 64; size /= 2) {
    while (void* p = ASMemAlloc(&st, size)) held.push_back(p);
  }
  StatusBlock why;
  EXPECT_EQ(nullptr, VNGetAnchor(&why, task_));
  EXPECT_NE(0, why.usGenRC);
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_CDC_ANCHOR]) << "no claim marker is left behind";
  // With the storage back, the same task succeeds, which shows that the failed attempt did not
  // block the slot.
  for (void* p : held) ASMemFree(&st, p);
  CdcAnchor* a = VNGetAnchor(&st_, task_);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, VNGetAnchor(&st_, task_));
}

TEST(CdcAnchorNoTable, WithoutAControlTableThereIsNoAnchor) {
  // CTABLE is global, so it is put back at the end. The checks between are EXPECTs, which do not
  // return early and skip that.
  CVT* saved = CTABLE;
  CTABLE = nullptr;
  StatusBlock st;
  EXPECT_EQ(nullptr, VNGetAnchor(&st, nullptr));
  EXPECT_EQ(8, st.usGenRC);
  EXPECT_EQ(0x00920032u, st.SpcRC);
  CTABLE = saved;
}

}  // namespace

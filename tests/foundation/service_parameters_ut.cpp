// Service definitions found by task-name prefix, their service parameters (set, replace,
// read under the lock while another thread changes them) and the task-level log gate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zuk_cfga.h"
#include "zuk_log.h"
#include "zuk_servicedef.h"
#include "zuk_tsk.h"

namespace {

std::vector<std::string> Values(ServiceDefinition* def, const char* key) {
  std::vector<std::string> out;
  // The lookup happens before the lock is taken. That works because replacing a parameter keeps
  // its record and changes just the values, so the value list is what the lock must cover.
  ServiceParameter* p = ZukFindServiceParameter(def, key);
  if (p == nullptr) return out;
  ZukLockServiceParameters(def);
  // The texts are copied into strings while the lock is held; a later set may replace the value
  // nodes they came from.
  for (ServiceParameterValue* v = p->values; v != nullptr; v = v->next) out.emplace_back(v->text);
  ZukUnlockServiceParameters(def);
  return out;
}

TEST(ServiceParameters, AZeroFilledDefinitionHasNoParameters) {
  // A zero-filled definition is a valid empty one and needs no initialising call before parameters
  // are looked up or set.
  ServiceDefinition def{};
  EXPECT_EQ(nullptr, ZukFindServiceParameter(&def, "MSGLIST"));
  EXPECT_EQ(nullptr, ZukFindServiceParameter(nullptr, "MSGLIST"));
  EXPECT_EQ(0, ZukSetServiceParameter(nullptr, "MSGLIST", nullptr, 0));
  EXPECT_EQ(0, ZukSetServiceParameter(&def, "", nullptr, 0));
}

TEST(ServiceParameters, SetKeepsOrderReplacesAndStamps) {
  ServiceDefinition def{};
  const char* first[] = {"ZUK00001I /CONSOLE", "ZUK00002I /SUPPRESS"};
  ASSERT_EQ(1, ZukSetServiceParameter(&def, "MSGLIST", first, 2));
  EXPECT_EQ((std::vector<std::string>{"ZUK00001I /CONSOLE", "ZUK00002I /SUPPRESS"}),
            Values(&def, "MSGLIST"));
  ServiceParameter* p = ZukFindServiceParameter(&def, "MSGLIST");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(2u, p->count);
  // The stamp is remembered because p stays the same record across the next set; the changed stamp
  // is how a holder of p can notice new values.
  uint64_t stamp = p->stamp[0];
  EXPECT_NE(0u, stamp);

  // 300 characters go in and 255 come back: a value that is too long is cut, not refused.
  std::string longText(300, 'x');
  const char* second[] = {longText.c_str()};
  ASSERT_EQ(1, ZukSetServiceParameter(&def, "MSGLIST", second, 1));
  EXPECT_EQ(p, ZukFindServiceParameter(&def, "MSGLIST")) << "the record stays, values change";
  EXPECT_EQ((std::vector<std::string>{std::string(255, 'x')}), Values(&def, "MSGLIST"));
  EXPECT_NE(stamp, p->stamp[0]);

  const char* servers[] = {"TCP/127.0.0.1/5000"};
  ASSERT_EQ(1, ZukSetServiceParameter(&def, "PVNEVENTSERVERS", servers, 1));
  EXPECT_EQ(1u, Values(&def, "PVNEVENTSERVERS").size());
  // Parameter keys match in full: "PVNEVENT" does not find "PVNEVENTSERVERS", whereas service
  // definitions are found by prefix.
  EXPECT_EQ(nullptr, ZukFindServiceParameter(&def, "PVNEVENT"));
  // A null among the values refuses the whole set, even though "a" comes before it, and the
  // earlier list stays in place.
  const char* withNull[] = {"a", nullptr};
  EXPECT_EQ(0, ZukSetServiceParameter(&def, "MSGLIST", withNull, 2));
  EXPECT_EQ(1u, Values(&def, "MSGLIST").size()) << "a refused set changes nothing";
  ZukFreeServiceParameters(&def);
  EXPECT_EQ(nullptr, def.parameterList);
}

TEST(ServiceParameters, ReadersUnderTheLockSeeWholeValueListsWhileAnotherThreadSets) {
  ServiceDefinition def{};
  const char* one[] = {"A"};
  const char* three[] = {"A", "B", "C"};
  ASSERT_EQ(1, ZukSetServiceParameter(&def, "MSGLIST", one, 1));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Even rounds set three values and odd rounds one, so nearly every set changes the list's
      // length under the reader.
      ZukSetServiceParameter(&def, "MSGLIST", (i & 1) ? one : three, (i & 1) ? 1 : 3);
    }
    stop = true;
  });
  int reads = 0;
  // The second condition makes sure of at least ten reads even if the writer is done before the
  // reader gets going.
  while (!stop || reads < 10) {
    std::vector<std::string> v = Values(&def, "MSGLIST");
    // A length of 0 or 2 would mean that the reader saw a list while it was being exchanged.
    ASSERT_TRUE(v.size() == 1 || v.size() == 3);
    ++reads;
  }
  writer.join();
  ZukFreeServiceParameters(&def);
}

TEST(ServiceParameters, DefinitionsAreFoundByTaskNamePrefix) {
  std::vector<uint8_t> anchor(sizeof(CFGA), 0);
  auto* cfga = reinterpret_cast<CFGA*>(anchor.data());
  std::memcpy(cfga->eye, "CFGA", 4);
  cfga->size = sizeof(CFGA);
  // The anchor is zero-filled bytes, and zero links are not an empty ring, so the queue head has
  // to be initialised before the definitions are queued.
  AAInitElement(&cfga->serviceDefinitions);
  ServiceDefinition logger{}, controller{};
  std::strcpy(logger.taskName, "ZUKLOGGER");
  std::strcpy(controller.taskName, "ZUKCNTL");
  // The definition's own address is queued, so its queue links have to be at its start.
  AAEnQueue(&cfga->serviceDefinitions, &logger);
  AAEnQueue(&cfga->serviceDefinitions, &controller);
  // A control table of the test's own when the process has none yet.
  std::vector<uint8_t> table(sizeof(CVT), 0);
  CVT* savedTable = CTABLE;
  if (CTABLE == nullptr) CTABLE = reinterpret_cast<CVT*>(table.data());
  uint64_t saved = CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR];
  CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = reinterpret_cast<uint64_t>(cfga);
  EXPECT_EQ(&controller, ZukFindServiceDefinition("ZUKCNTL"));
  // "ZUK" is a prefix of both names; the definition queued first is the one returned.
  EXPECT_EQ(&logger, ZukFindServiceDefinition("ZUK"));
  EXPECT_EQ(nullptr, ZukFindServiceDefinition("WUQCAP"));
  EXPECT_EQ(nullptr, ZukFindServiceDefinition(nullptr));
  // The slot is put back before the test returns, because it points into anchor, a local buffer.
  // CTABLE is restored further down for the same reason, as it may point to the local table.
  CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = saved;
  // With no anchor in the slot a lookup finds nothing; this can be tried just when the slot was
  // empty to begin with.
  if (saved == 0) {
    EXPECT_EQ(nullptr, ZukFindServiceDefinition("ZUK"));
  }
  CTABLE = savedTable;
}

TEST(TaskGate, PassesFromTheDefinitionsTraceLevelWithTheFilter) {
  TSK task{};
  EXPECT_EQ(0, ZukTaskGate(nullptr, 20, 0x8801));
  EXPECT_EQ(0, ZukTaskGate(&task, 20, 0x8801)) << "no definition: nothing passes";
  ServiceDefinition def{};
  def.traceLevel = 4;
  task.serviceDef = &def;
  // The definition's trace level is a lower bound: with 4, level 3 is held back and level 4
  // passes.
  EXPECT_EQ(0, ZukTaskGate(&task, 3, 0x8801));
  EXPECT_EQ(1, ZukTaskGate(&task, 4, 0x8801));
  // A mask of 0 shares no bit with the filter, so even level 8 is held back.
  EXPECT_EQ(0, ZukTaskGate(&task, 8, 0));
  uint16_t filter = usTraceFilter;
  // The filter is global to the process, so it is saved and put back. With 0x0001 the mask 0x8801
  // shares the lowest bit and passes; 0x8800 shares none.
  usTraceFilter = 0x0001;
  EXPECT_EQ(1, ZukTaskGate(&task, 8, 0x8801));
  EXPECT_EQ(0, ZukTaskGate(&task, 8, 0x8800));
  usTraceFilter = filter;
}

}  // namespace

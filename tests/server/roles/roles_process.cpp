// Role bits in a process of their own: the change-data-only decision is taken by the first
// call and kept, so each way of taking it (CDC_ONLY 1, 0, true, yes; neither the variable nor
// the apply module; the apply module on the module path) is one run of this program, named
// by its argument. Prints one line per failed check and exits 1 when any failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "zuk_cfga.h"
#include "zuk_cvt.h"
#include "zuk_roles.h"
#include "zuk_servicedef.h"
#include "zuk_tsa.h"
#include "zuk_tsk.h"

namespace {

// Runs one case of the role computation per process and reports through the exit status. main
// loads the control table, checks that no role is reported without a configuration anchor, and
// then lets the argument pick the expectations. The argument sets nothing itself, so the
// environment and the loaded modules have to fit it before the start. An Installation puts service
// records where RolesGetInstalled finds them, and Active does the same by hand for tasks. Failures
// are counted in g_failed and the run goes on, so one run can show several.
int g_failed = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++g_failed;
  }
}

// A null serviceClass leaves that field of the record as it was created, and the options default
// to 0, so a row without options needs two values.
struct Service {
  const char* task;
  const char* serviceClass;
  uint8_t option1 = 0, option2 = 0;
};

// A configuration anchor holding the services, installed in the control table.
class Installation {
 public:
  explicit Installation(const std::vector<Service>& services) : anchor_(sizeof(CFGA), 0) {
    auto* a = cfga();
    std::memcpy(a->eye, "CFGA", 4);
    a->size = sizeof(CFGA);
    // The queue head has to be initialised before Add links records to it, and the slot is filled
    // last, when the anchor is complete.
    AAInitElement(&a->serviceDefinitions);
    for (const Service& s : services) Add(s);
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = reinterpret_cast<uint64_t>(a);
  }
  // Clears the slot before the anchor's bytes are freed, so that no later role query follows a
  // dangling address.
  ~Installation() { CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = 0; }
  void Add(const Service& s) {
    // The queue links the records by address. A deque keeps earlier elements in place when one is
    // appended at the end; a vector could move them and break the links.
    defs_.emplace_back();
    ServiceDefinition& d = defs_.back();
    std::strncpy(d.taskName, s.task, sizeof d.taskName - 1);
    if (s.serviceClass != nullptr) std::strncpy(d.serviceClass, s.serviceClass, sizeof d.serviceClass - 1);
    d.applyOptions[0] = s.option1;
    d.applyOptions[1] = s.option2;
    AAEnQueue(&cfga()->serviceDefinitions, &d);
  }
  // Lets a test alter a record that is already queued; the next query sees the change without a
  // new Installation.
  std::deque<ServiceDefinition>& definitions() { return defs_; }

 private:
  CFGA* cfga() { return reinterpret_cast<CFGA*>(anchor_.data()); }
  std::vector<uint8_t> anchor_;
  std::deque<ServiceDefinition> defs_;
};

// The status is checked after each call, so a query that does not reset it is reported next to the
// roles it returned.
uint32_t Installed() {
  StatusBlock st;
  uint32_t roles = RolesGetInstalled(&st);
  Check(st.usGenRC == 0 && st.usFlags == 0x7FFF && st.SpcRC == 0, "status reset");
  return roles;
}

// Active depends on this order: index 3 has to be WUQMAA, where its walk stops, and index 5
// WUQLRS, which gets the class LRSI there.
const std::vector<Service> kCaptureSite = {{"ZUKINIT", nullptr}, {"ZUKOPER", nullptr},
                                           {"WUQCAP", nullptr},  {"WUQMAA", nullptr},
                                           {"WUQPAA", nullptr},  {"WUQLRS", "LRSI"}};

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

void ExpectRoles(uint32_t got, uint32_t want, const std::string& what) {
  Check(got == want, what + ": roles " + Hex(got) + ", expected " + Hex(want));
}

// The decision is 1: the change-data-only bit forbids 0x01 and stays, whatever comes later.
void ChangeDataOnly() {
  {
    Installation none({});
    ExpectRoles(Installed(), 0x88, "no services, change-data only");
  }
  Installation site(kCaptureSite);
  ExpectRoles(Installed(), 0x88, "capture site, change-data only");
  site.Add({"WUQAPLY", nullptr, 1, 1});
  // The last argument 1 makes setenv replace a value already set. Roles staying at 0x88 show that
  // neither this nor the apply record with both options reopens the decision.
  setenv("CDC_ONLY", "0", 1);
  ExpectRoles(Installed(), 0x88, "the decision stays after the apply service and CDC_ONLY=0");
}

// The decision is 0: every rule of the table applies.
void NotChangeDataOnly() {
  {
    Installation none({});
    ExpectRoles(Installed(), 0, "no services");
  }
  {
    Installation site(kCaptureSite);
    ExpectRoles(Installed(), 0x89, "capture site");
  }
  {
    Installation only({{"ZUKLOGT", nullptr}});
    ExpectRoles(Installed(), 0x88, "ZUKLOGT is a service");
    // The installation before this one is still alive; the later constructor overwrites the slot,
    // so the query sees ZUKLOGX alone.
    Installation other({{"ZUKLOGX", nullptr}});
    ExpectRoles(Installed(), 0x88, "ZUKLOGX is the log service through its prefix");
    Installation unknown({{"ZUKLOX", nullptr}, {"", nullptr}});
    ExpectRoles(Installed(), 0, "names of no service");
  }
  {
    std::vector<Service> query = {{"ZUKWYR", nullptr}, {"ZUKINIT", nullptr}, {"ZUKOPER", nullptr},
                                  {"WUQCAP", nullptr}, {"WUQMAA", nullptr},  {"WUQPAA", nullptr},
                                  {"ZUKQP", "QPLD1"},  {"WUQLRS", "LRSI"}};
    Installation site(query);
    ExpectRoles(Installed(), 0x89, "ZUKQP with QPLD is not also the plain ZUKQP service");
    // The roles go from 0x89 to 0x8D: bit 0x04 comes with this record and was not given for the
    // ZUKQP record of class QPLD1.
    site.Add({"ZUKQP1", nullptr});
    ExpectRoles(Installed(), 0x8D, "ZUKQP1 counts as ZUKQP");
    StatusBlock st;
    Check(RolesIsServiceInstalled(&st, "ZUKQP1", 0) == 1, "ZUKQP1 installed");
    Check(RolesIsServiceInstalled(&st, "ZUKQ", 0) == 0, "ZUKQ is compared exactly");
    Check(RolesIsServiceInstalled(&st, "QPLD1", 0) == 1, "found by its service class");
    Check(RolesIsServiceInstalled(&st, "QPLD", 0) == 0, "service classes compared exactly");
    // A last argument of 1 asks for active tasks instead of installed services, and no task anchor
    // is set up until Active runs.
    Check(RolesIsServiceInstalled(&st, "ZUKQP1", 1) == 0, "no active task");
  }
  {
    std::vector<Service> apply = {{"ZUKINIT", nullptr}, {"ZUKOPER", nullptr}, {"WUQMAA", nullptr},
                                  {"WUQPAA", nullptr},  {"WUQAPLY", nullptr, 0, 7}};
    Installation site(apply);
    ExpectRoles(Installed(), 0xA8, "apply site, second option");
    site.definitions().back().applyOptions[0] = 1;
    ExpectRoles(Installed(), 0xAA, "apply site, both options");
    // 0xAA without 0x88 leaves 0x20 and 0x02, the bits that followed the second and the first
    // option above. Both vanish although the first apply record still holds 1 and 7, so options
    // are not merged over the records.
    site.Add({"WUQAPLY2", nullptr, 0, 0});
    ExpectRoles(Installed(), 0x88, "the last apply record's options count");
  }
}

// Active roles: the task anchor's elements, up to the first whose use count is 0.
void Active() {
  std::vector<uint8_t> anchorBytes(sizeof(TSA), 0);
  auto* tsa = reinterpret_cast<TSA*>(anchorBytes.data());
  std::memcpy(tsa->eye, "TSA", 4);
  AAInitElement(&tsa->queue);
  StatusBlock st;
  CTABLE->slot[CVT_SLOT_TASK_ANCHOR] = reinterpret_cast<uint64_t>(tsa);
  Check(RolesGetActive(&st, nullptr) == 0, "a task anchor without users");
  tsa->users = 1;
  // One entry more than the capture site, for WUQDSP. Definitions and element blocks are linked by
  // address, so both containers must keep theirs in place while the loop runs.
  std::deque<ServiceDefinition> defs(kCaptureSite.size() + 1);
  std::deque<std::vector<uint8_t>> elements;
  for (size_t i = 0; i < defs.size(); ++i) {
    const char* name = i < kCaptureSite.size() ? kCaptureSite[i].task : "WUQDSP";
    std::strcpy(defs[i].taskName, name);
    if (i == 5) std::strcpy(defs[i].serviceClass, "LRSI");
    elements.emplace_back(ZUK_TSK_SIZE(0), 0);
    TSK* t = reinterpret_cast<TSK*>(elements.back().data());
    t->serviceDef = &defs[i];
    t->usage = i == 3 ? 0 : 1;  // the walk ends at WUQMAA
    AAEnQueue(&tsa->queue, t);
  }
  uint32_t roles = RolesGetActive(&st, nullptr);
  // The masks let other role bits be set without failing. 0x01 has to be missing while the tasks
  // from index 3 on are out of reach, and to come back once the usage there is 1.
  Check((roles & 0x01) == 0 && (roles & 0x88) == 0x88, "the walk ends at a task without use");
  Check(RolesIsServiceInstalled(&st, "WUQCAP", 1) == 1, "an active task before the end");
  Check(RolesIsServiceInstalled(&st, "WUQPAA", 1) == 0, "a task behind the end");
  reinterpret_cast<TSK*>(elements[3].data())->usage = 1;
  roles = RolesGetActive(&st, nullptr);
  Check((roles & 0x89) == 0x89, "every task in use");
  // The anchor is a local buffer, so its address is withdrawn before the function returns.
  CTABLE->slot[CVT_SLOT_TASK_ANCHOR] = 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  StatusBlock st;
  // What follows reads or writes slots of CTABLE, so a failed load ends the run at once.
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) {
    std::puts("FAILED: no control table");
    return 1;
  }
  {
    StatusBlock s;
    Check(RolesGetInstalled(&s) == 0, "no configuration anchor");
  }
  // Of the spellings tried, 1 and true give the decision 1, while 0 and yes do not, so cdcyes
  // belongs to the second branch.
  if (mode == "cdc1" || mode == "cdctrue" || mode == "nostub") {
    ChangeDataOnly();
  } else if (mode == "cdc0" || mode == "cdcyes" || mode == "stub") {
    NotChangeDataOnly();
    Active();
  } else {
    std::printf("FAILED: unknown case %s\n", mode.c_str());
    return 1;
  }
  std::printf("%s: %d failed\n", mode.c_str(), g_failed);
  return g_failed == 0 ? 0 : 1;
}

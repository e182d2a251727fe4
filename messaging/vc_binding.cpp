// Binding of services to transport modules: the protocol code of a service address, the
// module that serves each code (loaded by name), its eleven entries looked up by name, and the
// cooperative stop of a task that a module attached to a service.
#include <cstdio>
#include <cstring>

#include "messaging/vc_internal.h"
#include "zuk_platform.h"
#include "zuk_task.h"

namespace zuk::vc {
namespace {

constexpr uint32_t kDefaultStopWaitMs = 1000;  // without a service definition of the caller

struct EntryName {
  uint16_t ordinal;
  const char* name;
  TcEntry TcEntryVector::*member;
};

constexpr EntryName kEntries[] = {
    {1, "TCInit", &TcEntryVector::TCInit},     {2, "TCTerm", &TcEntryVector::TCTerm},
    {3, "TCOpen", &TcEntryVector::TCOpen},     {4, "TCClose", &TcEntryVector::TCClose},
    {5, "TCGet", &TcEntryVector::TCGet},       {6, "TCPut", &TcEntryVector::TCPut},
    {7, "TCTake", &TcEntryVector::TCTake},     {8, "TCGive", &TcEntryVector::TCGive},
    {9, "TCAccept", &TcEntryVector::TCAccept}, {10, "TCGetAny", &TcEntryVector::TCGetAny},
    {11, "TCInfo", &TcEntryVector::TCInfo},
};

constexpr const char* kFunction = "LoadMappingLayer";

}  // namespace

int loadMappingLayer(StatusBlock* st, SRV* srv) {
  const char* name = ZukTransportModuleName(srv->ulProtocol);
  if (srv->ulProtocol == VC_PROTO_SKA) {
    std::printf("%s:NT does not support protocol ZUKSKA.\n", kFunction);
    std::fflush(stdout);
  }
  if (!fpLoadModule(&srv->ulModule, name) || srv->ulModule == 0) {
    srv->ulModule = 0;
    std::printf("%s:fpLoadModule() failed!\n", kFunction);
    std::fflush(stdout);
    return fail(st, ZUK_VC_MODULE_NOT_LOADABLE);
  }
  for (const EntryName& e : kEntries) {
    void* address = nullptr;
    if (!fpMapEntryPoint(srv->ulModule, e.ordinal, e.name, &address) || address == nullptr) {
      StatusBlock ig;
      unloadMappingLayer(&ig, srv);
      return fail(st, ZUK_VC_ENTRY_MISSING, e.ordinal, 0);
    }
    srv->vector.*e.member = reinterpret_cast<TcEntry>(address);
  }
  return 1;
}

int unloadMappingLayer(StatusBlock* st, SRV* srv) {
  std::memset(&srv->vector, 0, sizeof srv->vector);
  uint64_t module = srv->ulModule;
  srv->ulModule = 0;
  if (module != 0 && !fpFreeModule(module)) return fail(st, ZUK_VC_ENTRY_MISSING);
  return 1;
}

// Stops the task as task control stops one: asked to stop, awaited for the wait of the calling
// task's service definition; a task that does not end keeps its element and is never killed.
void stopServiceTask(SRV* srv) {
  TSK* task = srv->pServiceTask;
  if (task == nullptr) return;
  srv->pServiceTask = nullptr;
  uint32_t waitMs = kDefaultStopWaitMs;
  TSK* me = VHGet_pMyTaskElement_TaskQScan();
  if (me != nullptr && me->serviceDef != nullptr && me->serviceDef->waitTimeMs != 0)
    waitMs = me->serviceDef->waitTimeMs;
  TSA* anchor = task->anchor;
  StatusBlock ig;
  stopTsk(&ig, nullptr, &anchor, &task, waitMs);
}

}  // namespace zuk::vc

extern "C" {

ZUK_API uint64_t ZukProtocolCode(const char* address) {
  if (address == nullptr) return VC_PROTO_LOCAL;
  auto begins = [address](const char* rest) {
    return std::strncmp(address + 1, rest, std::strlen(rest)) == 0;
  };
  switch (address[0]) {
    case 'K': case 'k': return VC_PROTO_KRUS;
    case 'D': case 'd': return VC_PROTO_DSQ;
    case 'O': case 'o': return VC_PROTO_OVK;
    case 'P': case 'p': return VC_PROTO_PIPE;
    case 'S': case 's':
      if (begins("KT")) return VC_PROTO_SKA;
      if (begins("LS")) return VC_PROTO_SLS;
      return VC_PROTO_TCP;
    case 'T': case 't': return begins("CPOC") ? VC_PROTO_TCPOC : VC_PROTO_TCP;
    case 'U': case 'u': return VC_PROTO_UNIX;
    case 'H': case 'h': return VC_PROTO_HVL;
    case 'B': case 'b': return begins("WT") ? VC_PROTO_BWT : VC_PROTO_LOCAL;
    case 'X': case 'x': return begins("M1") ? VC_PROTO_XM1 : VC_PROTO_XM64;
    default: return VC_PROTO_LOCAL;
  }
}

ZUK_API const char* ZukTransportModuleName(uint64_t protocol) {
  switch (protocol) {
    case VC_PROTO_KRUS: case VC_PROTO_KRUS16: return "ZUKKRUS";
    case VC_PROTO_TCP: return "ZUKSKT";
    case VC_PROTO_TCPOC: return "ZUKSKTOC";
    case VC_PROTO_SKA: return "ZUKSKA";
    case VC_PROTO_OVK: return "ZUKOVK";
    case VC_PROTO_DSQ: return "ZUKDSQ";
    case VC_PROTO_XM1: return "ZUKXM";
    case VC_PROTO_HVL: return "ZUKHVL";
    case VC_PROTO_SLS: return "ZUKSLS";
    case VC_PROTO_BWT: return "ZUKBWT";
    case VC_PROTO_XM64: return "ZUKXM64";
    default: return "ZUKLCL";
  }
}

}  // extern "C"

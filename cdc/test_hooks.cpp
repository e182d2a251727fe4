// The change-data entries of the tests' look-up (ZukTestHook): the internal operations by
// their own names, and the two tables of the payload layout.
#include <cstring>

#include "cdc/cdc_internal.h"
#include "cdc/frames.h"

namespace {

// Resolves an operation or table name to its raw address by a linear search of one fixed table,
// whose rows pair a literal name with a pointer stripped of its type. Function rows pass through
// the template below, while the map and layout tables are cast directly. The caller has to cast
// the result back to the exact type of the entry it asked for, since nothing here records that
// type.
struct HookEntry {
  const char* name;
  void* address;
};

// Taking F* lets one helper accept functions of differing signatures; an overloaded name would not
// deduce.
template <typename F>
void* Address(F* f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

extern "C" void* ZukCdcTestHook(const char* name) {
  // Built once, on the first call, so the two id map addresses are fetched then and reused
  // afterwards.
  static const HookEntry kEntries[] = {
      {"VNAllocId", Address(&VNAllocId)},
      {"VNConnOpen", Address(&VNConnOpen)},
      {"VNConnClose", Address(&VNConnClose)},
      {"VNAllocLink", Address(&VNAllocLink)},
      {"VNAllocSess", Address(&VNAllocSess)},
      {"VNAllocConv", Address(&VNAllocConv)},
      {"VNDeAllocLink", Address(&VNDeAllocLink)},
      {"VNDeAllocSess", Address(&VNDeAllocSess)},
      {"VNDeAllocConv", Address(&VNDeAllocConv)},
      {"VNGetConvCBBySlot", Address(&VNGetConvCBBySlot)},
      {"VNGetConvSlotByServiceSession", Address(&VNGetConvSlotByServiceSession)},
      {"VNV5Send", Address(&VNV5Send)},
      {"VNV5Recv", Address(&VNV5Recv)},
      {"CdcSetWaitScale", Address(&CdcSetWaitScale)},
      {"dpInitWithAllocator", Address(&dpInitWithAllocator)},
      {"dpNewMessage", Address(&dpNewMessage)},
      {"dpSetField", Address(&dpSetField)},
      {"dpNewArrayField", Address(&dpNewArrayField)},
      {"dpNewNestedArray", Address(&dpNewNestedArray)},
      {"dpSetVarArrayElement", Address(&dpSetVarArrayElement)},
      {"dpAddArrayField", Address(&dpAddArrayField)},
      {"dpEndMessage", Address(&dpEndMessage)},
      {"CdcLinkIdMap", static_cast<void*>(zuk::cdc::LinkIdMap())},
      {"CdcConvIdMap", static_cast<void*>(zuk::cdc::ConvIdMap())},
      {"DPMessageDef", const_cast<DPMessageDef*>(zuk::cdc::kMessageDefs)},
      {"DPFieldType", const_cast<DPFieldType*>(zuk::cdc::kFieldTypes)},
  };
  for (const HookEntry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.address;
  // Null means an unknown name; the match is exact and case-sensitive.
  return nullptr;
}

// The change-data entries of the tests' look-up (ZukTestHook): the internal operations by
// their own names, and the two tables of the payload layout.
#include <cstring>

#include "cdc/link/cdc_internal.h"
#include "cdc/connection/control_steps.h"
#include "cdc/connection/frames.h"
#include "cdc/connection/passive_steps.h"
#include "cdc/senders/sender.h"

// The change records register their own entries (cdc/changes/test_hooks.cpp).
extern "C" void* ZukChangesTestHook(const char* name);

namespace {

using zuk::cdc::HookEntry;

// The parameter type is deduced from the function itself, so an overloaded name would not compile
// here without a cast. The signature is lost in the void pointer: whoever looks the entry up must
// cast it back to exactly the declared type before calling.
template <typename F>
void* Address(F* f) {
  return zuk::cdc::HookAddress(f);
}

}  // namespace

// A name is looked up here first and then among the change records, so a name present in both
// places resolves to the entry of this table. The name must not be null, because it goes directly
// to strcmp, and it must match in full and in case.
extern "C" void* ZukCdcTestHook(const char* name) {
  // The table is built on the first call, since the two id maps come from function calls; the
  // language makes that initialisation happen once even when threads race. The addresses are then
  // fixed for the life of the process. Most entries are functions, but the last four are data: the
  // two id maps and the two layout tables. The layout tables lose their const only to fit the void
  // pointer. They are defined const, so a test may read them but must not write through the
  // address.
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
      {"VNSend_Start_Link_3", Address(&VNSend_Start_Link_3)},
      {"VNRecv_Start_Link_4", Address(&VNRecv_Start_Link_4)},
      {"VNSend_Start_Sess_1", Address(&VNSend_Start_Sess_1)},
      {"VNRecv_Start_Sess_3", Address(&VNRecv_Start_Sess_3)},
      {"VNSend_Open_Link_1", Address(&VNSend_Open_Link_1)},
      {"VNRecv_Open_Link_3", Address(&VNRecv_Open_Link_3)},
      {"VNSend_Open_Sess_1", Address(&VNSend_Open_Sess_1)},
      {"VNRecv_Open_Sess_2", Address(&VNRecv_Open_Sess_2)},
      {"VNSend_Open_Conv_11", Address(&VNSend_Open_Conv_11)},
      {"VNSend_Disc_Conv_1", Address(&VNSend_Disc_Conv_1)},
      {"VNSend_Close_Sess_1", Address(&VNSend_Close_Sess_1)},
      {"VNRecv_Close_Sess_2", Address(&VNRecv_Close_Sess_2)},
      {"VNSend_Poll_Remote_2", Address(&VNSend_Poll_Remote_2)},
      {"VNSend_Stop_Link_1", Address(&VNSend_Stop_Link_1)},
      {"VNSend_Stop_Link_2", Address(&VNSend_Stop_Link_2)},
      {"VNSend_Stop_Link_4", Address(&VNSend_Stop_Link_4)},
      {"VNRecv_Stop_Link_4", Address(&VNRecv_Stop_Link_4)},
      {"VNRecv_Stop_Link_2", Address(&VNRecv_Stop_Link_2)},
      {"VNCloseCntl", Address(&VNCloseCntl)},
      {"VNProc_Start_Link_3", Address(&VNProc_Start_Link_3)},
      {"VNProc_Start_Sess_1", Address(&VNProc_Start_Sess_1)},
      {"VNProc_Open_Link_1", Address(&VNProc_Open_Link_1)},
      {"VNProc_Open_Sess_1", Address(&VNProc_Open_Sess_1)},
      {"VNProc_Open_Conv_11", Address(&VNProc_Open_Conv_11)},
      {"VNProc_Disc_Conv_1", Address(&VNProc_Disc_Conv_1)},
      {"VNProc_Close_Sess_1", Address(&VNProc_Close_Sess_1)},
      {"VNProc_Poll_Remote_1", Address(&VNProc_Poll_Remote_1)},
      {"VNProc_Stop_Link_2", Address(&VNProc_Stop_Link_2)},
      {"VNProc_Stop_Link_4", Address(&VNProc_Stop_Link_4)},
      {"dpInitWithAllocator", Address(&dpInitWithAllocator)},
      {"dpNewMessage", Address(&dpNewMessage)},
      {"dpSetField", Address(&dpSetField)},
      {"dpNewArrayField", Address(&dpNewArrayField)},
      {"dpNewNestedArray", Address(&dpNewNestedArray)},
      {"dpSetVarArrayElement", Address(&dpSetVarArrayElement)},
      {"dpAddArrayField", Address(&dpAddArrayField)},
      {"dpEndMessage", Address(&dpEndMessage)},
      {"VNCcsidConverterName", Address(&VNCcsidConverterName)},
      {"VNCcsidCodePageName", Address(&VNCcsidCodePageName)},
      {"VNHexEncode", Address(&VNHexEncode)},
      {"VNSignificantLength", Address(&VNSignificantLength)},
      {"CdcFailPayloadAllocations", Address(&CdcFailPayloadAllocations)},
      {"CdcLinkIdMap", static_cast<void*>(zuk::cdc::LinkIdMap())},
      {"CdcConvIdMap", static_cast<void*>(zuk::cdc::ConvIdMap())},
      {"DPMessageDef", const_cast<DPMessageDef*>(zuk::cdc::kMessageDefs)},
      {"DPFieldType", const_cast<DPFieldType*>(zuk::cdc::kFieldTypes)},
  };
  // A null address counts as not found, so an entry holding one would pass the search on to the
  // change records.
  if (void* found = zuk::cdc::FindHook(kEntries, name)) return found;
  // The answer for an unknown name, null or otherwise, is decided by this second look-up.
  return ZukChangesTestHook(name);
}

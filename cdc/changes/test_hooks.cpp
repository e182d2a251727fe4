// The change-record entries of the tests' look-up (ZukTestHook): the internal operations of
// the column images, the invalid-data history and the repair exit by their own names.
#include "cdc/changes/change_records.h"
#include "cdc/changes/column_values.h"
#include "cdc/changes/images.h"
#include "cdc/changes/invalid_data.h"
#include "cdc/changes/repair_exit.h"
#include "cdc/link/cdc_internal.h"

extern "C" void* ZukChangesTestHook(const char* name) {
  using namespace zuk::cdc::changes;
  using zuk::cdc::HookEntry;
  auto Address = [](auto* f) { return zuk::cdc::HookAddress(f); };
  static const HookEntry kEntries[] = {
      {"fnSetupColumn", Address(&fnSetupColumn)},
      {"fnFormatImage", Address(&fnFormatImage)},
      {"HexFloatToIeee4", Address(&HexFloatToIeee4)},
      {"HexFloatToIeee8", Address(&HexFloatToIeee8)},
      {"fnSaveInvData", Address(&fnSaveInvData)},
      {"fnLogInvData", Address(&fnLogInvData)},
      {"fnFormatValue", Address(&fnFormatValue)},
      {"fnCopyText", Address(&fnCopyText)},
      {"ClearInvData", Address(&ClearInvData)},
      {"fnCallColumnRepairExit", Address(&fnCallColumnRepairExit)},
      {"fnMappedDataLen", Address(&fnMappedDataLen)},
      {"dtrCalcSegments", Address(&dtrCalcSegments)},
  };
  return zuk::cdc::FindHook(kEntries, name);
}

// The lock-tracking switch read by the pools and keyed lists. Tracking is on only when the
// configuration anchor names a current record whose option text holds "LOCKTRKS=ON"; without
// an anchor it is off. The configuration code completes the look-up into its record.
#include "foundation/lock_tracking.h"

#include "zuk_cvt.h"

namespace zuk {

bool ZukLockTrackingOn() {
  void* anchor = ZukCvtSlot(CVT_SLOT_CONFIG_ANCHOR);
  if (anchor == nullptr) return false;
  // The anchor's current record and its option text are read here once the configuration
  // anchor is laid out; until then an anchor leaves tracking off.
  return false;
}

}  // namespace zuk

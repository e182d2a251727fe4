// The lock-tracking switch read by the pools and keyed lists. Tracking is on only when the
// configuration anchor (CFGA, control-table slot 17) names a current entry whose option text
// holds "LOCKTRKS=ON"; without an anchor or an entry it is off.
#include "foundation/lock_tracking.h"

#include <cstring>

#include "zuk_cfga.h"

namespace zuk {

bool ZukLockTrackingOn() {
  const CFGA* a = ZukConfigAnchor();
  if (a == nullptr || std::memcmp(a->eye, ZUK_CFGA_EYE, 4) != 0) return false;
  const char* entry =
      static_cast<const char*>(__atomic_load_n(&a->currentEntry, __ATOMIC_ACQUIRE));
  if (entry == nullptr) return false;
  const char* text = entry + ZUK_CFGA_OPTION_TEXT_OFFSET;
  static constexpr char kOn[] = ZUK_CFGA_LOCK_TRACKING;
  return memmem(text, strnlen(text, ZUK_CFGA_OPTION_TEXT_MAX), kOn, sizeof kOn - 1) != nullptr;
}

}  // namespace zuk

// The lock-tracking switch read by the pools and keyed lists. Tracking is on only when the
// configuration anchor ("CFGA", control-table slot 17) names a current entry whose option
// text, 196 bytes into the entry, holds "LOCKTRKS=ON"; without an anchor or an entry it is off.
#include "foundation/lock_tracking.h"

#include <cstring>

#include "zuk_cvt.h"

namespace {

constexpr size_t kCurrentEntryAt = 40;  // in the anchor
constexpr size_t kOptionTextAt = 196;   // in the entry the anchor names
constexpr size_t kOptionTextMax = 256;

}  // namespace

namespace zuk {

bool ZukLockTrackingOn() {
  const auto* anchor = static_cast<const uint8_t*>(ZukCvtSlot(CVT_SLOT_CONFIG_ANCHOR));
  if (anchor == nullptr || std::memcmp(anchor, "CFGA", 4) != 0) return false;
  const char* entry = nullptr;
  std::memcpy(&entry, anchor + kCurrentEntryAt, sizeof entry);
  if (entry == nullptr) return false;
  const char* text = entry + kOptionTextAt;
  static constexpr char kOn[] = "LOCKTRKS=ON";
  return memmem(text, strnlen(text, kOptionTextMax), kOn, sizeof kOn - 1) != nullptr;
}

}  // namespace zuk

// Lock tracking: whether the pools and keyed lists record the thread id of each holder of
// their spin locks. The choice comes from the configuration anchor in control-table slot 17;
// a lock asks once, on its first acquisition, and keeps the answer for its lifetime.
#pragma once

namespace zuk {

// True when the process's current configuration switches lock tracking on. False while
// control-table slot 17 holds no configuration anchor.
bool ZukLockTrackingOn();

}  // namespace zuk

// A stand-in apply module for targets in the hierarchical database: the sixteen entries, each
// counting its calls. Built without ApplyFilterRestart (ZUK_WITHOUT_FILTER_RESTART) into a
// directory of its own, it is the module that a type-2 load must refuse.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) int32_t ApplyCalls = 0;

#define ZUK_APPLY_ENTRY(name) \
  __attribute__((visibility("default"))) int32_t name(void) { return ++ApplyCalls; }

ZUK_APPLY_ENTRY(ApplyInit)
ZUK_APPLY_ENTRY(ApplyProc)
ZUK_APPLY_ENTRY(ApplyCommit)
ZUK_APPLY_ENTRY(ApplyTerm)
ZUK_APPLY_ENTRY(ApplyTAll)
ZUK_APPLY_ENTRY(ApplySubStart)
ZUK_APPLY_ENTRY(ApplyROAdd)
ZUK_APPLY_ENTRY(ApplySubEnd)
ZUK_APPLY_ENTRY(ApplyRollback)
ZUK_APPLY_ENTRY(ApplyGetBookmark)
ZUK_APPLY_ENTRY(ApplySetBookmark)
ZUK_APPLY_ENTRY(ApplyRetDepInfo)
ZUK_APPLY_ENTRY(ApplyDBMSEvent)
ZUK_APPLY_ENTRY(ApplyQuiesceSub)
ZUK_APPLY_ENTRY(ApplyDeleteBookmark)
#ifndef ZUK_WITHOUT_FILTER_RESTART
ZUK_APPLY_ENTRY(ApplyFilterRestart)
#endif

}  // extern "C"

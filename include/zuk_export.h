/* Export and linkage macros shared by every public header of the system.
   Every exported function has C linkage; no C++ type appears in a public header. */
#ifndef ZUK_EXPORT_H
#define ZUK_EXPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZUK_BEGIN_DECLS extern "C" {
#define ZUK_END_DECLS }
#define ZUK_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZUK_BEGIN_DECLS
#define ZUK_END_DECLS
#define ZUK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define ZUK_API __attribute__((visibility("default")))

#endif

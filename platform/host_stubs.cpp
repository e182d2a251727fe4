// Entry points of the host platform that have no work to do here. They stay exported so that
// programs built against the full set of names still load; each gives the fixed result its
// callers expect.
#include <cstring>

#include "zuk_platform.h"

extern "C" {

ZUK_API int CHAP(void) { return 0; }
ZUK_API int JNWREQ48(void) { return 0; }
ZUK_API int MSLACRNX(void) { return 0; }
ZUK_API int VHOBQTest(void) { return 0; }

// Named semaphores are not offered on this platform.
ZUK_API int SemOpen(void) { return 1; }
ZUK_API int MSLACCRE(void) { return 1; }
ZUK_API int MSLACDEL(void) { return 1; }
ZUK_API int MSLACREA(void) { return 1; }
ZUK_API int MSLACWRI(void) { return 1; }

ZUK_API int MSLACLKU(void* /*unused1*/, void* /*unused2*/, uint64_t* code, char* text16) {
  if (code != nullptr) *code = 99;
  if (text16 != nullptr) memcpy(text16, "NT_PCILIST_STUB ", 16);  // no terminator
  return 1;
}

ZUK_API void VHEnqDeq(void* /*a1*/, void* /*a2*/, void* /*a3*/, void* /*a4*/, uint32_t* result) {
  if (result != nullptr) *result = 0;
}

ZUK_API int VHGetJobname(char* buffer) {
  if (buffer != nullptr) memcpy(buffer, "JOBNAME ", 9);
  return 0;
}

ZUK_API int VHGetDalmireName(char* buffer) {
  if (buffer != nullptr) memcpy(buffer, "DALMIRE ", 9);
  return 0;
}

}  // extern "C"

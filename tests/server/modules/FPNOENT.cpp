// A module that loads but has no entry bearing its name.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t FpnoentOther(void) { return 1; }

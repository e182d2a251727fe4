// The log task with its test seams: the code of zuklog, loaded by this name, and one more
// entry through which the tests set the seams (failures the services never produce).
#include "logger/logger_internal.h"

extern "C" {

ZUK_API const char* ZukOrdinalTable[] = {"logger", nullptr};

ZUK_API zuklog::Seams* ZukLoggerSeams(void) { return &zuklog::g_seams; }

}  // extern "C"

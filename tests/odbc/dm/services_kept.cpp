// The services library stays mapped for the whole test program, while the manager loads and
// unloads the driver around it: the leak checker of the sanitizer build walks the threads'
// thread-local blocks at exit, and a block of a library unmapped in between is not there to walk.
#include <dlfcn.h>

#include <filesystem>

#include "support/odbc_settings.h"

namespace {

[[maybe_unused]] void* const kServicesKept =
    dlopen((std::filesystem::path(zuktest::DriverPath()).parent_path() / "libZUKVHS111.so").c_str(),
           RTLD_LAZY | RTLD_NODELETE);

}  // namespace

// Modules loaded by name: name N is the file libN.so, searched in the ZUK_MODULE_PATH
// directories, beside the services library, then in the install directory; never in the
// current directory or through the loader's own search. Entries by name or by ordinal.
#pragma once

#include <cstdint>

namespace zuk::platform {

uint64_t loadModule(const char* name);  // the module's handle, 0 when refused or not found
// The entry's address, null when absent. With a name the ordinal is not looked at.
void* moduleEntry(uint64_t module, uint16_t ordinal, const char* name);
bool freeModule(uint64_t module);

}  // namespace zuk::platform

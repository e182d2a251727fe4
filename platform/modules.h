// Modules loaded by name: name N is the file libN.so, searched in the ZUK_MODULE_PATH
// directories, beside the services library, in its helper directory, then in the install
// directory; never in the current directory or through the loader's own search. Entries by
// name or by ordinal.
#pragma once

#include <cstdint>
#include <string>

namespace zuk::platform {

uint64_t loadModule(const char* name);  // the module's handle, 0 when refused or not found
// The entry's address, null when absent. With a name the ordinal is not looked at.
void* moduleEntry(uint64_t module, uint16_t ordinal, const char* name);
bool freeModule(uint64_t module);

// The directory that holds the services library (symbolic links resolved); empty when unknown.
std::string libraryDirectory();
// A directory given relative to the services library's directory (the install layout's
// catalogue and helper directories); empty when the library's directory is unknown.
std::string besideLibrary(const char* relative);

}  // namespace zuk::platform

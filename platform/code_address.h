// Telling code from data in a start word: whether an address lies in loaded, executable code,
// and reading a name from an address that may be anything without faulting.
#pragma once

#include <cstdint>
#include <string>

namespace zuk::platform {

// True when the address lies inside an executable load segment of a loaded object.
bool isLoadedCode(uintptr_t address);

// Reads a NUL-terminated text of at most maxLength characters from an address that may be
// unmapped; false when the memory cannot be read or no terminator comes in time.
bool readTextSafely(uintptr_t address, size_t maxLength, std::string* text);

}  // namespace zuk::platform

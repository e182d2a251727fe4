// Text helpers of the settings store: letter-case folding of key paths and value names,
// the checks of a key path, the escapes of quoted strings, and the UTF-16LE that the file
// format uses inside hex(n) data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuk::registry {

// ASCII letters folded to lower case; other bytes as they are.
std::string Fold(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// A key path without leading and trailing backslashes; false for an empty path, an empty
// component or a line break or NUL inside it.
bool NormalizePath(std::string_view in, std::string* out);
// Whether `inner` is `outer` itself or lies below it (both normalized).
bool IsWithin(std::string_view inner, std::string_view outer);

// The quoted form of a name or text: backslash and double quote escaped.
std::string Quote(std::string_view s);

// UTF-16LE bytes to UTF-8; false for an odd length or a broken surrogate pair.
bool Utf16ToUtf8(const uint8_t* data, size_t length, std::string* out);
// UTF-8 to UTF-16LE bytes appended to out; false for bytes that are not UTF-8.
bool Utf8ToUtf16(std::string_view s, std::vector<uint8_t>* out);

}  // namespace zuk::registry

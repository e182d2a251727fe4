// The inserts of an event: NUL-terminated strings one after another from the first byte of
// its data, within its data length. Every reader of them (the console and stdout texts, the
// event servers' wire text) takes them by this one rule: an insert that is missing, or that
// the data's end cuts before its NUL, is empty.
#pragma once

#include <cstdint>
#include <string>

namespace zuklog {

// The insert of that number (from 1); empty when missing or cut off.
std::string EventInsert(const char* data, uint64_t length, int number);

}  // namespace zuklog

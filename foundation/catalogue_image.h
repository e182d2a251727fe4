// Reading a catalogue image in memory: the header check, the look-up of a message number,
// the reverse search by message id and a walk over every message. Pure functions of the
// image's bytes and size: no read ever lies outside [data, data + size).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace zuk::catalogue {

struct ImageView {
  const uint8_t* data;
  uint64_t size;
};

enum class Lookup {
  kFound,
  kBadHeader,  // image too small, wrong check word, or the group has no table
  kNoGroup,    // the group number is not below the number of groups
  kBadEntry,   // index beyond the group, no message, empty text, or bytes beyond the image
};

// The number of groups when the header is sound: more than 8 bytes, the group entries inside
// the image, and the check word at offset 8 equal to 16n + 8.
bool HeaderGroups(ImageView image, uint64_t* groups);

Lookup FindMessage(ImageView image, uint32_t number, std::string_view* text);

// The first number, in even groups from 256 upward and indexes from 1, whose text begins
// with the key (at most 9 characters, compared as 9 with zero fill); 0 when none.
uint32_t FindKey(ImageView image, const char* key);

// Calls back for every present message whose bytes lie inside the image.
void ForEachMessage(ImageView image, const std::function<void(uint32_t, std::string_view)>& f);

// The text of a number that stands in when the catalogue has none, or null.
const char* BuiltinText(uint32_t number);

}  // namespace zuk::catalogue

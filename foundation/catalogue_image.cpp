// Reading a catalogue image: every offset, count and length taken from the image is checked
// against the image's own size before it is used, in 64-bit arithmetic that cannot wrap.
#include "foundation/catalogue_image.h"

#include <cstring>

namespace zuk::catalogue {

namespace {

constexpr uint64_t kFirstIdGroup = 256;
constexpr size_t kKeyLength = 9;

uint64_t Word(ImageView v, uint64_t offset) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | v.data[offset + static_cast<uint64_t>(i)];
  return w;
}

// True when [offset, offset + length) lies inside the image.
bool Inside(ImageView v, uint64_t offset, uint64_t length) {
  return offset <= v.size && length <= v.size - offset;
}

struct Group {
  uint64_t table;
  uint64_t count;
};

Group GroupAt(ImageView v, uint64_t g) {
  return Group{Word(v, 8 + 16 * g), Word(v, 16 + 16 * g)};
}

// The text of message i of a group, when its table entry, length and text lie inside.
bool MessageText(ImageView v, const Group& group, uint64_t i, std::string_view* text,
                 bool* entryInside) {
  *entryInside = false;
  if (i >= group.count) return false;
  if (group.table > v.size || i >= (v.size - group.table) / 8) return false;
  *entryInside = true;
  const uint64_t message = Word(v, group.table + 8 * i);
  if (message == 0 || !Inside(v, message, 8)) return false;
  const uint64_t length = Word(v, message);
  if (length == 0 || !Inside(v, message + 8, length)) return false;
  *text = std::string_view(reinterpret_cast<const char*>(v.data + message + 8),
                           static_cast<size_t>(length));
  return true;
}

}  // namespace

bool HeaderGroups(ImageView v, uint64_t* groups) {
  if (v.data == nullptr || v.size <= 16) return false;
  const uint64_t n = Word(v, 0);
  if (n == 0 || n > (v.size - 8) / 16) return false;
  if (Word(v, 8) != 16 * n + 8) return false;
  *groups = n;
  return true;
}

Lookup FindMessage(ImageView v, uint32_t number, std::string_view* text) {
  uint64_t n = 0;
  if (!HeaderGroups(v, &n)) return Lookup::kBadHeader;
  const uint64_t g = number >> 16;
  if (g >= n) return Lookup::kNoGroup;
  const Group group = GroupAt(v, g);
  if (group.table == 0) return Lookup::kBadHeader;
  bool entryInside = false;
  if (!MessageText(v, group, number & 0xFFFFu, text, &entryInside)) return Lookup::kBadEntry;
  return Lookup::kFound;
}

uint32_t FindKey(ImageView v, const char* key) {
  uint64_t n = 0;
  if (key == nullptr || !HeaderGroups(v, &n)) return 0;
  char wanted[kKeyLength] = {};
  std::memcpy(wanted, key, strnlen(key, kKeyLength));
  for (uint64_t g = kFirstIdGroup; g < n && g <= 0xFFFF; g += 2) {
    const Group group = GroupAt(v, g);
    if (group.table == 0) continue;
    // Indexes 1 up to the last entry of the group's table.
    for (uint64_t i = 1; i < group.count && i <= 0xFFFF; ++i) {
      std::string_view text;
      bool entryInside = false;
      if (!MessageText(v, group, i, &text, &entryInside)) {
        if (!entryInside) break;
        continue;
      }
      char head[kKeyLength] = {};
      std::memcpy(head, text.data(), text.size() < kKeyLength ? text.size() : kKeyLength);
      if (std::memcmp(head, wanted, kKeyLength) == 0) {
        return static_cast<uint32_t>(g << 16 | i);
      }
    }
  }
  return 0;
}

void ForEachMessage(ImageView v, const std::function<void(uint32_t, std::string_view)>& f) {
  uint64_t n = 0;
  if (!HeaderGroups(v, &n)) return;
  for (uint64_t g = 0; g < n && g <= 0xFFFF; ++g) {
    const Group group = GroupAt(v, g);
    if (group.table == 0) continue;
    for (uint64_t i = 0; i < group.count && i <= 0xFFFF; ++i) {
      std::string_view text;
      bool entryInside = false;
      if (MessageText(v, group, i, &text, &entryInside)) {
        f(static_cast<uint32_t>(g << 16 | i), text);
      } else if (!entryInside) {
        break;
      }
    }
  }
}

}  // namespace zuk::catalogue

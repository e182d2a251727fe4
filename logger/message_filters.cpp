// The message filters of a server's log task: each value of the service parameter "MSGLIST"
// names an event message ("WUQnnnnnX") and a destination word (/SUPPRESS, /CONSOLE, /DIAGLOG,
// /EVENT, first one present wins) that overrides the flags of records with that id. The list
// is built at start-up and rebuilt at the next event flush after the parameter changed; a
// changed value updates its entry in place.
#include <cstring>
#include <map>
#include <string>

#include "logger/logger_internal.h"
#include "zuk_catalogue.h"

namespace zuklog {
namespace {

constexpr size_t kIdLength = 9;
constexpr size_t kTextStored = 64;

struct EFMM {
  uint32_t messageId;
  uint32_t pad4;
  const ServiceParameterValue* node;
  char eye[4];
  uint32_t length;
  uint32_t one;
  uint32_t pad28;
  EFMM* self;
  char text[kTextStored];
  uint32_t destination;
  uint32_t pad108;
};
static_assert(sizeof(EFMM) == 112, "filter entry");

struct FilterList {
  std::map<uint32_t, EFMM> entries;
};

enum Counter { kProcessed = 0, kAdded = 1, kRemoved = 2, kRejected = 3 };

struct Destination {
  const char* word;
  uint32_t code;
};
const Destination kDestinations[] = {
    {"/SUPPRESS", 8}, {"/CONSOLE", 4}, {"/DIAGLOG", 1}, {"/EVENT", 2}};

// The counters are read by others (operator displays, tests) while the task counts.
void Count(EventBuffer* e, int which) {
  __atomic_fetch_add(&e->filterCounts[which], 1, __ATOMIC_RELAXED);
}

FilterList* ListOf(EventBuffer* e) { return static_cast<FilterList*>(e->filterList); }

// The message id of a value, or 0 after its rejection line.
uint32_t ValueId(EventBuffer* e, const std::string& value) {
  const std::string id = value.substr(0, kIdLength);
  if (id.compare(0, 3, "WUQ") != 0) {
    Console("%sB0118E Message ID %s is not a supported message filter.", "ZUK", id.c_str());
    Count(e, kRejected);
    return 0;
  }
  const uint32_t number = VHGetResource2(nullptr, id.c_str(), 0, 1);
  if (number == 0) {
    Console("%sB0117E Message ID %s is not an event message issued by the Vantrel data server.",
            "ZUK", id.c_str());
    Count(e, kRejected);
  }
  return number;
}

// The entry of a value; found: the destination word was there.
EFMM MakeEntry(uint32_t id, const ServiceParameterValue* node, const std::string& value,
               const char** found) {
  EFMM m;
  std::memset(&m, 0, sizeof m);
  m.messageId = id;
  m.node = node;
  std::memcpy(m.eye, "EFMM", 4);
  m.length = sizeof m;
  m.one = 1;
  std::memset(m.text, ' ', sizeof m.text);
  std::memcpy(m.text, value.data(), std::min(value.size(), sizeof m.text));
  *found = nullptr;
  for (const Destination& d : kDestinations) {
    const size_t at = value.find(d.word);
    if (at != std::string::npos) {
      m.destination = d.code;
      *found = d.word;
      break;
    }
  }
  return m;
}

void SaidSet(const std::string& value, const char* word, const std::string& id) {
  if (word == nullptr) return;
  const size_t slash = value.find(word);
  Console("%sB0119I Message ID %s destination has been set to %s.", "ZUK", id.c_str(),
          value.c_str() + slash + 1);
}

}  // namespace

int InitializeMessageFilters(Task& t) {
  EventBuffer* e = t.events;
  e->filterList = new FilterList;
  ServiceDefinition* def = t.tsk->serviceDef;
  ServiceParameter* p = ZukFindServiceParameter(def, "MSGLIST");
  e->msglist = p;
  if (p == nullptr) return 1;
  uint64_t stamp[2];
  const std::vector<ParameterValue> values = ParameterValues(def, p, stamp);
  int result = 1;
  for (const ParameterValue& v : values) {
    const uint32_t id = ValueId(e, v.text);
    if (id == 0) continue;
    const char* word = nullptr;
    EFMM m = MakeEntry(id, v.node, v.text, &word);
    auto [it, added] = ListOf(e)->entries.emplace(id, m);
    if (added) {
      it->second.self = &it->second;
      e->msglistStamp[0] = stamp[0];
      e->msglistStamp[1] = stamp[1];
      SaidSet(v.text, word, v.text.substr(0, kIdLength));
      result = 1;
    } else {
      Print("%s:%i:Failure because of dup entry for resource ID=0x%8.8X.\n",
            "fnInitializeMessageFilters", __LINE__, id);
      result = 0;
    }
    Count(e, kProcessed);
  }
  return result;
}

void CheckMessageFilters(Task& t) {
  EventBuffer* e = t.events;
  if (e == nullptr || e->filterList == nullptr) return;
  ServiceDefinition* def = t.tsk->serviceDef;
  ServiceParameter* p = ZukFindServiceParameter(def, "MSGLIST");
  if (p == nullptr) return;
  e->msglist = p;
  // Every event flush looks: the values are read only once the stamp has moved.
  if (SameStamp(def, p, e->msglistStamp)) return;
  uint64_t stamp[2];
  const std::vector<ParameterValue> values = ParameterValues(def, p, stamp);
  __atomic_store_n(&e->filterCounts[kAdded], 0, __ATOMIC_RELAXED);
  __atomic_store_n(&e->filterCounts[kRemoved], 0, __ATOMIC_RELAXED);
  FilterList* list = ListOf(e);
  for (const ParameterValue& v : values) {
    const uint32_t id = ValueId(e, v.text);
    if (id == 0) continue;
    const char* word = nullptr;
    EFMM m = MakeEntry(id, v.node, v.text, &word);
    auto [it, added] = list->entries.emplace(id, m);
    if (!added) it->second = m;  // a changed value takes effect now
    it->second.self = &it->second;
    SaidSet(v.text, word, v.text.substr(0, kIdLength));
    Count(e, kAdded);
  }
  if (!values.empty()) {
    for (auto it = list->entries.begin(); it != list->entries.end();) {
      bool stays = false;
      for (const ParameterValue& v : values) {
        const size_t n = std::min(v.text.size(), kTextStored);
        stays = stays || (v.node == it->second.node && std::memcmp(v.text.data(), it->second.text, n) == 0);
      }
      if (stays) {
        ++it;
      } else {
        it = list->entries.erase(it);
        Count(e, kRemoved);
      }
    }
  }
  e->msglistStamp[0] = stamp[0];
  e->msglistStamp[1] = stamp[1];
}

void ApplyMessageFilters(const Task& t, LOGM* h) {
  if (t.events == nullptr || t.events->filterList == nullptr || h->SpcRC == 0) return;
  const FilterList* list = static_cast<const FilterList*>(t.events->filterList);
  auto it = list->entries.find(h->SpcRC);
  if (it == list->entries.end()) return;
  const uint32_t code = it->second.destination;
  const uint16_t flags = code == 2 ? 2 | 16 : static_cast<uint16_t>(code);
  h->usFlags = static_cast<uint16_t>((h->usFlags & ~0x1Fu) | flags);
}

void FreeMessageFilters(Task& t) {
  if (t.events == nullptr) return;
  delete ListOf(t.events);
  t.events->filterList = nullptr;
}

uint64_t FilterCount(const Task& t, int which) {
  return t.events != nullptr ? __atomic_load_n(&t.events->filterCounts[which], __ATOMIC_RELAXED) : 0;
}

}  // namespace zuklog

// The client configuration from the registry (NTIVCnfg): the values of the client key, one
// DSE per value of its "Data Sources" subkey and one SIE per well-formed value of its
// "Service Info Entries" subkey. Missing keys and values leave the defaults; a value that
// does not fit its field is passed over with a log line. The "SIGNON KEY" value becomes the
// process's sign-on key and is never logged.
#include <cctype>
#include <cstring>

#include "foundation/config_registry.h"
#include "zuk_cipher.h"

namespace zuk::config {

namespace {

using reg::Snapshot;

constexpr size_t kLongestValue = 511;     // the client values are read into 512 bytes
constexpr size_t kLongestEnumerated = 254; // names and texts of the subkeys into 255

struct Word {
  const char* text;
  uint64_t value;
};

// Sets the field from a word of the list (letter case included); other words leave it.
void StoreWord(uint64_t& field, const std::string& text, std::initializer_list<Word> words) {
  for (const Word& w : words) {
    if (text == w.text) {
      field = w.value;
      return;
    }
  }
}

// Each lookup yields nothing for a missing value, and the field then keeps what ApplyDefaults put
// there, which is why the defaults must be applied before this runs.
void ReadValues(ConfigRecord* r, const Snapshot& s, const std::string& key) {
  auto text = [&](const char* name) { return reg::Text(s, key, name, kLongestValue); };
  auto number = [&](const char* name, uint64_t& field) {
    if (auto t = text(name)) field = reg::Number(*t);
  };
  auto store = [&](const char* name, char* field, size_t width) {
    if (auto t = text(name)) {
      reg::StoreText(field, width, *t, key, name);
      // One of the values stored this way is USERPASSWORD, so the temporary copy is wiped once the
      // field has been filled.
      ZukWipe(t->data(), t->size());
    }
  };
  // Cuts at the first blank: "1208 Unicode" gives "1208". Without a blank, find returns npos and
  // the whole text is kept.
  auto firstWord = [](const std::string& t) { return t.substr(0, t.find(' ')); };

  number("DECODE BUFFER SIZE", r->decodeBufferSize);
  number("FETCH BUFFER SIZE", r->fetchBufferSize);
  number("TRACE LEVEL", r->traceLevel);
  number("RESPONSE TIME OUT", r->responseTimeout);
  // The test for an empty text matters: strchr also matches the terminator, so an empty value
  // would otherwise switch compression on. A value such as "N" does not clear the field; it leaves
  // the default.
  if (auto t = text("COMPRESSION"); t && !t->empty() && std::strchr("Yy1", (*t)[0]) != nullptr) {
    r->compression = 1;
  }
  store("NL CAT", r->nlCat, sizeof r->nlCat);
  store("USERID", r->userid, sizeof r->userid);
  store("USERPASSWORD", r->userpassword, sizeof r->userpassword);
  store("DEFLOC", r->defloc, sizeof r->defloc);
  // Both code pages are looked up only when this value begins with Y or y; otherwise they keep
  // their defaults, even if the registry names them.
  if (auto t = text("USE ICU"); t && !t->empty() && ((*t)[0] == 'Y' || (*t)[0] == 'y')) {
    if (auto c = text("SERVER CODEPAGE")) {
      reg::StoreText(r->serverCodepage, sizeof r->serverCodepage, firstWord(*c), key,
                     "SERVER CODEPAGE");
    }
    if (auto c = text("LOCAL CODEPAGE")) {
      reg::StoreText(r->clientCodepage, sizeof r->clientCodepage, firstWord(*c), key,
                     "LOCAL CODEPAGE");
    }
  }
  if (auto t = text("TEXT PRESENTATION")) {
    StoreWord(r->textPresentation, *t, {{"LOGICAL", 0}, {"VISUAL", 1}, {"VISUALTLTR", 2}});
  }
  if (auto t = text("TEXT ORIENTATION")) {
    StoreWord(r->textOrientation, *t, {{"LTR", 0}, {"RTL", 1}, {"DRTL", 255}, {"DLTR", 254}});
  }
  if (auto t = text("SYMMETRIC SWAPPING")) StoreWord(r->symmetricSwapping, *t, {{"OFF", 0}, {"ON", 1}});
  if (auto t = text("SHAPING")) StoreWord(r->shaping, *t, {{"OFF", 0}, {"ON", 1}});
  if (auto t = text("MESSAGE POOL SIZE"); t && !t->empty()) r->messagePoolSize = reg::Number(*t);
  if (r->messagePoolSize < 0x100000) r->messagePoolSize = 0x19000;

  if (auto t = text("SIGNON KEY")) {
    if (t->size() >= 1 && t->size() <= ZUK_SIGNON_KEY_MAX) {
      StatusBlock ig;
      VHSetSignonKey(&ig, t->c_str());
    } else {
      // Reports the length and not the text, because a value of the wrong length may still be a
      // mistyped key.
      Warn(__func__, __LINE__, "registry value \"SIGNON KEY\" of key %s holds %zu characters; "
           "a sign-on key has 1 to %d; no key is set from it", key.c_str(), t->size(),
           ZUK_SIGNON_KEY_MAX);
    }
    // Runs after both branches, so a rejected value is wiped as well.
    ZukWipe(t->data(), t->size());
  }
}

void ReadDataSources(ConfigRecord* r, const Snapshot& s, const std::string& key) {
  for (const registry::Value& v : s.doc.Values(key)) {
    if (v.name.size() > kLongestEnumerated || v.name.size() >= sizeof(DSE::name) ||
        v.name.empty()) {
      Warn(__func__, __LINE__, "data source \"%.64s\" of key %s: a name of %zu characters does "
           "not fit (1 to %zu); it is not added", v.name.c_str(), key.c_str(), v.name.size(),
           sizeof(DSE::name) - 1);
      continue;
    }
    // Name and text are both checked before AddEntry, so a value that is passed over uses up none
    // of the record's entries.
    std::optional<std::string> text = reg::ValueText(v, key, kLongestEnumerated);
    if (!text) continue;
    ConfigEntry* e = AddEntry(r);
    if (e == nullptr) {
      Warn(__func__, __LINE__, "data source \"%s\" of key %s: the record has room for %llu "
           "entries, all in use; it is not added", v.name.c_str(), key.c_str(),
           static_cast<unsigned long long>(EntryRoom(r)));
      continue;
    }
    DSE& d = e->dse;
    // Four bytes: the three letters and the terminator.
    std::memcpy(d.eye, "DSE", 4);
    std::string upper = v.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    CopyCut(d.name, sizeof d.name, upper);
    d.number1 = 2;
    CopyCut(d.value, sizeof d.value, *text);
  }
}

// An entry is added only when the text could be read and also parsed, so a malformed value takes
// no room in the record.
void ReadServiceEntries(ConfigRecord* r, const Snapshot& s, const std::string& key) {
  for (const registry::Value& v : s.doc.Values(key)) {
    std::optional<std::string> text = reg::ValueText(v, key, kLongestEnumerated);
    reg::ServiceInfo info;
    if (text && reg::ParseServiceInfo(*text, &info)) reg::AddServiceInfo(r, info, key, v.name);
  }
}

}  // namespace

// All three steps read one snapshot. The order matters when the record is nearly full: data
// sources and service entries both take room through AddEntry or AddServiceInfo, and data sources
// go first. The subkeys are read even if the client key itself is not found.
void ReadClientRegistry(ConfigRecord* r) {
  Snapshot s;
  reg::Load(&s);
  const std::string key = reg::KeyPath(ZUK_CFG_CLIENT_KEY);
  if (s.doc.HasKey(key)) ReadValues(r, s, key);
  ReadDataSources(r, s, key + "\\Data Sources");
  ReadServiceEntries(r, s, key + "\\Service Info Entries");
}

}  // namespace zuk::config

using namespace zuk::config;

extern "C" ZUK_API int NTIVCnfg(StatusBlock* status, uint32_t n, ConfigRecord** record,
                                const ConfigRecord* tmpl, const char* unused) {
  (void)unused;
  ClearStatus(status);
  if (CTABLE == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  // With n = 0 the anchor still gets one bucket, so IVCnfg2 can cache under it later.
  const uint64_t buckets = n > 0 ? n : 1;
  bool created = false, refused = false;
  // Asks for an unlocked anchor, because the record is built without the lock, which is taken just
  // to publish it. If an anchor already exists, it is used with its own bucket count.
  CFGA* a = ObtainAnchor(ZUK_CFGA_CLIENT_SIZE(buckets), buckets, false, &created, &refused);
  if (refused) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  if (a == nullptr) return Fail(status, ZUK_RC_SEVERE, ZUK_CFG_NO_MEMORY, ZUK_FLAGS_CLEARED);
  // An early test that saves a useless build. It decides nothing for good, since another thread
  // may fill the slot while this one reads the registry.
  if (record == nullptr && __atomic_load_n(&a->defaultRecord, __ATOMIC_ACQUIRE) != nullptr) {
    return Fail(status, ZUK_RC_ERROR, ZUK_CFG_DEFAULT_FILLED);
  }
  InitQueueHeads(a);
  ConfigRecord* r = AllocRecord(ZUK_CFG_RECORD_SIZE_NOPUB(n));
  if (r == nullptr) return Fail(status, ZUK_RC_FATAL, ZUK_CFG_NO_MEMORY);
  ApplyDefaults(r, Defaults::kClient, tmpl, true);
  ReadClientRegistry(r);
  if (record != nullptr) {
    *record = r;
    return 1;
  }
  LockWord(&a->lock);
  // Tested again under the lock, because this is the check that settles who publishes. The loser
  // still owns its record and frees it below.
  const bool filled = a->defaultRecord != nullptr;
  if (!filled) a->defaultRecord = r;
  UnlockWord(&a->lock);
  if (filled) {
    FreeRecord(r);
    return Fail(status, ZUK_RC_ERROR, ZUK_CFG_DEFAULT_FILLED);
  }
  return 1;
}

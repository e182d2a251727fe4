// Loads ICU's common library by its soname (libicuuc.so.<major>, the newest installed) and
// resolves its functions under the version suffix of that major ("ucnv_open_72"). A loaded
// library is started once with u_init and never unloaded or cleaned up: ICU belongs to the
// whole process, and the host application may use it too.
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "messaging/codepage_icu.h"
#include "zuk_codepage.h"

namespace zuk::icu {
namespace {

constexpr int kNewestMajor = 99;
constexpr int kOldestMajor = 40;

std::mutex g_lock;
std::string g_override;                       // the test hook's soname, empty for default
std::map<std::string, const Api*> g_loaded;   // by soname; never freed
const Api* g_default = nullptr;               // the installed library, once found

void fail(StatusBlock* status, uint32_t spc, uint32_t detail) {
  ZukStatusSet(status, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, spc, detail, 0);
}

// The version suffix that the library's names carry: "_<major>" when the soname ends in
// ".so.<major>" and the library exports it, else none (a build without renaming).
std::string suffixOf(void* module, const std::string& soname) {
  std::string candidate;
  size_t dot = soname.rfind(".so.");
  if (dot != std::string::npos) {
    std::string major = soname.substr(dot + 4);
    size_t end = major.find('.');
    if (end != std::string::npos) major.resize(end);
    if (!major.empty() && major.find_first_not_of("0123456789") == std::string::npos) {
      candidate = "_" + major;
    }
  }
  if (!candidate.empty() && dlsym(module, ("u_init" + candidate).c_str()) != nullptr) {
    return candidate;
  }
  if (dlsym(module, "u_init") != nullptr) return std::string();
  return candidate;
}

struct Entry {
  const char* name;
  uint32_t number;  // reported when the function is missing
  void** slot;
};

// Resolves every function in the order of the table; the first missing one fails the load.
bool resolve(StatusBlock* status, Api* api, const std::string& suffix) {
  const Entry entries[] = {
      {"u_shapeArabic", 1732, reinterpret_cast<void**>(&api->shapeArabic)},
      {"ucnv_toUnicode", 1952, reinterpret_cast<void**>(&api->toUnicode)},
      {"ucnv_fromUnicode", 1903, reinterpret_cast<void**>(&api->fromUnicode)},
      {"ubidi_open", 1820, reinterpret_cast<void**>(&api->bidiOpen)},
      {"ubidi_setPara", 1828, reinterpret_cast<void**>(&api->bidiSetPara)},
      {"ubidi_writeReordered", 1831, reinterpret_cast<void**>(&api->bidiWriteReordered)},
      {"ubidi_close", 1791, reinterpret_cast<void**>(&api->bidiClose)},
      {"ubidi_getDirection", 1798, reinterpret_cast<void**>(&api->bidiGetDirection)},
      {"ubidi_setInverse", 1826, reinterpret_cast<void**>(&api->bidiSetInverse)},
      {"ucnv_setSubstChars", 1944, reinterpret_cast<void**>(&api->setSubstChars)},
      {"ucnv_setFallback", 1942, reinterpret_cast<void**>(&api->setFallback)},
      {"u_init", 1688, reinterpret_cast<void**>(&api->init)},
      {"ucnv_open", 1936, reinterpret_cast<void**>(&api->open)},
      {"ucnv_getMaxCharSize", 1914, reinterpret_cast<void**>(&api->getMaxCharSize)},
      {"ucnv_getCCSID", 1907, reinterpret_cast<void**>(&api->getCCSID)},
      {"ucnv_convertEx", 1891, reinterpret_cast<void**>(&api->convertEx)},
      {"ucnv_close", 1889, reinterpret_cast<void**>(&api->close)},
      // Clears a converter's pending state after a cut conversion; it has no number.
      {"ucnv_reset", 0, reinterpret_cast<void**>(&api->reset)},
      // Bytes of a character left incomplete at the end of the input; no number either.
      {"ucnv_toUCountPending", 0, reinterpret_cast<void**>(&api->toUCountPending)},
  };
  for (const Entry& e : entries) {
    *e.slot = dlsym(api->module, (std::string(e.name) + suffix).c_str());
    if (*e.slot == nullptr) {
      fail(status, NLS_RC_ENTRY, e.number);
      return false;
    }
  }
  return true;
}

// Resolves and starts an opened library; null with the status filled on failure, when the
// library is closed again.
const Api* adopt(StatusBlock* status, void* module, const std::string& soname) {
  Api* api = new Api{};
  api->module = module;
  if (!resolve(status, api, suffixOf(module, soname))) {
    dlclose(module);
    delete api;
    return nullptr;
  }
  UErrorCode err = kZeroError;
  api->init(&err);
  if (Failed(err)) {
    fail(status, NLS_RC_INIT, static_cast<uint32_t>(err));
    dlclose(module);
    delete api;
    return nullptr;
  }
  g_loaded[soname] = api;
  return api;
}

const Api* loadNamed(StatusBlock* status, const std::string& soname) {
  auto it = g_loaded.find(soname);
  if (it != g_loaded.end()) return it->second;
  void* module = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    fail(status, NLS_RC_LIBRARY, 0);
    return nullptr;
  }
  return adopt(status, module, soname);
}

// The newest installed major wins.
const Api* loadDefault(StatusBlock* status) {
  if (g_default != nullptr) return g_default;
  for (int major = kNewestMajor; major >= kOldestMajor; --major) {
    char soname[32];
    std::snprintf(soname, sizeof soname, "libicuuc.so.%d", major);
    void* module = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    g_default = adopt(status, module, soname);
    return g_default;
  }
  fail(status, NLS_RC_LIBRARY, 0);
  return nullptr;
}

}  // namespace

const Api* Load(StatusBlock* status) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_override.empty() ? loadDefault(status) : loadNamed(status, g_override);
}

}  // namespace zuk::icu

extern "C" ZUK_API void ZukNlsSetIcuLibrary(const char* soname) {
  std::lock_guard<std::mutex> guard(zuk::icu::g_lock);
  zuk::icu::g_override = soname != nullptr ? soname : "";
}

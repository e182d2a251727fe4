// Modules by name over dlopen/dlsym. A name maps to libN.so in the first directory of the
// search list that holds it; names holding "/" are refused. Ordinals come from a fixed table
// for the system's own modules, else from the module's exported ZukOrdinalTable. Handles go
// through a handle table; the module is unloaded when its last user lets go of it.
#include "platform/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/guarded.h"
#include "platform/handle_table.h"
#include "platform/install_layout.h"
#include "zuk_platform.h"

namespace zuk::platform {

namespace {

constexpr size_t kMaxNameLength = 200;
constexpr uint32_t kMaxOrdinals = 0xFFFF;

struct Module {
  Module(void* h, std::string n) : dl(h), name(std::move(n)) {}
  ~Module() { dlclose(dl); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  void* dl;
  std::string name;
};

HandleTable<Module>& modules() {
  static auto* t = new HandleTable<Module>(HandleKind::Module);
  return *t;
}

// The system's own modules, whose ordinals are fixed (index 0 is ordinal 1).
struct FixedOrdinals {
  const char* module;
  std::vector<const char*> entries;
};
const std::vector<FixedOrdinals>& fixedOrdinals() {
  static const auto* table = new std::vector<FixedOrdinals>{{"zuklog", {"logger"}}};
  return *table;
}

std::mutex g_installMutex;
std::string g_installDir;

std::string& ownDirectory() {
  static auto* dir = new std::string;
  return *dir;
}

// Remembered while the library loads: a relative load path is still valid then.
__attribute__((constructor)) void rememberLibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&rememberLibraryDirectory), &info) == 0 ||
      info.dli_fname == nullptr)
    return;
  char* real = realpath(info.dli_fname, nullptr);
  if (real == nullptr) return;
  std::string path(real);
  free(real);
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) ownDirectory() = path.substr(0, slash == 0 ? 1 : slash);
}

bool acceptableName(const char* name) {
  size_t length = strnlen(name, kMaxNameLength + 1);
  if (length == 0 || length > kMaxNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::vector<std::string> searchList() {
  std::vector<std::string> dirs;
  if (const char* env = getenv("ZUK_MODULE_PATH")) {
    std::string list(env);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(start, end - start);
      if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);  // relative entries are skipped
      start = end + 1;
    }
  }
  if (!ownDirectory().empty()) {
    dirs.push_back(ownDirectory());
    dirs.push_back(besideLibrary(ZUK_LIBDIR_TO_HELPERS));
  }
  std::lock_guard lock(g_installMutex);
  if (!g_installDir.empty()) dirs.push_back(g_installDir);
  return dirs;
}

// Whether a symbol found through the module's handle belongs to the module itself rather
// than to one of the libraries it depends on.
bool definedInModule(void* dl, const void* symbol) {
  link_map* own = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return false;
  Dl_info info{};
  link_map* found = nullptr;
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) == 0) return false;
  return found == own;
}

void* ownSymbol(void* dl, const char* name) {
  void* symbol = dlsym(dl, name);
  return symbol != nullptr && definedInModule(dl, symbol) ? symbol : nullptr;
}

// The entry name of an ordinal: the fixed table first, then the module's own table.
const char* ordinalName(const Module& m, uint16_t ordinal) {
  if (ordinal == 0) return nullptr;
  for (const FixedOrdinals& f : fixedOrdinals()) {
    if (m.name == f.module) return ordinal <= f.entries.size() ? f.entries[ordinal - 1] : nullptr;
  }
  auto* table = static_cast<const char* const*>(ownSymbol(m.dl, "ZukOrdinalTable"));
  if (table == nullptr) return nullptr;
  for (uint32_t i = 0; i < kMaxOrdinals && table[i] != nullptr; ++i) {
    if (i + 1 == ordinal) return table[i];
  }
  return nullptr;
}

}  // namespace

uint64_t loadModule(const char* name) {
  if (name == nullptr || !acceptableName(name)) return 0;
  const std::string file = std::string("lib") + name + ".so";
  for (const std::string& dir : searchList()) {
    std::string path = dir + (dir.back() == '/' ? "" : "/") + file;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) continue;
    auto module = std::make_shared<Module>(dl, name);
    return modules().insert(std::move(module));
  }
  return 0;
}

void* moduleEntry(uint64_t module, uint16_t ordinal, const char* name) {
  std::shared_ptr<Module> m = modules().find(module);
  if (!m) return nullptr;
  if (name == nullptr) name = ordinalName(*m, ordinal);
  return name != nullptr ? ownSymbol(m->dl, name) : nullptr;
}

bool freeModule(uint64_t module) { return modules().remove(module) != nullptr; }

std::string libraryDirectory() { return ownDirectory(); }

std::string besideLibrary(const char* relative) {
  const std::string& dir = ownDirectory();
  if (dir.empty()) return {};
  if (relative == nullptr || relative[0] == '\0' || std::strcmp(relative, ".") == 0) return dir;
  return dir + (dir.back() == '/' ? "" : "/") + relative;
}

}  // namespace zuk::platform

using namespace zuk::platform;

extern "C" {

ZUK_API int fpLoadModule(uint64_t* moduleWord, const char* name) {
  if (moduleWord == nullptr) return 0;
  *moduleWord = guarded<uint64_t>(0, [&] { return loadModule(name); });
  return *moduleWord != 0 ? 1 : 0;
}

ZUK_API int fpMapEntryPoint(uint64_t module, uint16_t ordinal, const char* name, void** entry) {
  if (entry == nullptr) return 0;
  *entry = guarded<void*>(nullptr, [&] { return moduleEntry(module, ordinal, name); });
  return *entry != nullptr ? 1 : 0;
}

ZUK_API int fpFreeModule(uint64_t module) {
  return guarded(0, [&] { return freeModule(module) ? 1 : 0; });
}

ZUK_API int ZukSetInstallPath(const char* path) {
  return guarded(0, [&] {
    std::lock_guard lock(g_installMutex);
    if (path == nullptr || path[0] == '\0') {
      g_installDir.clear();
      return 1;
    }
    if (path[0] != '/') return 0;
    g_installDir = path;
    return 1;
  });
}

}  // extern "C"


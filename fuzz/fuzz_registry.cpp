// Fuzzes the registry file: the store's parser (a text that parses must serialize to a text
// that parses to the same registry, also after a change), and the library's readers of the
// client settings (NTIVCnfg) and of the server settings (IVCnfg2 on the server key), which
// take numbers, texts, data sources and service-info entries from the values found there.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fuzz/config_checks.h"
#include "fuzz/fuzz_input.h"
#include "platform/registry/registry.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"

using namespace zuk::fuzz;
namespace reg = zuk::registry;

namespace {

std::string file;

// Every key's values, read back through the document's own look-ups.
std::string walk(const reg::Document& d, const std::string& key, int depth) {
  std::string seen = key + "\n";
  for (const reg::Value& v : d.Values(key)) {
    seen += v.name + "/" + std::to_string(v.type) + "/" + std::to_string(v.DataSize()) + "\n";
    if (d.Find(key, v.name) == nullptr) broken("a listed value is found");
  }
  if (depth < 8)
    for (const std::string& sub : d.SubKeys(key)) seen += walk(d, key + "\\" + sub, depth + 1);
  return seen;
}

void roundTrip(const std::string& text) {
  reg::Document d;
  if (!reg::Document::Parse(text, "fuzz.reg", &d).ok()) return;
  const std::string before = walk(d, "HKEY_LOCAL_MACHINE", 0);
  const std::string once = d.Serialize();
  reg::Document again;
  const reg::Result r = reg::Document::Parse(once, "again.reg", &again);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    broken("a serialized registry parses");
  }
  if (again.Serialize() != once) broken("serializing is stable");
  if (walk(again, "HKEY_LOCAL_MACHINE", 0) != before) broken("a round trip keeps every value");
  // A change keeps what it does not touch.
  if (d.SetValue(reg::kClientKey, reg::Value::Sz("TRACE LEVEL", "4")).ok()) {
    reg::Document changed;
    if (!reg::Document::Parse(d.Serialize(), "changed.reg", &changed).ok())
      broken("a changed registry parses");
    const reg::Value* v = changed.Find(reg::kClientKey, "trace level");
    if (v == nullptr || v->text != "4") broken("the changed value is there");
  }
}

void release(ConfigRecord* r) {
  StatusBlock st;
  if (r != nullptr) ASMemFree(&st, r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) broken("control table");
  file = scratchFile("registry");
  setenv("ZUK_REGISTRY", file.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  roundTrip(text);

  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  StatusBlock st;
  ConfigRecord* r = nullptr;
  if (NTIVCnfg(&st, 8, &r, nullptr, nullptr) == 1) {
    checkRecord(r);
    release(r);
  }
  r = nullptr;
  // Cached under the anchor: freed with it.
  if (IVCnfg2(&st, 8, &r, nullptr, ZUK_CFG_SERVER_SETTINGS) == 1) checkRecord(r);
  TVCnfg2(&st);
  return 0;
}

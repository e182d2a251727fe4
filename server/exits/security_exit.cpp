// The security exit: SAKWTCreate loads the module the configuration value names and keeps
// the address of its entry of the same name in the KWTE block; SAKWTValidate hands one
// request to it. The exit fails closed: a block without an exit function refuses, and only
// a null block (no exit configured) lets every request through.
#include <cstring>

#include "server/exits/exit_names.h"
#include "server/exits/log_text.h"
#include "zuk_exits.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace {

constexpr uint16_t kSeverity = ZUK_RC_SEVERE;
constexpr uint16_t kFlags = ZUK_FLAGS_CLEARED;
constexpr size_t kTextBuffer = 1024;

// What the block owns behind its 208 bytes: the request's copies and the exit's module, so
// that two blocks never share storage.
struct KwtBlock {
  KWTE kwte;
  char userId[8];
  char name[32];
  char text[kTextBuffer];
  uint64_t module;
};

KwtBlock* Owner(KWTE* k) { return reinterpret_cast<KwtBlock*>(k); }

void LogText(StatusBlock* status, const GTID* identity, const char* function,
             const char* source, const char* text) {
  if (ZukLogGate(kSeverity, kFlags)) zuk::server::PutLogText(function, source, __LINE__, status, identity, text);
}

// The text limit of a request's function code; 0 hands the caller's own pointer (code 5),
// and code 13 the whole text.
size_t TextLimit(uint32_t code) {
  switch (code) {
    case 1: case 8: return 8;
    case 6: return 32;
    case 9: case 10: case 11: case 12: case 14: return 64;
    case 13: return kTextBuffer - 1;
    default: return 44;
  }
}

}  // namespace

extern "C" {

ZUK_API int SAKWTCreate(StatusBlock* status, KWTE** out, const char* value, const char* userId,
                        const char* name, const GTID* identity, const uint64_t* callerWords) {
  (void)userId, (void)name;  // each request brings its own
  ZukStatusClear(status);
  if (out == nullptr || value == nullptr) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_EXIT_NOT_LOADED, 0, 0);
    return 0;
  }
  zuk::server::ExitValue v = zuk::server::SplitExitValue(value);
  std::string module;
  if (uint32_t reason = zuk::server::ExitModuleOfValue(v, &module); reason != 0) {
    ZukStatusSet(status, kSeverity, kFlags, reason, 0, 0);
    LogText(status, identity, "SAKWTCreate", "MSLCKWT", value);
    return 0;
  }
  if (module.empty()) return 1;  // "NONE": no exit
  StatusBlock st;
  auto* block = static_cast<KwtBlock*>(ASMemAlloc(&st, sizeof(KwtBlock)));
  if (block == nullptr) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_EXIT_NO_STORAGE, 0, 0);
    LogText(status, identity, "SAKWTCreate", "MSLCKWT", value);
    return 0;
  }
  memset(block, 0, sizeof *block);
  void* entry = nullptr;
  if (!fpLoadModule(&block->module, module.c_str()) ||
      !fpMapEntryPoint(block->module, 0, module.c_str(), &entry)) {
    if (block->module != 0) fpFreeModule(block->module);
    ASMemFree(&st, block);
    ZukStatusSet(status, kSeverity, kFlags, ZUK_EXIT_NOT_LOADED, 0, 0);
    LogText(status, identity, "SAKWTCreate", "MSLCKWT", value);
    return 0;
  }
  KWTE* k = &block->kwte;
  memcpy(k->eye, "KWTE", 4);
  memcpy(k->exitName, module.data(), module.size());
  k->identity = identity;
  k->exit = reinterpret_cast<ZukSecurityExit>(entry);
  memcpy(k->list.eye, "KWT2", 4);
  k->list.text = v.parameters;
  memset(k->list.blanks, ' ', sizeof k->list.blanks);
  k->list.callCode = ZUK_KWT_CREATED;
  if (callerWords != nullptr) memcpy(k->list.words, callerWords, sizeof k->list.words);
  k->list.callerWords = k->list.words;
  *out = k;
  return 1;
}

ZUK_API int SAKWTValidate(StatusBlock* status, KWTE* k, uint32_t functionCode,
                          const char* userId, const char* name, const char* text) {
  ZukStatusClear(status);
  if (k == nullptr) return 1;
  if (k->exit == nullptr) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_EXIT_NOT_LOADED, 0, 0);
    return 0;
  }
  KwtBlock* b = Owner(k);
  memset(b->userId, ' ', sizeof b->userId);
  if (userId != nullptr) memcpy(b->userId, userId, strnlen(userId, sizeof b->userId));
  memset(b->name, 0, sizeof b->name);
  if (name != nullptr) memcpy(b->name, name, strnlen(name, sizeof b->name));

  const char* handed = text;
  if (functionCode != 5) {
    size_t limit = TextLimit(functionCode);
    const char* src = text != nullptr ? text : "";
    if (functionCode == 13) {
      memset(b->text, 0, sizeof b->text);
      memcpy(b->text, src, strnlen(src, limit));
    } else {
      memset(b->text, ' ', sizeof b->text);
      size_t n = 0;
      while (n < limit && src[n] != '\0' && src[n] != ' ') ++n;
      memcpy(b->text, src, n);
    }
    b->text[sizeof b->text - 1] = '\0';
    handed = b->text;
  }
  k->list.functionCode = functionCode;
  k->list.userId = b->userId;
  k->list.name = b->name;
  k->list.text = handed;
  k->list.callCode = ZUK_KWT_VALIDATE;
  int32_t rc = k->exit(&k->list);
  if (rc == 0) return 1;
  ZukStatusSet(status, kSeverity, kFlags, static_cast<uint32_t>(rc), 0, 0);
  StatusBlock logStatus = *status;
  LogText(&logStatus, k->identity, "SAKWTValidate", "MSLCKWTV", handed);
  return 0;
}

ZUK_API int SAKWTTerminate(StatusBlock* status, KWTE* k) {
  if (k == nullptr) {
    if (status != nullptr) status->SpcRC = 0;
    return 1;
  }
  ZukStatusClear(status);
  k->list.callCode = ZUK_KWT_TERMINATED;
  return 1;
}

}  // extern "C"

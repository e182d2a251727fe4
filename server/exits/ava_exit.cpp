// The AVA exit: a module named in a configuration value, loaded by name, whose entry
// "ZUKSX03" receives the parameter list inside the AXPE block at creation, for each event and
// at termination. A failed create leaves nothing loaded and nothing allocated.
#include <cstring>

#include "server/exits/exit_names.h"
#include "server/exits/log_text.h"
#include "zuk_exits.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace {

constexpr uint16_t kSeverity = ZUK_RC_SEVERE;
constexpr uint16_t kFlags = ZUK_FLAGS_CLEARED;
constexpr const char* kSource = "AAVCUXAV";

// The gate is asked with the same severity and flags that the failures here put in their status,
// so one answer holds for each of them.
bool LogWanted() { return ZukLogGate(kSeverity, kFlags) != 0; }

// The line number logged is that of this helper, the same for each failing path of the create; the
// reason in the status tells them apart.
void LogValue(StatusBlock* status, const GTID* identity, const char* value) {
  if (LogWanted()) zuk::server::PutLogText("VHAVACreate", kSource, __LINE__, status, identity, value);
}

// The field holds exactly eight bytes with no terminator: "ADAM" is stored with four blanks after
// it, a longer id is cut at eight, and null gives eight blanks.
void PadUserId(char out[8], const char* userId) {
  memset(out, ' ', 8);
  if (userId != nullptr) memcpy(out, userId, strnlen(userId, 8));
}

// The bound keeps the length within 32 bits, so the cast cannot wrap; null counts as empty.
uint32_t TextLength(const char* text) {
  return text != nullptr ? static_cast<uint32_t>(strnlen(text, 0xFFFFFFFEu)) : 0;
}

// Calls the exit with the list as the caller filled it; a refusal becomes the status and the
// block goes to the log as a binary record.
int CallExit(StatusBlock* status, AXPE* block, const char* function) {
  // A block without an entry takes the same refusal path as an exit that answers with a nonzero
  // code.
  int32_t rc = block->entry != nullptr ? block->entry(&block->list)
                                       : static_cast<int32_t>(ZUK_EXIT_NOT_LOADED);
  if (rc == 0) return 1;
  ZukStatusSet(status, kSeverity, kFlags, static_cast<uint32_t>(rc), 0, 0);
  if (LogWanted()) {
    // The log call works on copies, so the caller's status keeps the exit's code. The identity
    // pointer is read here, long after creation, and so must outlive the block.
    GTID id = block->identity != nullptr ? *block->identity : GTID{};
    StatusBlock logStatus = *status;
    VHPutBinLog(function, kSource, __LINE__, &logStatus, &id, &hInitPH, &hLogPH, sizeof(AXPE),
                block, ZUK_LOGM_FORM_BINARY);
  }
  return 0;
}

// One list serves all calls, so what is not set here keeps its last value. Each event function
// therefore sets text and length itself, while the user id stays that of creation or of the latest
// user event.
void StartEvent(AXPE* block, uint32_t code, uint32_t argument1, uint32_t argument2) {
  block->list.eventCode = code;
  block->list.argument1 = argument1;
  block->list.argument2 = argument2;
  block->list.pointer = nullptr;
  block->list.function = ZUK_AXPL_EVENT;
}

}  // namespace

extern "C" {

// `out` is written only when an exit is loaded and has accepted initialisation. "NONE" also
// returns 1 but leaves `out` alone, so the caller should preset it to null; the event functions
// take a null block as "no exit" and succeed.
ZUK_API int VHAVACreate(StatusBlock* status, AXPE** out, const char* value, const char* userId,
                        const GTID* identity) {
  ZukStatusClear(status);
  if (out == nullptr || value == nullptr) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_EXIT_NOT_LOADED, 0, 0);
    return 0;
  }
  // The parameters point into `value` and are not copied: "MYEXIT,ABC" gives the name MYEXIT and a
  // text of length 3 that starts at the A.
  zuk::server::ExitValue v = zuk::server::SplitExitValue(value);
  std::string module;
  if (uint32_t reason = zuk::server::ExitModuleOfValue(v, &module); reason != 0) {
    ZukStatusSet(status, kSeverity, kFlags, reason, 0, 0);
    LogValue(status, identity, value);
    return 0;
  }
  if (module.empty()) return 1;  // "NONE": no exit
  // Storage calls report into a status of their own, so the caller's status holds only the reasons
  // set in this function.
  StatusBlock st;
  auto* block = static_cast<AXPE*>(ASMemAlloc(&st, sizeof(AXPE)));
  if (block == nullptr) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_EXIT_NO_STORAGE, 0, 0);
    LogValue(status, identity, value);
    return 0;
  }
  // The zeros carry meaning: a module handle of 0 tells the failure path below that nothing was
  // loaded, and a null work pointer tells VHAVASQL that there is no answer to fetch.
  memset(block, 0, sizeof *block);
  memcpy(block->eye, "AXPE", 4);
  memcpy(block->module, module.data(), module.size());
  block->identity = identity;
  memcpy(block->list.eye, "AXPL", 4);
  PadUserId(block->list.userId, userId);
  block->list.text = v.parameters;
  block->list.textLength = TextLength(v.parameters);
  block->list.function = ZUK_AXPL_INITIALISE;

  void* entry = nullptr;
  // The entry is looked up only after a successful load. On failure the module goes before the
  // block, because the handle is kept inside the block.
  if (!fpLoadModule(&block->moduleHandle, module.c_str()) ||
      !fpMapEntryPoint(block->moduleHandle, 0, ZUK_AVA_ENTRY, &entry)) {
    if (block->moduleHandle != 0) fpFreeModule(block->moduleHandle);
    ASMemFree(&st, block);
    ZukStatusSet(status, kSeverity, kFlags, ZUK_EXIT_NOT_LOADED, 0, 0);
    LogValue(status, identity, value);
    return 0;
  }
  block->entry = reinterpret_cast<int32_t (*)(AXPL*)>(entry);
  // This call bypasses CallExit, so a refusal is logged with the configuration value instead of a
  // dump of the block. An exit that refuses here gets no termination call.
  int32_t rc = block->entry(&block->list);
  if (rc != 0) {
    fpFreeModule(block->moduleHandle);
    ASMemFree(&st, block);
    ZukStatusSet(status, kSeverity, kFlags, static_cast<uint32_t>(rc), 0, 0);
    LogValue(status, identity, value);
    return 0;
  }
  *out = block;
  return 1;
}

ZUK_API int VHAVATCB(StatusBlock* status, AXPE* block, uint32_t value, void* pointer,
                     const char* text) {
  ZukStatusClear(status);
  if (block == nullptr) return 1;
  // Text is required for this event, but only once an exit exists: with a null block the call has
  // already succeeded.
  if (text == nullptr) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_EXIT_NO_TEXT, 0, 0);
    return 0;
  }
  // StartEvent has to come first, since it resets the pointer that the next line sets.
  StartEvent(block, ZUK_AXPL_EVENT_TASK, value, 0);
  block->list.pointer = pointer;
  block->list.text = text;
  block->list.textLength = TextLength(text);
  return CallExit(status, block, "VHAVATCB");
}

ZUK_API int VHAVAUser(StatusBlock* status, AXPE* block, uint32_t value, const char* userId,
                      const char* text) {
  ZukStatusClear(status);
  if (block == nullptr) return 1;
  StartEvent(block, ZUK_AXPL_EVENT_USER, value, 0);
  PadUserId(block->list.userId, userId);
  block->list.text = text;
  block->list.textLength = TextLength(text);
  return CallExit(status, block, "VHAVAUser");
}

ZUK_API int VHAVASQL(StatusBlock* status, AXPE* block, uint32_t argument1, uint32_t argument2,
                     uint64_t* result, uint32_t number1, uint32_t number2) {
  ZukStatusClear(status);
  if (block == nullptr) return 1;
  StartEvent(block, ZUK_AXPL_EVENT_SQL, argument1, argument2);
  // For this event the text field carries the address of the result and the length field carries a
  // plain number, so neither describes a string.
  block->list.text = result;
  block->list.textLength = number1;
  block->list.thirdNumber = number2;
  if (!CallExit(status, block, "VHAVASQL")) return 0;
  // The exit keeps its answer at offset 64 of its own work block.
  if (block->list.work != nullptr && result != nullptr && argument2 != 1) {
    // Eight bytes are taken, offsets 64 to 71, so the work block must be at least 72 bytes long.
    // When the conditions above fail, nothing is copied here.
    memcpy(result, static_cast<const uint8_t*>(block->list.work) + 64, sizeof *result);
  }
  return 1;
}

ZUK_API int VHAVAMachine(StatusBlock* status, AXPE* block, uint32_t argument1,
                         uint32_t argument2) {
  ZukStatusClear(status);
  if (block == nullptr) return 1;
  StartEvent(block, ZUK_AXPL_EVENT_MACHINE, argument1, argument2);
  // Cleared explicitly, or the exit would be handed the text of the event before.
  block->list.text = nullptr;
  block->list.textLength = 0;
  return CallExit(status, block, "VHAVAMachine");
}

ZUK_API int VHAVAAudit(StatusBlock* status, AXPE* block, uint32_t value, const char* text) {
  ZukStatusClear(status);
  if (block == nullptr) return 1;
  StartEvent(block, ZUK_AXPL_EVENT_AUDIT, value, 0);
  // Null and the empty string look alike to the exit: a null text with length 0.
  bool none = text == nullptr || text[0] == '\0';
  block->list.text = none ? nullptr : text;
  block->list.textLength = none ? 0 : TextLength(text);
  return CallExit(status, block, "VHAVAAudit");
}

// The block is gone afterwards even when the exit refuses; the return value and status then still
// report the refusal.
ZUK_API int VHAVATerminate(StatusBlock* status, AXPE* block) {
  ZukStatusClear(status);
  if (block == nullptr) return 1;
  block->list.function = ZUK_AXPL_TERMINATE;
  int ok = CallExit(status, block, "VHAVATerminate");
  // The module can go only after the call, as the exit's code lies in it, and before the block
  // that holds its handle.
  fpFreeModule(block->moduleHandle);
  StatusBlock st;
  ASMemFree(&st, block);
  return ok;
}

}  // extern "C"

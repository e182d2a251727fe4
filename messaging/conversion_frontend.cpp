// The conversion front end for callers that name CCSIDs (the logger's event forwarder, the
// change-data senders): a converter pair "IBM-<source>" to "IBM-<target>" in the control
// pool, one-call conversions with ICU's own pivot, the pair's release, and the printable
// names of the host Unicode service's return and reason codes. A pair belongs to one thread.
#include <cstdio>
#include <cstring>

#include "messaging/codepage_internal.h"
#include "zuk_log.h"
#include "zuk_task.h"

using namespace zuk::nls;

namespace {

constexpr const char* kMember = "aaacconv";
constexpr uint16_t kEventFlags = 0x8801;
constexpr uint64_t kLargestValue = 0x7FFFFFFFu;  // what one ICU call takes

// An event of the front end, when it passes the log gate and the caller's trace level.
void event(StatusBlock* status, TSK* task, const char* function, uint32_t line,
           uint32_t traceLevel, const char* text) {
  // The severity must reach traceLevel before the gate is asked: severity 4 passes at level 4 and
  // is dropped at level 8.
  if (status->usGenRC < traceLevel || !ZukLogGate(status->usGenRC, status->usFlags)) return;
  VHSysEvent(status, task, function, kMember, line, nullptr, nullptr, "%s", text);
}

// Without a task or a service definition the level is 0xFFFFFFFF, which no 16-bit usGenRC reaches,
// so event() stays silent for such callers.
uint32_t taskTraceLevel(const TSK* task) {
  if (task == nullptr || task->serviceDef == nullptr) return 0xFFFFFFFFu;
  return task->serviceDef->traceLevel;
}

// fnConvertToUTF8's entry and exit lines, at task trace level 1 or less.
void entryExit(TSK* task, const char* text, uint32_t spc) {
  if (task == nullptr || taskTraceLevel(task) > 1) return;
  StatusBlock own;
  ZukStatusSet(&own, 1, kEventFlags, spc, 0, 0);
  event(&own, task, "fnConvertToUTF8", __LINE__, 1, text);
}

// Echoes a status whose severity reaches the task's trace level.
void echo(StatusBlock* status, TSK* task) {
  // Severity 0 is tested apart because at trace level 0 the comparison alone would echo a
  // successful status.
  if (status->usGenRC == 0 || status->usGenRC < taskTraceLevel(task)) return;
  status->usFlags = kEventFlags;
  event(status, task, "fnConvertToUTF8", __LINE__, taskTraceLevel(task), "Status");
}

// The reason code is the index, so numbers without a name need a nullptr to hold their place: the
// gaps at 0 and 5 make KIV_RS_SUB_ACT_TERM reason 6.
const char* const kReasons4[] = {
    nullptr,
    "KIV_RS_TRG_EXH",
    "KIV_RS_INV_HANDLE_NOSET",
    "KIV_RS_INV_HANDLE_SET",
    "KIV_RS_NO_HANDLE",
    nullptr,
    "KIV_RS_SUB_ACT_TERM",
    "KIV_RS_MBC_INCOMPLETE",
    "KIV_RS_CONTINUATION",
    "KIV_RS_STAGE2_FAIL",
    "KIV_RS_WRK_EXH",
    "KIV_RS_SOURCE_LEN_ZERO",
    "KIV_RS_MAL_CHAR_ACT_TERM",
    "KIV_RS_INVALID_COLL_DATA_VER",
    "KIV_RS_INVALID_ALTERNATE_VALUE",
    "KIV_RS_INVALID_NORMALIZATION_VALUE",
    "KIV_RS_LOCALES_AND_UCR_ARE_EXCLUSIVE",
};
const char* const kReasons8[] = {
    nullptr,
    "KIV_RS_PARM_VER",
    "KIV_RS_WRK_BUF_SMALL",
    "KIV_RS_CCSID_NOT_SUPP",
    "KIV_RS_CASE_NOT_SUPP",
    "KIV_RS_SUBCODEPAGE",
    "KIV_RS_TRG_BUF_SMALL",
    "KIV_RS_DDA_BUF_SMALL",
    "KIV_RS_DDA_MIN_SMALL",
    "KIV_RS_INV_NORM_TYPE",
    "KIV_RS_INV_COLL_LEVEL",
    "KIV_RS_NO_SERV_AVAILABLE",
    "KIV_RS_WRK_EXHAUSTED",
    "KIV_RS_TARG_EXHAUSTED",
    "KIV_RS_REAL_EXHAUSTED",
    nullptr,
    "KIV_RS_PROFILE_NOT_FOUND",
    "KIV_RS_UNASSIGNED_CODE_POINT",
    "KIV_RS_STRINGPREP_FAILED_AT",
    "KIV_RS_BIDI_BUFF_INCONSISTENY",
    "KIV_RS_SRC_BUFF_LEN_ZERO",
    "KIV_RS_RS_SRC_BUFF_PTR_NULL",
    "KIV_RS_TRG_BUFF_PTR_NULL",
    "KIV_RS_INVALID_NORM_DATA_VER",
    "KIV_RS_INVALID_COLLATION_KEYWORD_VALUES",
    "KIV_RS_INVALID_UCA_VERSION",
    "KIV_RS_INVALID_CASEFIST_VALUE",
    "KIV_RS_INVALID_LOCALE_INPUT",
    "KIV_RS_TARG_BUFF_LEN_ZERO",
    "KIV_RS_WRK_BUFF_LEN_ZERO",
    "KIV_RS_WRK_BUFF_PTR_NULL",
    "KIV_RS_OVERLAYING_COLLATION_KEYWORD",
    "KIV_RS_INVALID_UNI_VERSION",
};
const char* const kReasons12[] = {nullptr, "KIV_RS_NO_UNI_ENV", "KIV_RS_NO_CONVERSION",
                                  "KIV_RS_DYN_ACTION_FAILED"};

// The range test guards the access. In kReasons4, reason 17 is out of range and reason 5 finds a
// nullptr; both give "unknown", so callers get a printable string.
template <size_t N>
const char* lookUp(const char* const (&table)[N], uint32_t reason) {
  const char* name = reason < N ? table[reason] : nullptr;
  return name != nullptr ? name : "unknown";
}

const char* reason16(uint32_t reason) {
  switch (reason) {
    case 1: return "KIV_RS_INCONSISTENT_UCCB";
    case 2: return "KIV_RS_INCONSISTENT_UCCE";
    case 3: return "KIV_RS_INV_CONVERSION";
    case 4: return "KIV_RS_INCONSISTENT_UCAE";
    case 5: return "KIV_RS_INCONSISTENT_TABLES";
    case 6: return "KIV_RS_INCONSISTENT_UCNE";
    case 7: return "KIV_RS_INCONSISTENT_UCOE";
    case 28: return "KIV_RS_WA_NOT_ALIGNED";
    case 32: return "KIV_RS_TABLE_NOT_ALIGNED";
    default: return "unknown";
  }
}

}  // namespace

extern "C" {

// Returns 1 with the new pair in *handle, or 0 with *handle null once VHNLSInit has failed.
// Whatever *handle held before is overwritten without being released, so an existing pair must go
// through CnvTerm first.
ZUK_API int CnvInit(StatusBlock* status, TSK* task, NlsHandle** handle, uint32_t sourceCcsid,
                    uint32_t targetCcsid, uint32_t traceLevel) {
  ZukStatusClear(status);
  if (handle == nullptr) {
    Fail(status, NLS_RC_OPEN, static_cast<uint32_t>(zuk::icu::kIllegalArgument), 0);
    return 0;
  }
  char client[16];
  char server[16];
  // Sixteen bytes are just enough: four for "IBM-", up to eleven for a negative 32-bit number and
  // one for the zero byte. CCSID 1208 gives "IBM-1208".
  std::snprintf(client, sizeof client, "IBM-%i", static_cast<int>(sourceCcsid));
  // The target becomes the server side and the source the client side; CnvConvert relies on this
  // when it converts from ClientCnv to ServerCnv.
  std::snprintf(server, sizeof server, "IBM-%i", static_cast<int>(targetCcsid));
  *handle = VHNLSInit(status, server, client, NLS_SETTING_CONFIGURED, NLS_SETTING_CONFIGURED,
                      NLS_SETTING_CONFIGURED, NLS_SETTING_CONFIGURED, ZukControlPool());
  if (*handle != nullptr) return 1;
  status->usFlags = kEventFlags;
  event(status, task, "CnvInit", __LINE__, traceLevel, "VHNLSInit failed");
  return 0;
}

ZUK_API int CnvConvert(StatusBlock* status, TSK* task, NlsHandle** handle, const void* source,
                       uint64_t sourceLength, void* destination, uint64_t destinationLength,
                       uint64_t* outputLength, uint32_t traceLevel) {
  ZukStatusClear(status);
  if (outputLength != nullptr) *outputLength = 0;
  NlsHandle* h = handle != nullptr ? *handle : nullptr;
  // A null source is accepted with length 0, but the destination must be present even when its
  // length is 0.
  if (h == nullptr || !HasConverters(h) || (source == nullptr && sourceLength != 0) ||
      destination == nullptr || sourceLength > kLargestValue ||
      destinationLength > kLargestValue) {
    Fail(status, NLS_RC_DECODE, static_cast<uint32_t>(zuk::icu::kIllegalArgument), 0);
    event(status, task, "CnvConvert", __LINE__, traceLevel, "Invalid conversion arguments");
    return 0;
  }
  char* target = static_cast<char*>(destination);
  const char* src = source != nullptr ? static_cast<const char*>(source) : "";
  zuk::icu::UErrorCode err = zuk::icu::kZeroError;
  // ICU takes the target converter first, then the source converter. Null pivot pointers select
  // its internal buffer, which it allows only with flush set. With reset and flush both 1, no
  // state carries over, so a character must not be split across two calls.
  Icu(h)->convertEx(ServerCnv(h), ClientCnv(h), &target, target + destinationLength, &src,
                    src + sourceLength, nullptr, nullptr, nullptr, nullptr, 1, 1, &err);
  const uint64_t written = static_cast<uint64_t>(target - static_cast<char*>(destination));
  if (outputLength != nullptr) *outputLength = written;
  // This test must precede Failed, since ICU counts overflow among its failures. The call returns
  // 1 with the bytes that fitted, so callers must look at the status to notice truncation.
  if (zuk::icu::Overflowed(err)) {
    ZukStatusSet(status, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, NLS_RC_TRUNCATED,
                 static_cast<uint32_t>(err), static_cast<uint32_t>(written));
    return 1;
  }
  if (zuk::icu::Failed(err)) {
    Fail(status, NLS_RC_DECODE, static_cast<uint32_t>(err), 0);
    event(status, task, "CnvConvert", __LINE__, traceLevel, "Conversion failed");
    return 0;
  }
  return 1;
}

// Returns 1 on each path, so a problem in VHNLSTerm can show only in the status. The caller's
// pointer is nulled before the release, so a second call with the same variable releases nothing.
ZUK_API int CnvTerm(StatusBlock* status, TSK* task, NlsHandle** handle, uint32_t traceLevel) {
  (void)task, (void)traceLevel;
  ZukStatusClear(status);
  if (handle == nullptr) return 1;
  NlsHandle* h = *handle;
  *handle = nullptr;
  if (h != nullptr) VHNLSTerm(status, h);
  return 1;
}

ZUK_API const char* CnvGetStringForCC(uint32_t returnCode) {
  switch (returnCode) {
    case 0: return "KIV_RC_OK";
    case 4: return "KIV_RC_WARN";
    case 8: return "KIV_RC_USER_ERR";
    case 12: return "KIV_RC_ENV_ERR";
    case 16: return "KIV_RC_SYS_ERR";
    default: return "unknown";
  }
}

// The return code picks the table because reason numbers repeat: reason 1 is KIV_RS_TRG_EXH under
// 4, KIV_RS_PARM_VER under 8, KIV_RS_NO_UNI_ENV under 12 and KIV_RS_INCONSISTENT_UCCB under 16.
ZUK_API const char* CnvGetStringForRC(uint32_t returnCode, uint32_t reasonCode) {
  switch (returnCode) {
    case 0: return reasonCode == 0 ? "KIV_RS_OK" : "unknown";
    case 4: return lookUp(kReasons4, reasonCode);
    case 8: return lookUp(kReasons8, reasonCode);
    case 12: return lookUp(kReasons12, reasonCode);
    case 16: return reason16(reasonCode);
    default: return "unknown";
  }
}

// The pair in *handle decides the target encoding, whatever the name says.
ZUK_API int fnConvertToUTF8(StatusBlock* status, TSK* task, NlsHandle** handle,
                            const void* source, uint32_t sourceLength, void* destination,
                            uint32_t destinationLength) {
  if (status == nullptr) return 0;
  entryExit(task, "Entry", 0xFFFFFFFCu);
  echo(status, task);
  ZukStatusClear(status);
  int rc = 0;
  if (handle != nullptr && *handle != nullptr && destination != nullptr) {
    // The byte count is not handed back, so the zero fill marks the end of output shorter than the
    // buffer; output that fills it has no zero behind it. The fill runs before the source is read,
    // so the two buffers must not overlap.
    std::memset(destination, 0, destinationLength);
    uint64_t written = 0;
    rc = CnvConvert(status, task, handle, source, sourceLength, destination, destinationLength,
                    &written, taskTraceLevel(task));
  }
  echo(status, task);
  entryExit(task, "Exit", 0xFFFFFFFDu);
  return rc;
}

}  // extern "C"

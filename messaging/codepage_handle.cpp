// The life of an NlsHandle: VHNLSInit opens the two ICU converters of a connection and sets
// the handle's flags from the converter names, VHNLSTerm closes them and gives the storage
// back. ICU itself stays loaded; nothing here cleans it up.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "messaging/codepage_internal.h"

namespace zuk::nls {
namespace {

// Builds a conversion handle from storage of one caller-given pool and takes it apart again.
// VHNLSInit zeroes the handle, then adds the work storage, the ICU functions, both converters, the
// name copies, the flags, a bidirectional object where the flags ask for one, and last the decode
// table. A step that fails once the handle exists ends in release, the same routine VHNLSTerm
// uses, which takes a null field to mean nothing was opened there. Handles own their converters
// but share the function table that icu::Load returns.
const char* const kArabic[] = {"ibm-1256", "IBM-1256", "ibm-1089", "IBM-1089",
                               "ibm-864",  "IBM-864",  "ibm-5352", "IBM-5352"};
const char* const kHebrew[] = {"ibm-1255", "IBM-1255", "ibm-856",  "IBM-856",  "ibm-916",
                               "IBM-916",  "ibm-862",  "IBM-862",  "ibm-5351", "IBM-5351",
                               "ibm-9447", "IBM-9447", "ibm-867",  "IBM-867"};
// Upper case only, since the client name is folded before the search. UTF-16 is listed as well, so
// such a client gets the same flags as a UTF-8 one.
const char* const kUtf8[] = {"UTF-8",     "IBM-1208",      "IBM-1209",          "IBM-5304",
                             "IBM-5305",  "IBM-13496",     "IBM-13497",         "IBM-17592",
                             "IBM-17593", "WINDOWS-65001", "CP1208",            "X-UTF_8J",
                             "UNICODE-1-1-UTF-8", "UNICODE-2-0-UTF-8", "UTF-16"};

// Finds a listed name anywhere inside the given one, case-sensitively, so a longer name such as
// ibm-1255_P100-1995 still matches ibm-1255.
template <size_t N>
bool containsAny(const std::string& name, const char* const (&list)[N]) {
  for (const char* s : list) {
    if (name.find(s) != std::string::npos) return true;
  }
  return false;
}

bool digits93or13(char a, char b) { return (a == '9' || a == '1') && b == '3'; }

// ibm-930, IBM-1390, cp939, 1399 and the like: the Japanese mixed code pages whose SQL text
// needs the lower-case repair.
bool is930Kind(const std::string& s) {
  // Only the first two digits of the number count: ibm-930 has '9' and '3' at positions 4 and 5,
  // IBM-1390 has '1' and '3'. The size checks keep each index inside the string.
  if (s.size() >= 6 && s[3] == '-' && digits93or13(s[4], s[5])) return true;
  if (s.size() >= 4 && (s[0] == 'c' || s[0] == 'C') && digits93or13(s[2], s[3])) return true;
  return s.size() >= 2 && digits93or13(s[0], s[1]);
}

// The configuration's value of a setting (TEXT PRESENTATION, TEXT ORIENTATION, SYMMETRIC
// SWAPPING, SHAPING). Until the process publishes a configuration record every one is 0.
uint64_t configured(uint64_t value) { return value == NLS_SETTING_CONFIGURED ? 0 : value; }

// Copies the terminating zero too. The pool's own status is dropped, so a null result has to be
// reported by the caller.
char* poolCopy(NlsHandle* h, const std::string& s) {
  StatusBlock ignored;
  auto* p = static_cast<char*>(ASPoolAlloc(&ignored, h->pool, s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void poolFree(NlsHandle* h, void* p) {
  if (p == nullptr) return;
  StatusBlock ignored;
  ASPoolFree(&ignored, h->pool, p);
}

// Gives back everything of a handle, closing what ICU opened for it.
void release(NlsHandle* h) {
  const icu::Api* api = Icu(h);
  if (api != nullptr) {
    if (h->bidi != nullptr) api->bidiClose(Bidi(h));
    if (h->clientConverter != nullptr) api->close(ClientCnv(h));
    if (h->serverConverter != nullptr) api->close(ServerCnv(h));
  }
  poolFree(h, h->work);
  poolFree(h, h->serverName);
  poolFree(h, h->clientName);
  poolFree(h, h);
}

// Entries are stored by position, convertEx at 0 up to bidiGetDirection at 9, so reordering them
// changes which function a given index yields.
void copyEntries(NlsHandle* h, const icu::Api* api) {
  void* const entries[10] = {
      reinterpret_cast<void*>(api->convertEx),     reinterpret_cast<void*>(api->fromUnicode),
      reinterpret_cast<void*>(api->toUnicode),     reinterpret_cast<void*>(api->shapeArabic),
      reinterpret_cast<void*>(api->bidiOpen),      reinterpret_cast<void*>(api->bidiSetPara),
      reinterpret_cast<void*>(api->bidiWriteReordered), reinterpret_cast<void*>(api->bidiClose),
      reinterpret_cast<void*>(api->bidiSetInverse), reinterpret_cast<void*>(api->bidiGetDirection)};
  std::memcpy(h->entry, entries, sizeof entries);
}

// Opens a converter; on failure formats and logs the message of the side that failed.
icu::UConverter* openConverter(StatusBlock* status, NlsHandle* h, const icu::Api* api,
                               const std::string& name, const char* side) {
  icu::UErrorCode err = icu::kZeroError;
  icu::UConverter* cnv = api->open(name.c_str(), &err);
  // ICU warnings are negative codes and do not count as failure, so a converter opened with a
  // warning is kept.
  if (cnv != nullptr && !icu::Failed(err)) return cnv;
  if (cnv != nullptr) api->close(cnv);
  Fail(status, NLS_RC_OPEN, static_cast<uint32_t>(err), 0);
  // The message is built in the handle's work buffer, which must therefore exist before any
  // converter is opened. The kWorkSize limit cuts a long name before it reaches the decode table
  // behind.
  auto* text = static_cast<char*>(h->work);
  std::snprintf(text, kWorkSize, "%s converter name(%s) UErrorCode(%p)", side, name.c_str(),
                reinterpret_cast<void*>(static_cast<intptr_t>(err)));
  LogText(status, "VHNLSInit", __LINE__, text);
  return nullptr;
}

// Opens the converters and the bidirectional object; false with the status filled.
bool openConverters(StatusBlock* status, NlsHandle* h, const std::string& server,
                    const std::string& client) {
  const icu::Api* api = icu::Load(status);
  if (api == nullptr) return false;
  // Set before the first converter is opened, since release closes converters only through this
  // pointer.
  h->library = api;
  copyEntries(h, api);
  h->serverConverter = openConverter(status, h, api, server, "Server");
  if (h->serverConverter == nullptr) return false;
  h->maxCharSize = static_cast<uint16_t>(api->getMaxCharSize(ServerCnv(h)));
  icu::UErrorCode err = icu::kZeroError;
  int32_t ccsid = api->getCCSID(ServerCnv(h), &err);
  // A code page for which ICU reports an error or a negative number is recorded as 0 and does not
  // fail the opening.
  h->serverCcsid = icu::Failed(err) || ccsid < 0 ? 0 : static_cast<uint64_t>(ccsid);
  h->clientConverter = openConverter(status, h, api, client, "Client");
  if (h->clientConverter == nullptr) return false;
  api->setFallback(ClientCnv(h), 1);
  h->serverName = poolCopy(h, server);
  h->clientName = poolCopy(h, client);
  // One copy may have succeeded; it stays in the handle and release frees it.
  if (h->serverName == nullptr || h->clientName == nullptr) {
    Fail(status, NLS_RC_STORAGE, 0, 0);
    return false;
  }
  h->flags = ZukNlsFlagsForNames(server.c_str(), client.c_str());
  if (h->flags & NLS_FLAG_BIDI) {
    if (h->flags & NLS_FLAG_ARABIC) {
      // ICU functions return at once when handed a failed code, so an error left by getCCSID would
      // suppress this call. Characters the Arabic client code page lacks then become a blank.
      err = icu::kZeroError;
      api->setSubstChars(ClientCnv(h), " ", 1, &err);
    }
    h->bidi = api->bidiOpen();
    if (h->bidi == nullptr) {
      Fail(status, NLS_RC_STORAGE, 0, 0);
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace zuk::nls

using namespace zuk::nls;

extern "C" {

// The client decides first; the server name is looked at only when the client is neither Arabic
// nor Hebrew. Client ibm-1256 gives BIDI and ARABIC; server ibm-930 with client utf-8 gives 930
// plus HEBREW, ARABIC and UTF8. A null name counts as empty.
ZUK_API uint64_t ZukNlsFlagsForNames(const char* serverName, const char* clientName) {
  std::string server = serverName != nullptr ? serverName : "";
  std::string client = clientName != nullptr ? clientName : "";
  uint64_t flags = 0;
  if (containsAny(client, kArabic)) {
    flags = NLS_FLAG_BIDI | NLS_FLAG_ARABIC;
  } else if (containsAny(client, kHebrew)) {
    flags = NLS_FLAG_BIDI | NLS_FLAG_HEBREW;
  } else if (is930Kind(server)) {
    flags = NLS_FLAG_930;
  }
  std::string upper = client;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (containsAny(upper, kUtf8)) flags |= NLS_FLAG_HEBREW | NLS_FLAG_ARABIC | NLS_FLAG_UTF8;
  return flags;
}

ZUK_API NlsHandle* VHNLSInit(StatusBlock* status, const char* serverName, const char* clientName,
                             uint64_t presentation, uint64_t orientation, uint64_t swapping,
                             uint64_t shaping, PoolHeader* pool) {
  ZukStatusClear(status);
  StatusBlock ignored;
  auto* h = pool != nullptr
                ? static_cast<NlsHandle*>(ASPoolAlloc(&ignored, pool, sizeof(NlsHandle)))
                : nullptr;
  if (h == nullptr) {
    Fail(status, NLS_RC_STORAGE, 0, 0);
    return nullptr;
  }
  std::memset(h, 0, sizeof *h);
  h->pool = pool;
  std::string server = serverName != nullptr ? serverName : "";
  std::string client = clientName != nullptr ? clientName : "";
  // With both names empty the handle is returned without converters, work storage or flags, and
  // its settings stay 0.
  if (server.empty() && client.empty()) return h;
  h->work = ASPoolAlloc(&ignored, pool, kWorkAllocation);
  if (h->work == nullptr) {
    Fail(status, NLS_RC_STORAGE, 0, 0);
    release(h);
    return nullptr;
  }
  // Zeroing also leaves the decode table marked as not built.
  std::memset(h->work, 0, kWorkAllocation);
  if (!openConverters(status, h, server, client)) {
    release(h);
    return nullptr;
  }
  // Needs the open converters and the flags, which decide whether a table applies.
  BuildDecodeTable(h);
  h->presentation = configured(presentation);
  h->orientation = configured(orientation);
  h->swapping = configured(swapping);
  h->shaping = configured(shaping);
  return h;
}

// Accepts null and returns 1 in every case. It does not take the handle's lock, so no other thread
// may still be using the handle.
ZUK_API int VHNLSTerm(StatusBlock* status, NlsHandle* handle) {
  ZukStatusClear(status);
  if (handle != nullptr) release(handle);
  return 1;
}

}  // extern "C"

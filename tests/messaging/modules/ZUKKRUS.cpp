// A recording transport module for the tests, bound to the addresses of protocol code 0 (first
// character K), whose real module lies outside the system. Each of its eleven entries records
// the request it gets and answers as the test scripted; opens and closes keep real session
// entries, so that the VC routines find the sessions they name.
#include <cstring>
#include <mutex>

#include "zuk_tcmodule.h"

namespace {

constexpr int kCodes = 19;

struct Script {
  int rc = 1;
  bool withStatus = false;
  StatusBlock status{};
  uint64_t kind = ZUK_EV_DATA;
  uint64_t count = 0;
  uint64_t session = 0;
  uint64_t word = 0;
  uint64_t ext4 = 0;
};

struct Record {
  std::mutex m;
  VcRequest last[kCodes]{};
  int calls[kCodes]{};
  Script script[kCodes];
};

Record& rec() {
  static Record r;
  return r;
}

// Records the request and gives the script of its code.
Script note(const VcRequest* r) {
  uint64_t code = r->ulCode < kCodes ? r->ulCode : 0;
  std::lock_guard g(rec().m);
  rec().last[code] = *r;
  ++rec().calls[code];
  return rec().script[code];
}

int answer(const Script& s, VcRequest* r) {
  if (s.withStatus) r->status = s.status;
  return s.rc;
}

}  // namespace

extern "C" {

// Forgets every record and script.
ZUK_API void RecReset(void) {
  std::lock_guard g(rec().m);
  for (int i = 0; i < kCodes; ++i) {
    std::memset(&rec().last[i], 0, sizeof(VcRequest));
    rec().calls[i] = 0;
    rec().script[i] = Script{};
  }
}

// The last request of a code; returns how many came.
ZUK_API int RecLast(uint64_t code, VcRequest* out) {
  if (code >= kCodes) return 0;
  std::lock_guard g(rec().m);
  if (out != nullptr) *out = rec().last[code];
  return rec().calls[code];
}

// How the entry of a code answers from now on: its result, a status (or null), and for the
// receives the kind, count and session, for accept and take the new session, for extended
// receives word 4.
ZUK_API void RecScript(uint64_t code, int rc, const StatusBlock* status, uint64_t kind,
                       uint64_t count, uint64_t session, uint64_t word, uint64_t ext4) {
  if (code >= kCodes) return;
  std::lock_guard g(rec().m);
  Script& s = rec().script[code];
  s.rc = rc;
  s.withStatus = status != nullptr;
  if (status != nullptr) s.status = *status;
  s.kind = kind;
  s.count = count;
  s.session = session;
  s.word = word;
  s.ext4 = ext4;
}

ZUK_API int TCInit(SRV*, VcRequest* r) { return answer(note(r), r); }
ZUK_API int TCTerm(SRV*, VcRequest* r) { return answer(note(r), r); }
ZUK_API int TCGive(SRV*, VcRequest* r) { return answer(note(r), r); }
ZUK_API int TCInfo(SRV*, VcRequest* r) { return answer(note(r), r); }

ZUK_API int TCOpen(SRV* srv, VcRequest* r) {
  Script s = note(r);
  if (s.rc != 1) return answer(s, r);
  uint64_t slot = 0;
  if (!GetSessEntry(&r->status, srv, r, &slot)) return 0;
  r->ulSession = slot;
  r->ulOptions |= 0x8000;  // a module may change the options word
  return answer(s, r);
}

ZUK_API int TCClose(SRV* srv, VcRequest* r) {
  Script s = note(r);
  uint64_t slot = r->ulSession;
  StatusBlock st;
  RelSessEntry(&st, srv, &slot);
  return answer(s, r);
}

ZUK_API int TCAccept(SRV*, VcRequest* r) {
  Script s = note(r);
  r->ulWord = s.word != 0 ? s.word : r->ulSession;
  return answer(s, r);
}

ZUK_API int TCTake(SRV*, VcRequest* r) {
  Script s = note(r);
  r->ulWord = s.word;
  return answer(s, r);
}

ZUK_API int TCGet(SRV*, VcRequest* r) {
  Script s = note(r);
  r->ulKind = s.kind;
  r->ulCount = s.count;
  r->ulExt[3] = s.ext4;
  return answer(s, r);
}

ZUK_API int TCGetAny(SRV*, VcRequest* r) {
  Script s = note(r);
  r->ulKind = s.kind;
  r->ulCount = s.count;
  r->ulSession = s.session;
  return answer(s, r);
}

ZUK_API int TCPut(SRV*, VcRequest* r) {
  Script s = note(r);
  r->ulCount = s.count != 0 ? s.count : r->ulLength;
  return answer(s, r);
}

}  // extern "C"

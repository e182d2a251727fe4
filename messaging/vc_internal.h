// Internal interface of the transport layer: the status conventions of the VC routines, the
// service registry's own routines (create, delete, validate) and the binding of modules, shared
// by the files of messaging/ that implement them. Nothing here is exported.
#ifndef ZUK_MESSAGING_VC_INTERNAL_H
#define ZUK_MESSAGING_VC_INTERNAL_H

#include <cstdint>

#include "zuk_transport.h"

namespace zuk::vc {

constexpr uint16_t kFlagsEntry = 1;  // usFlags of the VC routines' statuses
constexpr uint64_t kMaxSessions = 1u << 20;  // a larger session count cannot be served

inline uint64_t load(const uint64_t* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
inline void store(uint64_t* w, uint64_t v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }
inline SES* loadSlot(SES* const* s) { return __atomic_load_n(s, __ATOMIC_ACQUIRE); }
inline void storeSlot(SES** s, SES* v) { __atomic_store_n(s, v, __ATOMIC_RELEASE); }

// usGenRC 0, usFlags 1, the rest 0: the state on entry of every VC routine.
inline void enter(StatusBlock* st) { ZukStatusSet(st, 0, kFlagsEntry, 0, 0, 0); }
// usGenRC 12, usFlags 1 and the reason.
inline int fail(StatusBlock* st, uint32_t spcRC, uint32_t d0 = 0, uint32_t d1 = 0) {
  ZukStatusSet(st, ZUK_RC_SEVERE, kFlagsEntry, spcRC, d0, d1);
  return 0;
}

// Splits an address at '/' into 8 parts of 64 characters (a part in double quotes keeps its
// slashes and loses the quotes). Refuses, without writing past the area, more than 8 parts or
// a part longer than 64 characters: returns 0 with the reason (ZUK_VC_SPLIT_*) and part index.
int splitAddress(const char* text, char parts[ZUK_VC_PARTS][ZUK_VC_PART_SIZE], uint32_t* why,
                 uint32_t* index);

// Registry (vc_registry.cpp).
int createServEntry(StatusBlock* st, uint64_t* handle, const char* address,
                    const uint64_t* options, const uint64_t* sessions, const char* tableName);
int deleteServEntry(StatusBlock* st, uint64_t* handle);
// The entry of a handle when it names a live service entry, else null; never dereferences a
// value that is not one.
SRV* liveService(uint64_t handle);

// Binding (vc_binding.cpp).
int loadMappingLayer(StatusBlock* st, SRV* srv);
int unloadMappingLayer(StatusBlock* st, SRV* srv);
void stopServiceTask(SRV* srv);

// Sessions (vc_sessions.cpp): empties a slot whatever its entry's use count and frees the entry.
void dropSlot(SRV* srv, uint64_t slot);
// Frees what the message API and VCOpen hung on a session: buffer control block, ext word.
void freeSessionBlocks(SES* ses);

// The request block of a call: zeroed, with the code, the service's options and the status a
// module that succeeds without touching it hands back.
inline VcRequest request(uint64_t code, const SRV* srv) {
  VcRequest r{};
  r.ulCode = code;
  r.ulOptions = srv != nullptr ? srv->ulOptions : 0;
  enter(&r.status);
  return r;
}

}  // namespace zuk::vc

#endif

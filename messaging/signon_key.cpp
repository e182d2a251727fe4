// The process's sign-on key and the pass-through credential functions. The key comes from
// the "SIGNON KEY" setting, which the configuration hands in; there is no built-in value, so
// a sign-on without a configured key fails instead of using a key everyone knows.
#include <cstring>
#include <mutex>

#include "zuk_cipher.h"

namespace {

std::mutex g_keyLock;
// A first byte of zero means that no key is set. The extra byte keeps the longest key terminated.
char g_key[ZUK_SIGNON_KEY_MAX + 1] = {};

void refuse(StatusBlock* status, uint32_t spc) {
  ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, spc, 0, 0);
}

// *capacity is the room on entry and the copied length on success; a refusal leaves it unchanged.
// Length 0 succeeds even with null buffers, and memmove lets input and output overlap.
int copyThrough(const void* input, const uint32_t* inputLength, void* output,
                uint32_t* capacity) {
  if (inputLength == nullptr || capacity == nullptr) return 0;
  if (*inputLength > *capacity) return 0;
  if (*inputLength != 0) {
    if (input == nullptr || output == nullptr) return 0;
    std::memmove(output, input, *inputLength);
  }
  *capacity = *inputLength;
  return 1;
}

}  // namespace

extern "C" {

ZUK_API int VHSetSignonKey(StatusBlock* status, const char* key) {
  ZukStatusClear(status);
  // Looking one byte past the maximum tells a key of full length from one that is too long,
  // without reading further.
  size_t n = key == nullptr ? 0 : strnlen(key, ZUK_SIGNON_KEY_MAX + 1);
  if (n == 0 || n > ZUK_SIGNON_KEY_MAX) {
    refuse(status, ZUK_SPCRC_SIGNON_KEY_INVALID);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_keyLock);
  // Wiping first removes the tail of a longer old key and supplies the zero byte, since memcpy
  // copies only the n key characters.
  ZukWipe(g_key, sizeof g_key);
  std::memcpy(g_key, key, n);
  return 1;
}

// key9 must have room for ZUK_SIGNON_KEY_MAX + 1 bytes, since the whole array is copied.
ZUK_API int VHGetSignonKey(StatusBlock* status, char* key9) {
  ZukStatusClear(status);
  std::lock_guard<std::mutex> g(g_keyLock);
  if (g_key[0] == '\0' || key9 == nullptr) {
    refuse(status, key9 == nullptr ? ZUK_SPCRC_SIGNON_KEY_INVALID : ZUK_SPCRC_SIGNON_KEY_MISSING);
    return 0;
  }
  std::memcpy(key9, g_key, sizeof g_key);
  return 1;
}

ZUK_API void VHClearSignonKey(void) {
  std::lock_guard<std::mutex> g(g_keyLock);
  ZukWipe(g_key, sizeof g_key);
}

// VHGetSignonKey takes g_keyLock itself, and that mutex is not recursive, so it must not be held
// here. Encryption uses a stack copy of the key, wiped whether or not it succeeded.
ZUK_API int VHSignonEncrypt(StatusBlock* status, uint8_t* data, int16_t length) {
  char key[ZUK_SIGNON_KEY_MAX + 1];
  if (!VHGetSignonKey(status, key)) return 0;
  int ok = EncryptData(key, data, length);
  ZukWipe(key, sizeof key);
  if (!ok) ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, 0, 0, 0);
  return ok;
}

ZUK_API int secEncrypt(void* unused, const void* input, const uint32_t* inputLength,
                       void* output, uint32_t* capacity) {
  (void)unused;
  return copyThrough(input, inputLength, output, capacity);
}

ZUK_API int secDecrypt(void* unused, const void* input, const uint32_t* inputLength,
                       void* output, uint32_t* capacity) {
  (void)unused;
  return copyThrough(input, inputLength, output, capacity);
}

ZUK_API int secSetKey(void) { return 1; }

}  // extern "C"

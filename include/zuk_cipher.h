/* The sign-on cipher: a block cipher with the structure of DES whose rounds 2 to 16 use
   all-zero round keys, applied in place to 8-byte blocks (no chaining). It only obscures a
   password on the wire; the link itself must be protected. The process's sign-on key is a
   setting ("SIGNON KEY") with no built-in value, handed in with VHSetSignonKey. The
   pass-through functions secEncrypt, secDecrypt and secSetKey transform nothing. */
#ifndef ZUK_CIPHER_H
#define ZUK_CIPHER_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

#define ZUK_SIGNON_BLOCK 8
#define ZUK_SIGNON_KEY_MAX 8 /* characters of a key text that are used */

/* Refusals of VHSetSignonKey and VHGetSignonKey (usGenRC 8). */
#define ZUK_SPCRC_SIGNON_KEY_MISSING 0x00650020u /* no key has been set */
#define ZUK_SPCRC_SIGNON_KEY_INVALID 0x00650021u /* empty, or longer than 8 characters */

/* Enciphers (deciphers) max(1, length / 8) blocks of data in place with the key text (its
   first 8 characters, padded with zero bytes), then stores 0 at data[length]; the buffer
   holds max(8, length) + 1 bytes. Returns 1; 0 (nothing touched) for a null argument or a
   length that is negative or not a multiple of 8. */
ZUK_API int EncryptData(const char* key, uint8_t* data, int16_t length);
ZUK_API int DecryptData(const char* key, uint8_t* data, int16_t length);

/* The process's sign-on key: 1 to 8 characters. VHGetSignonKey copies it with a NUL into
   key9; VHClearSignonKey wipes it. */
ZUK_API int VHSetSignonKey(StatusBlock* status, const char* key);
ZUK_API int VHGetSignonKey(StatusBlock* status, char* key9);
ZUK_API void VHClearSignonKey(void);
/* EncryptData with the process's sign-on key; 0 with ZUK_SPCRC_SIGNON_KEY_MISSING when none
   is set, or with usGenRC 8 and SpcRC 0 for a refused length. */
ZUK_API int VHSignonEncrypt(StatusBlock* status, uint8_t* data, int16_t length);

/* Zeroes memory in a way the compiler keeps (for passwords and keys after use). */
ZUK_API void ZukWipe(void* address, uint64_t length);

/* Copies the input to the output when its length fits the capacity, then stores the length
   in *capacity and returns 1; otherwise 0 and nothing changes. */
ZUK_API int secEncrypt(void* unused, const void* input, const uint32_t* inputLength,
                       void* output, uint32_t* capacity);
ZUK_API int secDecrypt(void* unused, const void* input, const uint32_t* inputLength,
                       void* output, uint32_t* capacity);
ZUK_API int secSetKey(void);

ZUK_END_DECLS

#endif

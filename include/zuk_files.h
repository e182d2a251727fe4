/* Files and directory listing: the LD functions over a block LdFile that wraps a buffered
   stream, with 64-bit positions, optional page addressing, size limits and temporary files,
   and VHDirList, which lists a directory's file names as 8-character slots. Reason codes
   carry component 2 (ZUK_COMP_FILES); every function clears the status with usFlags 2. */
#ifndef ZUK_FILES_H
#define ZUK_FILES_H

#include <stdio.h>

#include "zuk_platform.h"
#include "zuk_storage.h"

ZUK_BEGIN_DECLS

struct TSK;

/* Open bits of LDfopen and LDfcreate. */
#define LD_OPEN_CREATE 0x01u   /* "w+": create or truncate, read and write */
#define LD_OPEN_UPDATE 0x02u   /* "r+": an existing file, read and write */
#define LD_OPEN_RECORD 0x08u   /* record mode: refused (reason 0x0A) */
#define LD_OPEN_BINARY 0x20u   /* binary; without it a text stream */
#define LD_OPEN_APPEND 0x40u   /* "ab" whatever else is given */
#define LD_OPEN_NOSTREAM 0x80u /* the stream is not opened (the open fails) */
#define LD_OPEN_PRIVATE 0x100u /* a new file is made 0600; a symbolic link or anything but a
                                  regular file at the name is refused (ELOOP, EINVAL) */

/* The name field holds at most this many characters and a NUL; longer names are refused. */
#define LD_NAME_MAX 111u

/* Reasons (SpcRC = 0x20000 + reason). */
#define LD_RSN_CLOSE 0x01u
#define LD_RSN_EOF 0x02u
#define LD_RSN_OPEN 0x07u
#define LD_RSN_READ 0x08u
#define LD_RSN_WRITE 0x09u
#define LD_RSN_RECORD_MODE 0x0Au
#define LD_RSN_GETS 0x0Bu
#define LD_RSN_PRINTF 0x0Cu
#define LD_RSN_TELL 0x0Du
#define LD_RSN_SEEK 0x0Eu
#define LD_RSN_FLUSH 0x0Fu
#define LD_RSN_GETC 0x10u
#define LD_RSN_NOT_FOUND 0x13u
#define LD_RSN_LOCATE 0x16u
#define LD_RSN_RECORD_OP 0x17u

/* The formatted area of LDfprintf: a longer text is cut to this many characters. */
#define LD_PRINTF_MAX 2048

/* Special handles accepted in place of a block (and, as name pointers, by LDfopen). */
#define LD_HANDLE_STDIN ((void*)(uintptr_t)1)
#define LD_HANDLE_STDOUT ((void*)(uintptr_t)2)
#define LD_HANDLE_STDERR ((void*)(uintptr_t)3)

/* Bits of LdFile.modeBits (the block's own record of how its stream was opened). */
#define LD_MODE_TEXT 0x01u     /* text stream: a CR before an LF is dropped on reading */
#define LD_MODE_STANDARD 0x02u /* the stream is the process's stdin, stdout or stderr */

typedef struct LdFile {
  FILE* stream;         /* 0: null for a temporary block not yet created */
  uint64_t reserved0;   /* 8 */
  char name[112];       /* 16: NUL-terminated; a generated name for temporary files */
  uint64_t temporary;   /* 128: 1 for a block of LDtmpfile */
  uint64_t reserved1;   /* 136 */
  uint64_t position;    /* 144: byte position as the block last knew it */
  uint64_t pageSize;    /* 152 */
  uint64_t pageSwitch;  /* 160: page addressing when this and pageSize are non-zero */
  GTID logTask;         /* 168: filled before a log line about the file */
  uint64_t callerWord;  /* 184: the word given to LDtmpfile */
  uint64_t reserved2;   /* 192 */
  uint8_t reserved3[32];/* 200 */
  uint64_t largeFile;   /* 232: 1 or more allows positions of 2 GB and beyond */
  uint64_t modeBits;    /* 240: LD_MODE_* */
} LdFile;

ZUK_STATIC_ASSERT(offsetof(LdFile, name) == 16, "LdFile name");
ZUK_STATIC_ASSERT(offsetof(LdFile, temporary) == 128, "LdFile temporary flag");
ZUK_STATIC_ASSERT(offsetof(LdFile, position) == 144, "LdFile tracked position");
ZUK_STATIC_ASSERT(offsetof(LdFile, pageSize) == 152, "LdFile page size");
ZUK_STATIC_ASSERT(offsetof(LdFile, logTask) == 168, "LdFile log task id");
ZUK_STATIC_ASSERT(offsetof(LdFile, callerWord) == 184, "LdFile caller word");
ZUK_STATIC_ASSERT(offsetof(LdFile, largeFile) == 232, "LdFile large-file word");
ZUK_STATIC_ASSERT(sizeof(LdFile) == 248, "LdFile size");

/* A handle is an LdFile*, LD_HANDLE_STDOUT, LD_HANDLE_STDERR, stdout or stderr. */
ZUK_API LdFile* LDfopen(StatusBlock* status, const char* name, uint32_t openBits,
                        uint64_t pageSize, uint64_t pageSwitch);
ZUK_API LdFile* LDfcreate(StatusBlock* status, const char* name, uint64_t unused,
                          uint32_t openBits);
ZUK_API int32_t LDfclose(StatusBlock* status, void* handle);
ZUK_API uint64_t LDfread(StatusBlock* status, void* buffer, uint64_t itemSize,
                         uint64_t itemCount, void* handle);
ZUK_API char* LDfgets(StatusBlock* status, char* buffer, int32_t size, void* handle);
ZUK_API int32_t LDfgetc(StatusBlock* status, void* handle);
ZUK_API uint64_t LDfwrite(StatusBlock* status, const void* buffer, uint64_t itemSize,
                          uint64_t itemCount, void* handle);
ZUK_API int32_t LDfprintf(StatusBlock* status, void* handle, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ZUK_API int64_t LDftell(StatusBlock* status, void* handle);
/* origin: 1 current, 2 end, any other value the start. */
ZUK_API int32_t LDfseek(StatusBlock* status, void* handle, int64_t offset, uint32_t origin);
ZUK_API void LDrewind(StatusBlock* status, void* handle);
ZUK_API int32_t LDfeof(StatusBlock* status, void* handle);
ZUK_API int32_t LDferror(StatusBlock* status, void* handle);
ZUK_API int32_t LDfflush(StatusBlock* status, void* handle);
ZUK_API int32_t LDfrename(StatusBlock* status, const char* oldName, const char* newName);
ZUK_API int32_t LDfdelete(StatusBlock* status, const char* name);
ZUK_API int32_t LDfinfo(StatusBlock* status, void* unused, const char* name);
ZUK_API LdFile* LDtmpfile(StatusBlock* status, uint64_t callerWord, uint64_t pageSize,
                          uint64_t pageSwitch);
ZUK_API void* LDOpenTempFile(StatusBlock* status, LdFile* block, uint64_t size);
ZUK_API int32_t LDConTempFile(StatusBlock* status, ...);
ZUK_API int32_t LDDisTempFile(StatusBlock* status, ...);
ZUK_API int32_t LDfpeek(StatusBlock* status, ...);
ZUK_API int32_t LDflocate(StatusBlock* status, void* handle, uint64_t unused1, uint64_t unused2,
                          uint32_t mode);
ZUK_API int32_t LDfdelrec(StatusBlock* status, void* handle);
ZUK_API int32_t LDfupdate(StatusBlock* status, void* handle);

/* The file names of a directory (not its subdirectories), sorted, as 8-byte slots holding
   each name's first 8 characters (no NUL when 8 long), ended by a slot of all one bits.
   From the pool (null: the control pool); the caller frees it with ASPoolFree. */
ZUK_API char* VHDirList(StatusBlock* status, struct TSK* task, PoolHeader* pool,
                        const char* directory);

ZUK_END_DECLS

#endif

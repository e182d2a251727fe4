/* Host data-set emulation over the file system: partitioned data sets are directories below
   the current directory, members are files in them (load-module and control-block members of
   the hierarchical database's libraries converted from their big-endian host images), and the
   keyed-file catalogue is the text file "FENKCAT/fenkcat.txt". */
#ifndef ZUK_HOSTDS_H
#define ZUK_HOSTDS_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* The caller's member block: the name at 0, the length and the image set by PDSLOAD. The
   bytes between belong to the caller. */
typedef struct PdsMember {
  char name[8];          /* 0: blank- or zero-padded */
  uint8_t callerArea[64];/* 8 */
  uint64_t length;       /* 72: the member file's length in bytes */
  void* image;           /* 80: the loaded, converted image */
} PdsMember;
ZUK_STATIC_ASSERT(offsetof(PdsMember, length) == 72, "member length");
ZUK_STATIC_ASSERT(offsetof(PdsMember, image) == 80, "member image");
ZUK_STATIC_ASSERT(sizeof(PdsMember) == 88, "PdsMember");

/* The 44-byte catalogue information block of MSLACSIF. */
typedef struct __attribute__((packed)) FenkCatalogueInfo {
  uint32_t field3;       /* 0 */
  uint16_t field4;       /* 4 */
  uint16_t field5;       /* 6 */
  char field6;           /* 8 */
  char field7;           /* 9 */
  char field8;           /* 10 */
  uint8_t field9;        /* 11: 1, 2, 3 or a blank */
  uint32_t field10;      /* 12 */
  uint8_t field11;       /* 16: 1 for Y or y */
  char field12[26];      /* 17 */
  uint8_t zero43;        /* 43 */
} FenkCatalogueInfo;
ZUK_STATIC_ASSERT(offsetof(FenkCatalogueInfo, field10) == 12, "catalogue field 10");
ZUK_STATIC_ASSERT(offsetof(FenkCatalogueInfo, field12) == 17, "catalogue field 12");
ZUK_STATIC_ASSERT(sizeof(FenkCatalogueInfo) == 44, "FenkCatalogueInfo");

#define ZUK_FENK_CATALOGUE "FENKCAT/fenkcat.txt"
/* A conversion that would reach outside the member's image (severity 8, flags 0, detail 1
   the offset). */
#define ZUK_PDS_IMAGE_BOUNDS 18u

/* The handle "./NAME/" of an existing directory below the current directory, or null. */
ZUK_API char* DCBOPEN(StatusBlock* status, const char* name);
ZUK_API void DCBCLOSE(char* handle);
ZUK_API void* PDSLOAD(StatusBlock* status, const char* handle, PdsMember* member);
ZUK_API void PDSFREE(PdsMember* member);
ZUK_API int MSLACSIF(StatusBlock* status, const char* name, FenkCatalogueInfo* info);

ZUK_END_DECLS

#endif

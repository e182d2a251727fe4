/* The message catalogue: texts shown to people (log lines, console events, ODBC diagnostic
   texts) by message number (group << 16 | index), one file per language, loaded into memory
   from the "NL CAT" directory and anchored in control-table slot 14. Every text returned is
   a new allocation of ASMemAlloc, NUL-terminated, which the caller frees with ASMemFree.

   File format (all integers 64-bit little-endian, offsets from the start of the file):
     0          n, the number of groups
     8 + 16g    offset of group g's message table (0: group absent; group 0's is 8 + 16n)
     16 + 16g   number of messages of group g
     table + 8i offset of message i of its group (0: absent)
     message    text length (0: absent), then the text, not NUL-terminated */
#ifndef ZUK_CATALOGUE_H
#define ZUK_CATALOGUE_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* Language slots. */
enum {
  ZUK_LANG_CURRENT = 0,  /* the anchor's current language */
  ZUK_LANG_US_EN = 1,    /* "_us_EN.cat", the default and the fallback of every language */
  ZUK_LANG_ZH_TW = 2,    /* "_zh_TW.cat" */
  ZUK_LANG_ZH_CN = 3,    /* "_zh_CN.cat" */
  ZUK_LANG_KO_KR = 4,    /* "_ko_KR.cat" */
  ZUK_LANG_JA_JP = 5,    /* "_ja_JP.cat" */
  ZUK_LANG_ZZ_ZZ = 6,    /* "_zz_ZZ.cat", loaded only for the language name "ZZ_ZZ" */
  ZUK_LANG_SECOND = 40   /* the anchor's second language word */
};
#define ZUK_LANG_SLOTS 6

typedef struct CatalogueImage {
  const uint8_t* image; /* published after its size; null while not loaded */
  uint64_t size;
} CatalogueImage;

/* The anchor in control-table slot 14, 128 bytes, created zeroed on first use. */
typedef struct CatalogueAnchor {
  uint32_t currentLanguage;             /* 0: the slot of language 0 */
  uint32_t secondLanguage;              /* 4: the slot of language 40 */
  CatalogueImage slot[ZUK_LANG_SLOTS];  /* 8: slots 1 to 6 */
  char* directory;                      /* 104: the directory the first load used */
  uint64_t reserved[2];
} CatalogueAnchor;

ZUK_STATIC_ASSERT(offsetof(CatalogueAnchor, slot) == 8, "image slots at 8");
ZUK_STATIC_ASSERT(sizeof(CatalogueImage) == 16, "image slot is two words");
ZUK_STATIC_ASSERT(offsetof(CatalogueAnchor, directory) == 104, "directory at 104");
ZUK_STATIC_ASSERT(sizeof(CatalogueAnchor) == 128, "CatalogueAnchor is 128 bytes");

/* Reasons of component 0x05. */
#define ZUK_CAT_DAMAGED 0x00050002u        /* image header or group table not valid */
#define ZUK_CAT_NO_MESSAGE 0x00050003u     /* index, offset or length not valid */
#define ZUK_CAT_NO_TABLE 0x00050005u       /* no control table at look-up */
#define ZUK_CAT_NO_ANCHOR 0x00050007u      /* no catalogue anchor */
#define ZUK_CAT_INIT_NO_TABLE 0x00050008u  /* no control table at IVResourceInit */
#define ZUK_CAT_NOT_LOADED 0x0005000Cu     /* no image in the slot */

#define ZUK_CATALOGUE_FILE_PREFIX "zukmsg"

/* Loads the catalogue of the system's locale (LC_ALL, LC_MESSAGES, LANG) from the directory;
   an empty directory, "DD:MSGCAT(ZUKENGCT)" or "DD:MSGCAT" means the installed one. Language
   0: the locale's file goes into slot 1 and both language words become 1; another language:
   the locale's own slot, which both language words then name. A locale without its file uses
   "_us_EN.cat" in its place. 1 when loaded and the status is still ok. */
ZUK_API int IVResourceInit(StatusBlock* status, uint64_t unused, uint32_t language,
                           const char* directory);

/* The text of a message number in a language (0 current, 40 second, else a slot), or a
   built-in text, or null. */
ZUK_API char* VHGetResource(StatusBlock* status, uint32_t number, uint32_t language);

/* The number whose text begins with the 9-character key (even groups from 256 up, indexes
   from 1), or 0. The status is not touched. */
ZUK_API uint32_t VHGetResource2(void* unused, const char* key, uint64_t unused2,
                                uint32_t slot);

/* The text of a number in the catalogue named by language ("JA_JP", "ZH_CN", "ZH_TW",
   "ZZ_ZZ"; any other name means slot 1), loading that catalogue on first use. */
ZUK_API char* VHFindMsg(StatusBlock* status, uint64_t unused, uint32_t number,
                        const char* language);

/* The complete text of a log record's message with its parameters substituted: the text and
   its length go to the two outputs, "EN_US" to the 8-byte language area. */
ZUK_API void VHBuildMessage(StatusBlock* status, uint64_t unused, const void* record,
                            char* language, uint64_t* length, char** text);

ZUK_END_DECLS

#endif

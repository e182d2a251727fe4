/* Rule and replication message codecs: the records that server programs exchange with peers
   on a big-endian EBCDIC platform, turned between host form (host byte order, ASCII text) and
   network form (big-endian numbers, EBCDIC text). Text fields go through the host-to-network
   table byte for byte over their length; numbers are byte-swapped; the other bytes are copied
   unchanged. Encoders begin AmEn/Am2En, decoders AmDe/Am3De. No status block is used: the
   caller sizes every buffer. FLOAT values travel as the text "(%23.16le)" in EBCDIC with its
   zero byte, written and read in the C locale whatever LC_NUMERIC the program set.

   Sizes of a rule message: 160 bytes of header, plus its images (16 + 56 x columns for an
   "SQLDA" image), its user data, 136 bytes of ECA header, 32 bytes of cluster and 9 bytes per
   entry.

   The rule decoders read a message whose header AmDeRlHdr has decoded; its total length (at 4)
   is a word from the peer, which the caller first checks against the bytes it holds. Every
   offset, length and count of the message is then checked against that total: a part outside
   it, a column count above the output's sqln, a value or name outside its image, or an SQL
   type outside the value table makes a decoder return 0. AmDeRlSqlda writes 16 + 56 x sqld
   bytes and at most the image's length of values behind them; Am3DeRuleSqlda at most the
   image's length plus 3 bytes per column, so that the caller can size the output. */
#ifndef ZUK_RULECODEC_H
#define ZUK_RULECODEC_H

#include "zuk_sqlcodec.h"

ZUK_BEGIN_DECLS

/* The ECA header, 136 bytes. */
typedef struct ECAHdr {
  char id[4];           /* 0: text */
  uint8_t keep1[16];    /* 4: unchanged */
  char name[32];        /* 20: text */
  char qualifier[16];   /* 52: text */
  uint8_t keep2[60];    /* 68: unchanged */
  char tail[8];         /* 128: text */
} ECAHdr;
ZUK_STATIC_ASSERT(sizeof(ECAHdr) == 136, "ECAHdr is 136 bytes");
ZUK_STATIC_ASSERT(offsetof(ECAHdr, tail) == 128, "ECAHdr tail at 128");

/* The cluster record, 32 bytes. */
typedef struct Cluster {
  char name[16];     /* 0: text */
  uint8_t keep[16];  /* 16: unchanged */
} Cluster;
ZUK_STATIC_ASSERT(sizeof(Cluster) == 32, "Cluster is 32 bytes");

/* The header of a rule message, 160 bytes; the parts follow in the order of the fields from
   120 on, each only when present (absent: offset and length 0). */
typedef struct RlHdr {
  char id[4];                  /* 0: text */
  uint32_t totalLength;        /* 4 */
  uint32_t word8;              /* 8 */
  uint32_t word12;             /* 12 */
  uint32_t word16;             /* 16 */
  uint32_t word20;             /* 20 */
  char name[32];               /* 24: text */
  uint8_t keep[12];            /* 56: unchanged */
  char text68[16];             /* 68: text */
  char text84[8];              /* 84: text */
  char text92[8];              /* 92: text */
  char text100[20];            /* 100: text */
  uint32_t image1Offset;       /* 120 */
  uint32_t image1Length;       /* 124 */
  uint32_t image2Offset;       /* 128 */
  uint32_t image2Length;       /* 132 */
  uint32_t userDataOffset;     /* 136 */
  uint32_t userDataLength;     /* 140 */
  uint32_t ecaOffset;          /* 144 */
  uint32_t clusterOffset;      /* 148 */
  uint32_t entriesOffset;      /* 152 */
  uint32_t entriesLength;      /* 156: 9 bytes each */
} RlHdr;
ZUK_STATIC_ASSERT(sizeof(RlHdr) == 160, "RlHdr is 160 bytes");
ZUK_STATIC_ASSERT(offsetof(RlHdr, image1Offset) == 120, "first image at 120");
ZUK_STATIC_ASSERT(offsetof(RlHdr, entriesLength) == 156, "entries length at 156");

#define RL_HEADER_SIZE 160u
#define RL_ENTRY_SIZE 9u

/* The header of a replication message, 96 bytes; part 1 at 96, then part 2 and the entries,
   all copied unchanged. */
typedef struct RepMsg {
  char id[4];              /* 0: text */
  uint32_t totalLength;    /* 4 */
  uint32_t word8;          /* 8 */
  uint32_t word12;         /* 12 */
  uint8_t keep16[4];       /* 16: unchanged */
  char name[32];           /* 20: text */
  uint32_t word52;         /* 52 */
  uint8_t keep56[16];      /* 56: unchanged */
  uint32_t headerLength;   /* 72: 96 */
  uint32_t part1Length;    /* 76 */
  uint32_t part2Offset;    /* 80 */
  uint32_t part2Length;    /* 84 */
  uint32_t entriesOffset;  /* 88 */
  uint32_t entriesLength;  /* 92: 9 bytes each */
} RepMsg;
ZUK_STATIC_ASSERT(sizeof(RepMsg) == 96, "RepMsg is 96 bytes");
ZUK_STATIC_ASSERT(offsetof(RepMsg, headerLength) == 72, "header length at 72");

/* The host form of a replication administration message; 164 bytes on the wire (text 4, BE
   number, 4 zero bytes, text 132, BE number, 4 zero bytes, text 12). The 12 bytes of `local`
   do not travel and no decoder touches them. */
typedef struct ReplAdminMessage {
  char id[4];          /* 0 */
  uint64_t number1;    /* 8: a 32-bit value */
  char text[132];      /* 16 */
  uint64_t number2;    /* 152: a 32-bit value */
  uint8_t local[12];   /* 160 */
  char tail[12];       /* 172 */
} ReplAdminMessage;
ZUK_STATIC_ASSERT(offsetof(ReplAdminMessage, number2) == 152, "second number at 152");
ZUK_STATIC_ASSERT(offsetof(ReplAdminMessage, tail) == 172, "tail at 172");
#define REPL_ADMIN_WIRE_SIZE 164u

/* The host form of an extended metadata record; 73 bytes on the wire (text 4, BE number, 4
   zero bytes, text 16, text 44, one byte). */
typedef struct ExtMetaData {
  char id[4];        /* 0 */
  uint64_t number;   /* 8: a 32-bit value */
  char owner[16];    /* 16 */
  char name[44];     /* 32 */
  uint8_t flag;      /* 76 */
} ExtMetaData;
ZUK_STATIC_ASSERT(offsetof(ExtMetaData, flag) == 76, "flag at 76");
#define EXT_META_WIRE_SIZE 73u

/* In the host SQLDA of a rule image the entry's word at 8 holds the offset of the column's
   value from the entry (AmDeRlSqlda; 0 no value) and the word at 16 the 32-bit indicator
   value, bit 31 meaning null. An "SQLDA3" host SQLDA keeps its values at the offset given by
   its sqldabc, each behind a 32-bit word; Am3DeRuleSqlda's output record is a 16-byte
   header ("SQLDA3  ", image length, sqln, sqld in host order), one 8-byte slot per column
   (the 32-bit offset of the value from the end of the header, 0 for null; then 4 zero bytes)
   and the values, each at a multiple of 4. Varying values in host form are a 16-bit host
   length and the bytes. */
#define RULE_IND_NULL 0x80000000u
#define RULE_SQLDA3_SLOT 8u

ZUK_API void AmEnECAHdr(ECAHdr* header);
ZUK_API void AmDeECAHdr(ECAHdr* header);
ZUK_API uint32_t AmEnCluster(Cluster* record); /* 32 */
ZUK_API void AmDeCluster(Cluster* record);
ZUK_API void AmEnRlHdr(RlHdr* header);
ZUK_API void AmDeRlHdr(RlHdr* header);

/* Builds a rule message in message (its header fields 0 to 119 filled) with "SQLDA" images
   (descriptions only): the first SQLDA, or the second when the first is missing, at 160, the
   other behind it; then the user data, ECA header, cluster and entries. The header is left in
   network form; returns the total length. */
ZUK_API uint32_t AmEnRuleMsg(void* message, const SQLDA* first, uint32_t firstWord,
                             const SQLDA* second, uint32_t secondWord, const void* userData,
                             uint32_t userDataLength, const ECAHdr* eca, const Cluster* cluster,
                             uint32_t entryCount, const void* entries);
/* The same with "SQLDA3" images of the values, written only when the first SQLDA is given; an
   image with a type outside the value table takes no room and its length field keeps the word
   given with it. */
ZUK_API uint32_t Am2EnRuleMsg(void* message, const SQLDA* first, uint32_t firstWord,
                              const SQLDA* second, uint32_t secondWord, const void* userData,
                              uint32_t userDataLength, const ECAHdr* eca, const Cluster* cluster,
                              uint32_t entryCount, const void* entries);
/* One image with data (first: nonzero) of a decoded rule message into out, whose sqln gives
   the entries it holds (it then takes the image's sqln unless that is larger); its length
   rounded up to 4, or 0. */
ZUK_API uint32_t AmDeRlSqlda(const void* message, SQLDA* out, uint32_t first);
/* One "SQLDA3" image (first: nonzero) into the output record, the columns' types from
   types; the output's length rounded up to 4, or 0. */
ZUK_API uint32_t Am3DeRuleSqlda(const void* message, void* out, const SQLDA* types,
                                uint32_t first);

/* Builds a replication message in message (header fields 0 to 71 filled) and converts its
   header; returns the total length. */
ZUK_API uint32_t AmEnRepMsg(void* message, const void* part1, uint32_t part1Length,
                            const void* part2, uint32_t part2Length, const void* entries,
                            uint32_t entryCount);
/* The complete header to network form; the total length as it was before. */
ZUK_API uint32_t AmEnRepChg(RepMsg* message);
ZUK_API void AmDeRepMsg(RepMsg* message);

ZUK_API uint32_t AmEnExtMetaData(void* wire, const ExtMetaData* host);   /* 73 */
ZUK_API uint32_t AmDeExtMetaData(const void* wire, ExtMetaData* host);   /* 73 */
ZUK_API uint32_t AmEnReplAdminMessage(void* wire, const ReplAdminMessage* host); /* 164 */
ZUK_API uint32_t AmDeReplAdminMessage(const void* wire, ReplAdminMessage* host); /* 164 */
/* Writes the big-endian type and 4 zero bytes; returns those 8 bytes as one 64-bit value in
   host memory order. */
ZUK_API uint64_t AmEnUserDataMsgType(void* out, uint32_t type);
/* Stores the type in the 64-bit output and returns it. */
ZUK_API uint32_t AmDeUserDataMsgType(const void* in, uint64_t* out);

ZUK_END_DECLS

#endif

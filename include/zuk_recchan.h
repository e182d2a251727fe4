/* Record channels: records held in one or more added buffers, presented as one sequence
   numbered by relative record number. Buffers are lent (never freed), given (freed with
   ASMemFree when the channel is done with them) or copied on adding. Records are of a fixed
   length or each preceded by a 32-bit big-endian length word; every walk stays inside the
   buffer's length. */
#ifndef ZUK_RECCHAN_H
#define ZUK_RECCHAN_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* One added buffer. */
typedef struct ChannelRecord {
  struct ChannelRecord* next;   /* 0: list links */
  struct ChannelRecord* prev;   /* 8 */
  uint8_t* buffer;              /* 16 */
  uint64_t callerWord;          /* 24 */
  uint8_t* current;             /* 32: the node's first remaining record */
  uint64_t offset;              /* 40: of the first record in the buffer's data */
  uint64_t bufferLength;        /* 48 */
  uint64_t recordLength;        /* 56: fixed-length records, or the buffer length */
  uint64_t flags;               /* 64: kind, form, layout, length form */
  uint64_t firstNumber;         /* 72: number of the first remaining record */
  uint64_t count;               /* 80: records remaining */
  uint64_t reserved;            /* 88 */
} ChannelRecord;
ZUK_STATIC_ASSERT(offsetof(ChannelRecord, buffer) == 16, "ChannelRecord buffer");
ZUK_STATIC_ASSERT(offsetof(ChannelRecord, flags) == 64, "ChannelRecord flags");
ZUK_STATIC_ASSERT(sizeof(ChannelRecord) == 96, "ChannelRecord size");

/* The channel: the head of a circular list of nodes (pointing to itself when empty). */
typedef struct RecordChannel {
  ChannelRecord* first;         /* 0 */
  ChannelRecord* last;          /* 8 */
  uint64_t zero[2];             /* 16 */
  uint64_t lastNumber;          /* 32: number of the last record added */
} RecordChannel;
ZUK_STATIC_ASSERT(offsetof(RecordChannel, lastNumber) == 32, "RecordChannel last number");
ZUK_STATIC_ASSERT(sizeof(RecordChannel) == 40, "RecordChannel size");

/* Flags: kind (bits 0-3). */
#define VR_KIND_MASK 0x000Fu
#define VR_KIND_LENT 0x0001u
#define VR_KIND_GIVEN 0x0002u
#define VR_KIND_COPY 0x0003u
/* Form (bits 4-7): message buffers keep their records from the part-2 offset (the 32-bit
   word at byte 52 of the message) on. */
#define VR_FORM_MASK 0x00F0u
#define VR_FORM_MESSAGE 0x0010u
#define VR_FORM_PLAIN 0x0020u
#define VR_FORM_MESSAGE_WHOLE 0x0030u
/* Layout (bits 8-11). */
#define VR_LAYOUT_MASK 0x0F00u
#define VR_LAYOUT_ONE 0x0100u
#define VR_LAYOUT_RUN 0x0200u
/* Length form (bits 12-15). */
#define VR_LENGTH_MASK 0xF000u
#define VR_LENGTH_FIXED 0x1000u
#define VR_LENGTH_PREFIXED 0x2000u

/* Attributes of VRatrChannel. */
#define VR_ATTR_LENGTH 1u
#define VR_ATTR_FIRST 2u
#define VR_ATTR_LAST 3u
#define VR_ATTR_FLAGS 4u
#define VR_ATTR_COUNT 5u

/* SpcRC values. */
#define VR_RC_ARGUMENT 0x500001u  /* a missing destination or output (usGenRC 8) */
#define VR_RC_BUFFER 0x500002u    /* the buffer could not be taken (usGenRC 8) */
#define VR_RC_EMPTY 0x500003u     /* the channel is empty */
#define VR_RC_NUMBER 0x500004u    /* no node holds the number (usGenRC 4), or a walk to the
                                     record would leave its buffer (usGenRC 8) */

ZUK_API RecordChannel* VRopnChannel(void);
ZUK_API int VRclsChannel(void* unused, RecordChannel* channel);
ZUK_API int VRaddRecord(StatusBlock* status, RecordChannel* channel, uint64_t firstNumber,
                        uint64_t count, void* buffer, uint64_t callerWord,
                        uint64_t bufferLength, uint64_t recordLength, uint64_t offset,
                        uint64_t flags);
ZUK_API int VRdelRecord(StatusBlock* status, RecordChannel* channel, uint64_t number);
ZUK_API uint64_t VRcpyRecord(StatusBlock* status, RecordChannel* channel, uint64_t number,
                             uint64_t offset, uint64_t length, void* destination);
ZUK_API int VRatrChannel(StatusBlock* status, RecordChannel* channel, uint64_t number,
                         uint32_t attribute, void* output, uint64_t width);

ZUK_END_DECLS

#endif

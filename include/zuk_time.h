/* Clock and time services: the emulated TOD clock (an unsigned 64-bit count of 1/4096
   microseconds since 1900-01-01 00:00:00 UTC, bit 51 one microsecond, stored as 8 bytes
   big-endian), its texts and packed (RX4) timestamps, Julian dates, local date and time
   texts, the time-zone offset and clock differences. */
#ifndef ZUK_TIME_H
#define ZUK_TIME_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

#define ZUK_TOD_PER_MICROSECOND 4096ull
#define ZUK_TOD_PER_SECOND 4096000000ull
#define ZUK_TOD_PER_DAY 353894400000000ull
/* 2009-01-01 00:00:00 UTC: earlier values format as the zero text. */
#define ZUK_TOD_2009 0xC3870CA2D8000000ull

#define ZUK_CLOCK_TEXT_LEN 26   /* "yyyy-mm-dd-hh.mm.ss.uuuuuu" */
#define ZUK_CLOCK_TEXT_SIZE 27  /* with its NUL */
#define ZUK_RX4_SIZE 10         /* packed timestamp bytes */

/* The emulated clock: 0, or 8 when the calendar time cannot be read (nothing stored). */
ZUK_API uint32_t GETSTCK(uint8_t* clock8);
/* GETSTCK for callers that ignore its failure; returns 1. */
ZUK_API int VHGSTime(uint8_t* clock8);

/* Clock value to text. zoneHours points to the number of whole hours to add (east of UTC
   positive; null or a value outside -24..24 means UTC). With packed 1 the output receives
   the 10-byte packed timestamp instead of the 27-byte text. */
ZUK_API void fnS2DCnv(char* out27, const uint8_t* clock8, const int32_t* zoneHours,
                      uint16_t packed);
/* Clock value to the event text "yyyy-mm-dd hh:mm:ss:uuuuuu"; the zone as for fnS2DCnv. */
ZUK_API void fnS2PVNCnv(char* out27, const uint8_t* clock8, const int32_t* zoneHours);
/* Clock text (or, with packed 1, a packed timestamp) in UTC to the clock value, to the
   second; a text that is not a valid time from 2009 on gives 0. */
ZUK_API void fnD2SCnv(const void* source, uint8_t* clock8, uint64_t unused1, uint64_t unused2,
                      uint16_t packed);
ZUK_API void fnUnPackRX4TimeStamp(const uint8_t* packed10, char* out27);
ZUK_API void VHSTCKD2(const uint8_t* clock8, uint8_t* packed10);
ZUK_API int VHRX4TimeStamp(void* unused, uint8_t* packed10, uint64_t utc);
ZUK_API void VHFmtRX4Time(void* unused, const uint8_t* packed10, char* out26);

/* Local date and time texts; 1, or 0 when they cannot be made (or the buffer is short). */
ZUK_API int VHTimeStamp(void* unused, char* buffer, uint32_t size); /* 25 bytes at least */
ZUK_API int VHDate(void* unused, char* buffer11);
ZUK_API int VHTime(void* unused, char* buffer14);

/* Seconds of local standard time ahead of UTC (no daylight saving), 0 when unknown. */
ZUK_API int32_t GetZone(void);
ZUK_API int32_t VHTZOff(void);
/* Calendar seconds since 1970-01-01 UTC, cut to 32 bits; returns 1. */
ZUK_API int VHGetTicks(void* unused, uint32_t* seconds);

/* Microseconds from clock pair a to clock pair b (big-endian words at bytes 0 and 8 of
   each). text, when given, receives 9 bytes: the seconds as "%8.6f" cut to 7 characters and
   "S" ("+" in front when the 7 characters hold no "."). */
ZUK_API double VHSCSubtract(const uint8_t* a16, const uint8_t* b16, char* text9);
ZUK_API uint64_t VHSCSubtract64(const uint8_t* a16, const uint8_t* b16, char* text9);

ZUK_API void VHRX4ToJulian(const uint8_t* packed10, char* date8, char* time11);
ZUK_API void VHRX4toTXLAJulian(char* out20, const uint8_t* packed10);
ZUK_API void MSVAS2D(const void* source16, void* destination16);

ZUK_END_DECLS

#endif

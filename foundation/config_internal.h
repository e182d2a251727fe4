// What the pieces of the configuration share: record storage, defaults, template copies,
// bounded text copies, entry appends, the anchor's locks, the parser's entry point and the
// registry readers. Everything here runs inside the library; the exports are in zuk_config.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "zuk_config.h"

extern "C" {
// Builds an all-zero record without a publication area and parses the text into it; on a
// parse failure the record is freed, *record is null and 0 returns with the status clear.
// The operator commands of the server facilities call it to check a setting line.
int IVCnfgBuffer(StatusBlock* status, uint32_t n, ConfigRecord** record, const char* text);
}

namespace zuk::config {

constexpr uint16_t kFlags = 0x800;  // usFlags of every configuration status

inline void ClearStatus(StatusBlock* st) { ZukStatusSet(st, ZUK_RC_OK, kFlags, 0, 0, 0); }
inline int Fail(StatusBlock* st, uint16_t rc, uint32_t spc, uint16_t flags = kFlags) {
  ZukStatusSet(st, rc, flags, spc, 0, 0);
  return 0;
}

// Which column of defaults a new record gets.
enum class Defaults { kNone, kFile, kClient, kServer };

// Storage of a record of that many bytes from the control pool, zeroed, with its size field
// written; null when the pool has no room.
ConfigRecord* AllocRecord(uint64_t size);
// Frees the record with what hangs off it (table names, server blocks), wiping the password.
void FreeRecord(ConfigRecord* r);
// Sets the size field and resets what only made sense where the bytes came from (links,
// locks, the arena, the parser's input, server blocks, the table-name queue).
void DropForeignState(ConfigRecord* r, uint64_t size);
// Stores the defaults, or copies the template when it is a record no larger than r (then
// the pointers it carried are dropped and, unless keepBitmap, its set-by-source bitmap).
void ApplyDefaults(ConfigRecord* r, Defaults column, const ConfigRecord* tmpl, bool keepBitmap);
// Gives the record its publication area for n entries.
void SetPublicationArea(ConfigRecord* r, uint32_t n);
// The entries the record has room for (its size less the fixed part and publication area).
uint64_t EntryRoom(const ConfigRecord* r);
// The next free entry, counted; null when the record has no room left.
ConfigEntry* AddEntry(ConfigRecord* r);
// Marks unused entries up to n - 2 free and sets the count to n - 1 (when it is below n).
void MarkFreeEntries(ConfigRecord* r, uint32_t n);
void SetBit(ConfigRecord* r, unsigned ordinal);
// Appends the five services of a record built without a source, as far as there is room.
void AppendDefaultServices(ConfigRecord* r);

// Copies text into a field of width bytes, NUL-filled; false (nothing copied) when the text
// has width characters or more.
bool CopyIfFits(char* field, size_t width, std::string_view text);
// Copies at most width - 1 characters; false when the text had to be cut.
bool CopyCut(char* field, size_t width, std::string_view text);
// Copies at most width characters, without a NUL when the text fills the field.
void CopyFull(char* field, size_t width, std::string_view text);

// A warning line through the log gate (never with a setting's value in it).
void Warn(const char* function, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The anchor of control-table slot 17, made when there is none: 'size' bytes with 'buckets'
// buckets, published already locked when 'locked' (its creator then builds under its lock).
// Null when storage fails, or (with refused set) when the slot holds no sound anchor.
CFGA* ObtainAnchor(uint64_t size, uint64_t buckets, bool locked, bool* created, bool* refused);
// Empties the anchor's three queue heads, unless a host program already filled them.
void InitQueueHeads(CFGA* a);
// Frees an anchor and clears slot 17 when it still holds it.
void FreeAnchor(CFGA* a);

// The anchor's lock and the lock of a bucket head.
void LockWord(uint64_t* word);
void UnlockWord(uint64_t* word);

// The parse of a prepared record: CnfgParse's result (0, -1 or 1).
int Parse(ConfigRecord* r);

// The registry readers: the client record (values, data sources, service-info entries) and
// the server reading of a record that IVCnfg2 prepared for the path.
void ReadClientRegistry(ConfigRecord* r);
void ReadServerRegistry(ConfigRecord* r, const char* path);

}  // namespace zuk::config

// The fixed records of the rule and replication codecs, each described by a table of its
// fields (text, big-endian number, or bytes copied unchanged) that one routine walks in
// either direction.
#include <cstring>
#include <iterator>

#include "cdc/rules/rule_codec_internal.h"
#include "messaging/wire_bytes.h"
#include "zuk_xlate.h"

namespace zuk::rule {

// Rewrites each field where it lies, so a record holds one form at a time and has to pass through
// once per direction: a second pass would convert bytes that are already converted. Bytes that no
// table entry covers stay as they are.
void convert(uint8_t* record, const Field* fields, size_t count, bool toNetwork) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = record + fields[i].offset;
    switch (fields[i].kind) {
      case Kind::Text:
        if (toNetwork)
          A1xHtoN(p, p, fields[i].size);
        else
          A1xNtoH(p, p, fields[i].size);
        break;
      case Kind::Number:
        // Steps by whole words, so size has to be a multiple of 4: the {4, 20} entry of
        // kRlHdrFields converts the words at offsets 4, 8, 12, 16 and 20. A size of 6 would reach
        // two bytes past its field.
        for (uint32_t at = 0; at < fields[i].size; at += 4)
          toNetwork ? wire::hostToNet32(p + at) : wire::netToHost32(p + at);
        break;
      // Nothing to do; the kind exists so that a table can account for its record without gaps.
      case Kind::Keep:
        break;
    }
  }
}

namespace {
// The entries are contiguous from byte 0 through 159: an offset is the previous offset plus the
// previous size, as 100 + 20 = 120. Resizing one field shifts the entries after it.
const Field kRlHdrFields[] = {{0, 4, Kind::Text},     {4, 20, Kind::Number},
                              {24, 32, Kind::Text},   {56, 12, Kind::Keep},
                              {68, 16, Kind::Text},   {84, 8, Kind::Text},
                              {92, 8, Kind::Text},    {100, 20, Kind::Text},
                              {120, 40, Kind::Number}};
const size_t kRlHdrFieldCount = std::size(kRlHdrFields);
}  // namespace

namespace {

const Field kEcaFields[] = {{0, 4, Kind::Text},   {4, 16, Kind::Keep}, {20, 32, Kind::Text},
                            {52, 16, Kind::Text}, {68, 60, Kind::Keep}, {128, 8, Kind::Text}};
const Field kClusterFields[] = {{0, 16, Kind::Text}, {16, 16, Kind::Keep}};
// Covers bytes 0 through 95; the Number runs at 4, 52 and 72 hold three, one and six words.
const Field kRepFields[] = {{0, 4, Kind::Text},    {4, 12, Kind::Number}, {16, 4, Kind::Keep},
                            {20, 32, Kind::Text},  {52, 4, Kind::Number}, {56, 16, Kind::Keep},
                            {72, 24, Kind::Number}};

// Takes N from the array type, so the count cannot drift from the table.
template <size_t N>
void convert(void* record, const Field (&fields)[N], bool toNetwork) {
  convert(static_cast<uint8_t*>(record), fields, N, toNetwork);
}

// A host 64-bit number field to a big-endian 32-bit word and 4 zero bytes, and back.
void numberOut(uint8_t* wire, uint64_t host) {
  // Keeps the low 32 bits: a host value of 0x100000002 goes out as 00 00 00 02 and four zero
  // bytes, and numberIn reads it back as 2.
  wire::storeBE32(wire, static_cast<uint32_t>(host));
  std::memset(wire + 4, 0, 4);
}
uint64_t numberIn(const uint8_t* wire) { return wire::loadBE32(wire); }

void textOut(uint8_t* wire, const char* host, uint32_t n) { A1xHtoN(wire, host, n); }
void textIn(char* host, const uint8_t* wire, uint32_t n) { A1xNtoH(host, wire, n); }

}  // namespace
}  // namespace zuk::rule

using namespace zuk::rule;

extern "C" {

ZUK_API void AmEnECAHdr(ECAHdr* h) { convert(h, kEcaFields, true); }
ZUK_API void AmDeECAHdr(ECAHdr* h) { convert(h, kEcaFields, false); }
ZUK_API uint32_t AmEnCluster(Cluster* c) {
  convert(c, kClusterFields, true);
  return sizeof(Cluster);
}
ZUK_API void AmDeCluster(Cluster* c) { convert(c, kClusterFields, false); }
ZUK_API void AmEnRlHdr(RlHdr* h) {
  convert(reinterpret_cast<uint8_t*>(h), kRlHdrFields, kRlHdrFieldCount, true);
}
ZUK_API void AmDeRlHdr(RlHdr* h) {
  convert(reinterpret_cast<uint8_t*>(h), kRlHdrFields, kRlHdrFieldCount, false);
}

ZUK_API uint32_t AmEnRepChg(RepMsg* m) {
  // Read before the conversion, which turns the record's numbers to network order in place.
  const uint32_t total = m->totalLength;
  convert(m, kRepFields, true);
  return total;
}
ZUK_API void AmDeRepMsg(RepMsg* m) { convert(m, kRepFields, false); }

// Lays out header, part 1, part 2 and entries back to back. The buffer needs room for all of them,
// and header fields other than the lengths and offsets are converted as the caller left them.
ZUK_API uint32_t AmEnRepMsg(void* message, const void* part1, uint32_t part1Length,
                            const void* part2, uint32_t part2Length, const void* entries,
                            uint32_t entryCount) {
  auto* m = static_cast<RepMsg*>(message);
  auto* base = static_cast<uint8_t*>(message);
  uint32_t at = sizeof(RepMsg);
  m->headerLength = sizeof(RepMsg);
  // Zeroed first, so that an absent part shows length 0. Part 1 has a length but no offset,
  // because it starts right after the header, at headerLength.
  m->part1Length = m->part2Offset = m->part2Length = m->entriesOffset = m->entriesLength = 0;
  if (part1 != nullptr && part1Length != 0) {
    std::memcpy(base + at, part1, part1Length);
    m->part1Length = part1Length;
    at += part1Length;
  }
  // The running end places what follows without padding: with parts of 10 and 20 bytes, part 2
  // lies at sizeof(RepMsg) + 10 and the entries at sizeof(RepMsg) + 30.
  if (part2 != nullptr && part2Length != 0) {
    std::memcpy(base + at, part2, part2Length);
    m->part2Offset = at;
    m->part2Length = part2Length;
    at += part2Length;
  }
  if (entries != nullptr && entryCount != 0) {
    const uint32_t n = entryCount * RL_ENTRY_SIZE;
    std::memcpy(base + at, entries, n);
    m->entriesOffset = at;
    m->entriesLength = n;
    at += n;
  }
  m->totalLength = at;
  // Has to come last, since the header's numbers are no longer in host order afterwards. The parts
  // and entries are not converted, as the table covers the header alone.
  return AmEnRepChg(m);
}

ZUK_API uint32_t AmEnExtMetaData(void* wireRecord, const ExtMetaData* h) {
  auto* w = static_cast<uint8_t*>(wireRecord);
  textOut(w, h->id, 4);
  numberOut(w + 4, h->number);
  textOut(w + 12, h->owner, 16);
  textOut(w + 28, h->name, 44);
  w[72] = h->flag;
  return EXT_META_WIRE_SIZE;
}
ZUK_API uint32_t AmDeExtMetaData(const void* wireRecord, ExtMetaData* h) {
  const auto* w = static_cast<const uint8_t*>(wireRecord);
  textIn(h->id, w, 4);
  h->number = numberIn(w + 4);
  textIn(h->owner, w + 12, 16);
  textIn(h->name, w + 28, 44);
  h->flag = w[72];
  return EXT_META_WIRE_SIZE;
}

ZUK_API uint32_t AmEnReplAdminMessage(void* wireRecord, const ReplAdminMessage* h) {
  auto* w = static_cast<uint8_t*>(wireRecord);
  textOut(w, h->id, 4);
  numberOut(w + 4, h->number1);
  textOut(w + 12, h->text, 132);
  numberOut(w + 144, h->number2);
  textOut(w + 152, h->tail, 12);
  return REPL_ADMIN_WIRE_SIZE;
}
ZUK_API uint32_t AmDeReplAdminMessage(const void* wireRecord, ReplAdminMessage* h) {
  const auto* w = static_cast<const uint8_t*>(wireRecord);
  textIn(h->id, w, 4);
  h->number1 = numberIn(w + 4);
  textIn(h->text, w + 12, 132);
  h->number2 = numberIn(w + 144);
  textIn(h->tail, w + 152, 12);
  return REPL_ADMIN_WIRE_SIZE;
}

ZUK_API uint64_t AmEnUserDataMsgType(void* out, uint32_t type) {
  auto* w = static_cast<uint8_t*>(out);
  numberOut(w, type);
  uint64_t v;
  // The result is the eight wire bytes reinterpreted in host order, not the type itself: type 1
  // gives 0x01000000 on a little-endian host. Copying with memcpy makes no demand on the alignment
  // of out.
  std::memcpy(&v, w, 8);
  return v;
}
ZUK_API uint32_t AmDeUserDataMsgType(const void* in, uint64_t* out) {
  const uint32_t type = zuk::wire::loadBE32(static_cast<const uint8_t*>(in));
  if (out != nullptr) *out = type;
  return type;
}

}  // extern "C"
